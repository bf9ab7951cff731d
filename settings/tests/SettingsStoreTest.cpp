/*
 * Tests how typed settings are stored as text in a sectioned file and found again. Most cases take
 * a path from the fixture, write through WriteSettingsFileValue or plant raw text, then check the
 * value read back or the file on disk. An absent value or a refused write shows as an empty result
 * or false, while a value that is present but malformed throws Error. The last two tests go one
 * level up, to the functions that pick the files from a root and a program name, so there the
 * environment variables decide the paths.
 */
#include "settings/SettingsStore.h"
#include "base/Error.h"
#include "settings/tests/SettingsFixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane {
namespace {

class SettingsStoreTest : public SettingsFixture {};

// Holds 0, newline, carriage return and bytes above 127, so a binary value that was stored raw or
// cut at a NUL would not survive the round trip.
std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

TEST_F(SettingsStoreTest, TypedValuesRoundTripThroughTheFile) {
    struct Case {
        const char* Name;
        TSettingsValue Value;
    };
    // Each entry aims at one way a text file can lose data. "Escapes" passes its length, 23,
    // because a plain C string would end at the embedded NUL. "Utf8" splits its literal so that
    // the final e is not taken as a further digit of \x9F. "Big" is 2^32 + 1, which would come
    // back as 1 if it were cut to 32 bits.
    const Case cases[] = {
        {"Plain", {svString, "localhost", 0}},
        {"Empty", {svString, "", 0}},
        {"NewLine", {svString, "first\nsecond", 0}},
        {"Escapes", {svString, std::string("tab\there\\back\"quote\0nul", 23), 0}},
        {"Blanks", {svString, "  padded both ends  ", 0}},
        {"Comment", {svString, "; not a comment # either", 0}},
        {"Utf8",
         {svString,
          "Gr\xC3\xBC\xC3\x9F"
          "e",
          0}},
        {"Expand", {svExpandString, "$HOME/data", 0}},
        {"MinusOne", {svInt32, "", -1}},
        {"Smallest", {svInt32, "", INT32_MIN}},
        {"Big", {svInt64, "", 4294967297LL}},
        {"Lines", {svMultiString, "a\r\nb\r\n", 0}},
        {"Bytes", {svBinary, AllBytes(), 0}},
        {"NoBytes", {svBinary, "", 0}},
    };
    const std::string file = UserFile("App");
    // Writes the whole set before reading anything, so each later write must also keep the values
    // stored before it.
    for (const Case& c : cases)
        ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", c.Name, c.Value)) << c.Name;
    for (const Case& c : cases) {
        const auto read = ReadSettingsFileValue(file, "Software\\App", c.Name);
        ASSERT_TRUE(read) << c.Name;
        EXPECT_EQ(read->Type, c.Value.Type) << c.Name;
        EXPECT_EQ(read->Text, c.Value.Text) << c.Name;
        EXPECT_EQ(read->Number, c.Value.Number) << c.Name;
    }
}

TEST_F(SettingsStoreTest, FileFormIsOneTypedLinePerValue) {
    const std::string file = UserFile("App");
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "Port", {svInt32, "", 7777}));
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "Servers", {svMultiString, "a\r\nb", 0}));
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "Key", {svBinary, "\x01\xAB", 0}));
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "Name", {svString, " x\\y ", 0}));
    // The searches include the newline, so nothing may follow the encoded value. In " x\y " the
    // outer blanks become \x20 and the backslash is doubled, while the inner text stays readable;
    // the two binary bytes become the four lower-case digits 01ab.
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("[Software\\App]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Port=int32:7777\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Servers=lines:a\\r\\nb\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Key=binary:01ab\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Name=string:\\x20x\\\\y\\x20\n"), std::string::npos) << text;
}

TEST_F(SettingsStoreTest, HandWrittenValuesReadAsStrings) {
    const std::string file = UserFile("App");
    // No value here has a type prefix. Blanks around the equals sign are dropped, the backslash
    // and n ending BaseDirectory stay two characters because escapes are decoded only in typed
    // values, and the "http:" in Url must not be taken for a type.
    WriteText(file, "[Software\\App]\nServerPort = 7777\nBaseDirectory=C:\\data\\n\nUrl=http://x:1\n");
    const struct {
        const char* Name;
        const char* Text;
    } cases[] = {{"ServerPort", "7777"}, {"BaseDirectory", "C:\\data\\n"}, {"Url", "http://x:1"}};
    for (const auto& c : cases) {
        const auto read = ReadSettingsFileValue(file, "Software\\App", c.Name);
        ASSERT_TRUE(read) << c.Name;
        EXPECT_EQ(read->Type, svString) << c.Name;
        EXPECT_EQ(read->Text, c.Text) << c.Name;
    }
    // Value names compare without ASCII case.
    EXPECT_TRUE(ReadSettingsFileValue(file, "Software\\App", "serverport"));
    // A missing name and a missing section give the same empty result; neither is an error.
    EXPECT_FALSE(ReadSettingsFileValue(file, "Software\\App", "Missing"));
    EXPECT_FALSE(ReadSettingsFileValue(file, "Software\\Other", "ServerPort"));
}

TEST_F(SettingsStoreTest, MalformedTypedValueIsAnErrorNamingIt) {
    const std::string file = UserFile("App");
    // Covers text that is no number, 2^32 as one that overflows int32, a missing number, an odd
    // count of hex digits, digits that are not hex, an unknown escape, a lone backslash at the end
    // and a \x escape with one digit.
    for (const char* bad : {"int32:abc", "int32:4294967296", "int64:", "binary:0", "binary:zz", "string:\\q",
                            "string:end\\", "lines:\\x4"}) {
        WriteText(file, std::string("[Software\\App]\nBad=") + bad + "\n");
        try {
            ReadSettingsFileValue(file, "Software\\App", "Bad");
            ADD_FAILURE() << bad << " was accepted";
        } catch (const Error& e) {
            // The message must carry both the value name and the file path, so that a user can
            // find the line to mend.
            EXPECT_EQ(std::string(e.what()), "Invalid setting \"Bad\" in " + file) << bad;
        }
    }
}

TEST_F(SettingsStoreTest, NamesALineCannotHoldAreRefused) {
    const std::string file = UserFile("App");
    // Written as they are, these names would be empty, split at the equals sign, lose their
    // blanks, break the line, or read as a comment or a section.
    for (const char* name :
         {"", "a=b", " lead", "trail ", "two\nlines", ";comment", "#comment", "[section"}) {
        EXPECT_FALSE(WriteSettingsFileValue(file, "Software\\App", name, {svString, "x", 0})) << name;
        EXPECT_FALSE(ReadSettingsFileValue(file, "Software\\App", name)) << name;
    }
    // A refused name must be turned down before the file is created.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(SettingsStoreTest, RewriteKeepsOtherValuesAndCreatesAPrivateFile) {
    const std::string file = UserFile("App");
    WriteText(file, "# kept comment\n\n[Other]\nA=1\n\n[Software\\App]\nB=2\n");
    // Widens the mode first, so the 0600 check at the end shows that a rewrite narrows an existing
    // file and not just a new one.
    chmod(file.c_str(), 0644);
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "C", {svString, "3", 0}));
    // B already exists, so this replaces a value, whereas C above was added to the section.
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "B", {svString, "20", 0}));
    EXPECT_EQ(ReadSettingsFileValue(file, "Other", "A")->Text, "1");
    EXPECT_EQ(ReadSettingsFileValue(file, "Software\\App", "B")->Text, "20");
    EXPECT_EQ(ReadSettingsFileValue(file, "Software\\App", "C")->Text, "3");
    EXPECT_NE(ReadText(file).find("# kept comment"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A write that fails half-way (here: the file size limit) leaves the old file whole and no temporary file.
TEST_F(SettingsStoreTest, FailedWriteLeavesTheOldFileAndNoPartialFile) {
    const std::string file = UserFile("App");
    ASSERT_TRUE(WriteSettingsFileValue(file, "Software\\App", "Kept", {svString, "old", 0}));
    const std::string before = ReadText(file);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write call fails instead and the store can report it.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered; the hard limit stays, so the old value can be restored
    // without privileges. 64 bytes is far below the 4096 characters written next.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written =
        WriteSettingsFileValue(file, "Software\\App", "Large", {svString, std::string(4096, 'x'), 0});
    // Limit and handler belong to the whole process, so they are put back before the checks, which
    // may themselves write output.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(written);
    EXPECT_EQ(ReadText(file), before);
    std::vector<std::string> names;
    // Lists the folder, so a temporary file left behind under any name shows up.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(file).parent_path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"});
}

TEST_F(SettingsStoreTest, UnreadableFileIsNotFoundAndNotOverwritten) {
    const std::string file = UserFile("App");
    std::filesystem::create_directories(file); // a folder where the file should be
    EXPECT_FALSE(ReadSettingsFileValue(file, "Software\\App", "A"));
    EXPECT_FALSE(WriteSettingsFileValue(file, "Software\\App", "A", {svString, "x", 0}));
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

// A named pipe where the file should be: nobody writes to it, so reading must not wait for a writer.
TEST_F(SettingsStoreTest, APipeIsNotFoundAndNotOverwritten) {
    const std::string file = UserFile("App");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    // Runs on another thread because a blocking open could not be timed out from this one. Both
    // calls must report failure for the result to be true.
    auto done = std::async(std::launch::async, [&] {
        return !ReadSettingsFileValue(file, "Software\\App", "A") &&
               !WriteSettingsFileValue(file, "Software\\App", "A", {svString, "x", 0});
    });
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "waits for a writer";
        // Lets each waiting open go on, so that the test ends.
        for (int i = 0; i < 200 && done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
             ++i) {
            // A non-blocking open for writing succeeds only while a reader has the pipe open or is
            // waiting to open it. Opening releases that reader, and closing gives it end of file.
            // The loop repeats because both the read and the write may get stuck.
            const int writer = open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) close(writer);
        }
    }
    EXPECT_TRUE(done.get());
    struct stat info {};
    // Checks the path itself, so a pipe replaced by a regular file would be noticed.
    ASSERT_EQ(lstat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST_F(SettingsStoreTest, UserFileBeatsMachineFilesInTheirOrder) {
    // "First" is in both files and must come from file 1; "Second" is only in file 2, so the
    // search has to go on past file 1.
    WriteText(MachineFile(1, "App"), "[Software\\App]\nBoth=machine1\nFirst=machine1\n");
    WriteText(MachineFile(2, "App"), "[Software\\App]\nFirst=machine2\nSecond=machine2\n");
    EXPECT_EQ(ReadSettingsValue(srLocalMachine, "App", "First")->Text, "machine1");
    EXPECT_EQ(ReadSettingsValue(srLocalMachine, "App", "Second")->Text, "machine2");
    // The user root does not fall back to the machine files; a caller that wants presets has to
    // ask for them through the other root.
    EXPECT_FALSE(ReadSettingsValue(srCurrentUser, "App", "Both"));

    EXPECT_TRUE(WriteSettingsValue(srCurrentUser, "App", "Both", {svString, "user", 0}));
    EXPECT_EQ(ReadSettingsValue(srCurrentUser, "App", "Both")->Text, "user");
    EXPECT_EQ(ReadSettingsValue(srLocalMachine, "App", "Both")->Text, "machine1");

    // The machine-wide files are presets: nothing writes them.
    EXPECT_FALSE(WriteSettingsValue(srLocalMachine, "App", "Both", {svString, "x", 0}));
    EXPECT_EQ(ReadSettingsValue(srLocalMachine, "App", "Both")->Text, "machine1");
}

TEST_F(SettingsStoreTest, FileLocationsFollowTheEnvironment) {
    EXPECT_EQ(SettingsUserFile("TESSELSRV"), root_ + "/user/TESSELSRV/settings.ini");
    EXPECT_EQ(SettingsMachineFiles("TESSELSRV"),
              (std::vector<std::string>{MachineFile(1, "TESSELSRV"), MachineFile(2, "TESSELSRV")}));

    SaveAndSet("HOME", "/home/someone");
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config under HOME. With
    // XDG_CONFIG_DIRS unset, the machine list falls back to /etc/xdg.
    SaveAndSet("XDG_CONFIG_HOME", "relative/ignored");
    SaveAndSet("XDG_CONFIG_DIRS", std::nullopt);
    EXPECT_EQ(SettingsUserFile("tolvane"), "/home/someone/.config/tolvane/settings.ini");
    EXPECT_EQ(SettingsMachineFiles("tolvane"), std::vector<std::string>{"/etc/xdg/tolvane/settings.ini"});

    // Of the four entries the relative and the empty one are skipped, and the trailing slash of
    // "/a/" is not doubled.
    SaveAndSet("XDG_CONFIG_DIRS", "/a/:relative::/b");
    EXPECT_EQ(SettingsMachineFiles("x"),
              (std::vector<std::string>{"/a/x/settings.ini", "/b/x/settings.ini"}));

    // A name that is no single folder name has no file.
    for (const char* name : {"", ".", "..", "a/b"}) {
        EXPECT_EQ(SettingsUserFile(name), "") << name;
        EXPECT_TRUE(SettingsMachineFiles(name).empty()) << name;
        EXPECT_FALSE(WriteSettingsValue(srCurrentUser, name, "A", {svString, "x", 0})) << name;
    }
}

} // namespace
} // namespace tolvane
