/*
 * Follows a processor name on its way to a callable function: the name is checked, turned into a
 * lower-case lib*.so path in a folder, loaded, and then asked for symbols. The loading tests use a
 * small library in the folder that TOLVANE_TEST_PLUGIN_DIR names at compile time. Lookups come in
 * a quiet form, which answers nullptr or nullopt, and a throwing form, whose message must carry
 * the loader's own reason. The tests share no state and need no order.
 */
#include "base/Plugin.h"
#include "base/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tolvane {
namespace {

std::string PluginFolder() {
    return TOLVANE_TEST_PLUGIN_DIR;
}

TEST(Plugin, LoadsAProcessorByNameAndCallsIt) {
    // Any case of the name maps to the lower-case file name.
    TPlugin plugin = TPlugin::LoadProcessor("TL_Test_Plugin", PluginFolder());
    EXPECT_EQ(plugin.Path(), PluginFolder() + "/libtl_test_plugin.so");
    const auto answer = plugin.Function<int (*)()>("TestPluginAnswer");
    EXPECT_EQ(answer(), 42);
    const auto greeting = plugin.Function<const char* (*)()>("TestPluginGreeting");
    EXPECT_STREQ(greeting(), "hello");
}

TEST(Plugin, MissingSymbolIsReported) {
    // The trailing slash is deliberate: the other tests pass the folder without one, and both
    // spellings must load.
    TPlugin plugin = TPlugin::LoadProcessor("tl_test_plugin", PluginFolder() + "/");
    // The function exists in the library but lacks the visibility attribute of the other two, so
    // this holds only if the library is built with hidden visibility as its default.
    EXPECT_EQ(plugin.FindSymbol("TestPluginHidden"), nullptr); // not exported
    EXPECT_EQ(plugin.FindSymbol("NoSuchSymbol"), nullptr);
    try {
        plugin.Symbol("NoSuchSymbol");
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Symbol 'NoSuchSymbol' not found in '"), std::string::npos) << text;
        // This is the dynamic loader's own wording, so the expectation depends on the C library.
        EXPECT_NE(text.find("undefined symbol"), std::string::npos) << text;
    }
}

TEST(Plugin, MovedPluginStaysLoaded) {
    TPlugin first = TPlugin::LoadProcessor("tl_test_plugin", PluginFolder());
    TPlugin second = std::move(first);
    EXPECT_EQ(second.Function<int (*)()>("TestPluginAnswer")(), 42);
    // The moved-from object must act as one with nothing loaded, not look into the library it
    // handed over.
    EXPECT_EQ(first.FindSymbol("TestPluginAnswer"), nullptr);
    EXPECT_THROW(first.Symbol("TestPluginAnswer"), Error);
}

TEST(Plugin, FindsOnlyExistingFilesOfValidNames) {
    EXPECT_EQ(FindProcessorFile("tl_test_plugin", PluginFolder()), PluginFolder() + "/libtl_test_plugin.so");
    EXPECT_EQ(FindProcessorFile("no_such_processor", PluginFolder()), std::nullopt);
    EXPECT_EQ(FindProcessorFile("../bin/tl_test_plugin", PluginFolder()), std::nullopt);
}

TEST(Plugin, MissingFileGivesTheLoaderMessage) {
    try {
        // Without a folder argument the search goes to ProgramFolder(), as the expected path below
        // shows.
        TPlugin::LoadProcessor("no_such_processor");
        FAIL() << "no error";
    } catch (const Error& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("Cannot load library '" + ProgramFolder() + "/libno_such_processor.so': "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
    }
}

TEST(Plugin, FileThatIsNoLibraryIsRefused) {
    // The process ID keeps test programs running at the same time from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tolvane-no-library-" + std::to_string(getpid()) + ".so");
    {
        // The inner block closes the stream, so the text is on disk before the load.
        std::ofstream out(file);
        out << "text";
    }
    EXPECT_THROW(TPlugin(file.string()), Error);
    std::filesystem::remove(file);
}

TEST(Plugin, ProcessorNamesAreCheckedFirst) {
    // One more than the longest accepted name, the 64 characters tested below.
    const std::string tooLong(65, 'a');
    // The explicit length 3 keeps the zero byte; without it the string would end early as "a", a
    // valid name.
    const std::string bad[] = {
        "", "../evil", "a/b", "a.b", "a b", "a-b", "\xc3\xa4", std::string("a\0b", 3), tooLong};
    for (const auto& name : bad) {
        EXPECT_FALSE(IsValidProcessorName(name)) << name;
        EXPECT_THROW(ProcessorFilePath(name, "/tmp"), Error) << name;
        EXPECT_THROW(TPlugin::LoadProcessor(name, "/nonexistent"), Error) << name;
        EXPECT_EQ(FindProcessorFile(name), std::nullopt) << name;
    }
    for (const char* good : {"a", "tolvanecp", "HubCP", "x_1", "0"})
        EXPECT_TRUE(IsValidProcessorName(good)) << good;
    EXPECT_TRUE(IsValidProcessorName(std::string(64, 'Z')));
    EXPECT_EQ(ProcessorFilePath("TolvaneCP", "/opt/t"), "/opt/t/libtolvanecp.so");
}

TEST(Plugin, ProgramFolderHoldsTheRunningProgram) {
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(ProgramFolder()) / "base_tests"))
        << ProgramFolder();
}

} // namespace
} // namespace tolvane
