/*
 * Checks TAppSettings against real INI files in the fixture's temporary folders. Tests place
 * hand-written lines in the user's file or the first machine-wide file, then read through the
 * typed methods; for writes, some read the file back with ReadSettingsFileValue to see the stored
 * type. Together they fix the order of fallback, the conversions between text and numbers, and
 * what happens to values that cannot be used or stored.
 */
#include "settings/AppSettings.h"
#include "settings/tests/SettingsFixture.h"

namespace tolvane {
namespace {

class AppSettingsTest : public SettingsFixture {
protected:
    // The base SetUp must run first, since it points the XDG variables at the temporary folders.
    void SetUp() override {
        SettingsFixture::SetUp();
        settings_.SetAppName("App");
    }

    // Replaces the whole file, so a second call in one test drops the lines of the first.
    void WriteUser(const std::string& lines) { WriteText(UserFile("App"), "[Software\\App]\n" + lines); }
    void WriteMachine(const std::string& lines) {
        WriteText(MachineFile(1, "App"), "[Software\\App]\n" + lines);
    }

    TAppSettings settings_;
};

TEST_F(AppSettingsTest, MachineValueUntilTheUserWritesOne) {
    WriteMachine("Server=machine.example\n");
    EXPECT_EQ(settings_.ReadStringDefault("Server", "default"), "machine.example");
    settings_.WriteString("Server", "user.example");
    EXPECT_EQ(settings_.ReadStringDefault("Server", "default"), "user.example");
    EXPECT_EQ(settings_.ReadStringDefault("Missing", "default"), "default");
    EXPECT_EQ(settings_.ReadString("Missing"), "");
}

// The binary values here are well formed, "6869" being the bytes "hi", but have the wrong type for
// the reads. That leads to the next store or the default, unlike a malformed payload, which
// raises.
TEST_F(AppSettingsTest, UnusableUserValueFallsBackToMachineThenDefault) {
    WriteUser("Server=binary:6869\nPort=binary:01\nList=lines:a\\r\\nb\n");
    WriteMachine("Server=machine.example\n");
    EXPECT_EQ(settings_.ReadStringDefault("Server", "default"), "machine.example");
    EXPECT_EQ(settings_.ReadIntegerDefault("Port", 7), 7);
    // Several lines are text, not a number.
    EXPECT_EQ(settings_.ReadIntegerDefault("List", 5), 5);
    EXPECT_EQ(settings_.ReadString("List"), "a\r\nb");
}

// 4294967297 is 2^32 + 1, hence the 1 when it is read as a 32-bit integer, and $1F is hexadecimal
// for 31. An empty value is no number either, so it gives the default.
TEST_F(AppSettingsTest, NumbersReadAsTextAndTextAsNumbers) {
    WriteUser("AllBits=int32:-1\nWide=int64:4294967297\nText=string:42\nHex=$1F\nWord=abc\nBlank=\n");
    EXPECT_EQ(settings_.ReadString("AllBits"), "-1");
    EXPECT_EQ(settings_.ReadString("Wide"), "4294967297");
    EXPECT_EQ(settings_.ReadInteger("Wide"), 1); // the low 32 bits
    EXPECT_EQ(settings_.ReadInteger("Text"), 42);
    EXPECT_EQ(settings_.ReadInteger("Hex"), 31);
    EXPECT_EQ(settings_.ReadIntegerDefault("Word", 9), 9);
    EXPECT_EQ(settings_.ReadIntegerDefault("Blank", 9), 9);
}

TEST_F(AppSettingsTest, BooleansAreNumbers) {
    WriteUser("Zero=0\nWord=abc\nOne=int32:1\n");
    EXPECT_TRUE(settings_.ReadBoolDefault("Missing", true));
    EXPECT_FALSE(settings_.ReadBoolDefault("Missing", false));
    EXPECT_FALSE(settings_.ReadBoolDefault("Zero", true));
    EXPECT_TRUE(settings_.ReadBoolDefault("Word", true)); // not a number: the default 1
    // ReadBool has no default argument, and a word that is no number gives false.
    EXPECT_FALSE(settings_.ReadBool("Word"));
    EXPECT_TRUE(settings_.ReadBool("One"));
    settings_.WriteBool("Flag", true);
    EXPECT_EQ(ReadSettingsFileValue(UserFile("App"), "Software\\App", "Flag")->Type, svInt32);
    EXPECT_TRUE(settings_.ReadBool("Flag"));
    settings_.WriteBoolDefault("Flag", true, false);
    EXPECT_FALSE(settings_.ReadBoolDefault("Flag", true));
}

// The number of elements decides the stored type: one gives svString, two give svMultiString.
// Reading splits either type in the same way, as the "Trailing" value shows.
TEST_F(AppSettingsTest, StringListsSplitAtCrLf) {
    EXPECT_EQ(settings_.ReadStrings("Missing"), std::vector<std::string>{""});

    settings_.WriteStrings("One", {"only"});
    EXPECT_EQ(ReadSettingsFileValue(UserFile("App"), "Software\\App", "One")->Type, svString);
    EXPECT_EQ(settings_.ReadStrings("One"), std::vector<std::string>{"only"});

    settings_.WriteStrings("Two", {"a", "b"});
    EXPECT_EQ(ReadSettingsFileValue(UserFile("App"), "Software\\App", "Two")->Type, svMultiString);
    EXPECT_EQ(settings_.ReadString("Two"), "a\r\nb");
    EXPECT_EQ(settings_.ReadStrings("Two"), (std::vector<std::string>{"a", "b"}));

    // A trailing line break gives a last empty line; a lone LF is no break.
    settings_.WriteString("Trailing", "a\r\nb\nc\r\n");
    EXPECT_EQ(settings_.ReadStrings("Trailing"), (std::vector<std::string>{"a", "b\nc", ""}));
}

// The prefix is joined to the name as it stands, dot included, so clearing it and asking for the
// full name finds the same value.
TEST_F(AppSettingsTest, PrefixNamesTheValues) {
    settings_.Prefix = "FormMain.";
    settings_.WriteInteger("NormalLeft", 10);
    const auto stored = ReadSettingsFileValue(UserFile("App"), "Software\\App", "FormMain.NormalLeft");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Type, svInt32);
    EXPECT_EQ(stored->Number, 10);
    EXPECT_EQ(settings_.ReadInteger("NormalLeft"), 10);
    settings_.Prefix.clear();
    EXPECT_EQ(settings_.ReadInteger("FormMain.NormalLeft"), 10);
    EXPECT_EQ(settings_.ReadInteger("NormalLeft"), 0);
}

// The first name contains an equals sign, and the second application name a slash, so both writes
// are refused before any folder is made. That is why the user's "App" folder must not exist at the
// end.
TEST_F(AppSettingsTest, WriteThatCannotBeStoredIsLostQuietly) {
    settings_.WriteString("bad=name", "x");
    settings_.SetAppName("no/such");
    settings_.WriteString("Name", "x");
    EXPECT_EQ(settings_.ReadStringDefault("Name", "default"), "default");
    EXPECT_FALSE(std::filesystem::exists(root_ + "/user/App"));
}

// The tag int32 is known but "many" is no number, so decoding fails and the error passes through
// ReadInteger instead of becoming a default.
TEST_F(AppSettingsTest, MalformedValueReachesTheCaller) {
    WriteUser("Port=int32:many\n");
    EXPECT_THROW(settings_.ReadInteger("Port"), std::runtime_error);
}

// The expected name is that of the test executable, so renaming the executable means changing this
// test.
TEST_F(AppSettingsTest, AppNameDefaultsToTheProgramName) {
    TAppSettings unnamed;
    // This test program carries no version information, so its file name names its settings.
    EXPECT_EQ(unnamed.GetAppName(), "settings_tests");
    unnamed.WriteString("Name", "x");
    EXPECT_TRUE(std::filesystem::exists(UserFile("settings_tests")));
}

} // namespace
} // namespace tolvane
