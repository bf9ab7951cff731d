#include "HubHost.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tolvane::testing {
namespace {

// The exports outside the window between the first TESSELCP_INIT and the last TESSELCP_DONE.
class HubExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/hubexports.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dataHome_ = pattern;
        setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dataHome_, ignored);
    }
    void ExpectNotInitialised() const {
        EXPECT_EQ(hub_.AddRequest(0, "?WORKERS;", 0), -7);
        EXPECT_EQ(hub_.RegisterCallback(hcSendText, &TRecordingHost::OnSend), -7);
        EXPECT_EQ(hub_.RegisterClient(5, -1, "10.0.0.5"), -7);
        EXPECT_EQ(hub_.Done(), -7);
    }

    const THubExports& hub_ = THubExports::Get();
    std::string dataHome_;
};

TEST_F(HubExportsTest, EverythingButInitFailsBeforeInit) {
    ExpectNotInitialised();
}

TEST_F(HubExportsTest, TheSecondDoneOfTwoInitsFreesTheHub) {
    TRecordingHost host;
    ASSERT_EQ(hub_.Init(), 0);
    ASSERT_EQ(hub_.Init(), 0);
    host.RegisterCallbacks();
    ASSERT_EQ(hub_.RegisterClient(5, -1, "10.0.0.5"), 0);

    ASSERT_EQ(hub_.Done(), 0);
    ASSERT_EQ(hub_.AddRequest(5, "?CLIENTID", 0), 0);
    EXPECT_EQ(host.WaitTexts(5, 1), std::vector<std::string>{"CLIENTID 5;"})
        << "the first DONE keeps the hub";

    ASSERT_EQ(hub_.Done(), 0);
    ExpectNotInitialised();
}

TEST_F(HubExportsTest, ANullCallbackRemovesIt) {
    TRecordingHost host;
    ASSERT_EQ(hub_.Init(), 0);
    host.RegisterCallbacks();
    ASSERT_EQ(hub_.RegisterClient(5, -1, "10.0.0.5"), 0);
    ASSERT_EQ(hub_.RegisterCallback(hcSendText, nullptr), 0);
    ASSERT_EQ(hub_.AddRequest(5, "?CLIENTID", 0), 0);
    // One worker takes requests in order: once LISTEN ran, the reply above went nowhere.
    ASSERT_EQ(hub_.AddRequest(0, "LISTEN 7000", 0), 0);
    ASSERT_TRUE(host.WaitUntil([&] { return !host.Listens().empty(); }));
    host.RegisterCallbacks();
    ASSERT_EQ(hub_.AddRequest(5, "?CLIENTID", 0), 0);
    EXPECT_EQ(host.WaitTexts(5, 1), std::vector<std::string>{"CLIENTID 5;"});
    EXPECT_EQ(hub_.Done(), 0);
    EXPECT_EQ(host.Texts(5).size(), 1u);
}

TEST_F(HubExportsTest, EmptyRequestsQueueNothing) {
    TRecordingHost host;
    ASSERT_EQ(hub_.Init(), 0);
    host.RegisterCallbacks();
    ASSERT_EQ(hub_.RegisterClient(5, -1, "10.0.0.5"), 0);
    EXPECT_EQ(hub_.AddRequest(5, "", 0), 0);
    EXPECT_EQ(hub_.AddRequest(5, nullptr, 0), 0);
    EXPECT_EQ(hub_.AddRequest(5, "?CLIENTID", 0), 0);
    EXPECT_EQ(host.WaitTexts(5, 1), std::vector<std::string>{"CLIENTID 5;"});
    EXPECT_EQ(hub_.Done(), 0);
    EXPECT_EQ(host.Texts(5).size(), 1u);
}

TEST_F(HubExportsTest, OnlyTheExportsAreVisible) {
    void* handle = dlopen((BinFolder() + "/libhubcp.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    for (const char* name : {"TESSELCP_INIT", "TESSELCP_DONE", "TESSELCP_ADDREQUEST", "TESSELCP_STOPPING",
                             "TESSELCP_REGISTERCALLBACK", "TESSELCP_REGISTERCLIENT", "TESSELCP_INITERROR",
                             "TESSELCP_SHAREWAITING"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(dlsym(handle, "ProcessorCallbackStub"), nullptr);
    dlclose(handle);
}

// A service user's home that is not there: here one that nobody, root included, can make (under a file).
class HubWithoutHomeTest : public HubExportsTest {
protected:
    void SetUp() override {
        HubExportsTest::SetUp();
        if (const char* home = std::getenv("HOME")) savedHome_ = home;
        std::ofstream(dataHome_ + "/file") << "not a folder";
        home_ = dataHome_ + "/file/home";
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_DATA_HOME");
        ASSERT_EQ(hub_.Init(), 0) << "the hub starts without its default folder";
        initialised_ = true;
        host_.RegisterCallbacks();
        ASSERT_EQ(hub_.RegisterClient(5, -1, "10.0.0.5"), 0);
    }
    void TearDown() override {
        if (initialised_) {
            EXPECT_EQ(hub_.Done(), 0);
        }
        if (savedHome_) {
            setenv("HOME", savedHome_->c_str(), 1);
        } else {
            unsetenv("HOME");
        }
        HubExportsTest::TearDown();
    }

    std::vector<std::pair<std::string, int32_t>> Errors() const {
        std::vector<std::pair<std::string, int32_t>> errors;
        for (const auto& log : host_.Logs())
            if (log.second <= kWarningLogLevel) errors.push_back(log);
        return errors;
    }

    TRecordingHost host_;
    std::string home_;
    std::optional<std::string> savedHome_;
    bool initialised_ = false;
};

// The host gives its own data folder (the command server's --datadir): nothing is looked for in the home.
TEST_F(HubWithoutHomeTest, AHubGivenItsDataFolderNeedsNoHome) {
    const std::string folder = dataHome_ + "/games";
    std::filesystem::create_directory(folder);
    const std::string init = "INIT CP \"\" DATADIR \"" + folder + "\" REQUIREAUTH 0;";
    ASSERT_EQ(hub_.AddRequest(0, init.c_str(), 0), 0);
    EXPECT_EQ(host_.WaitTexts(0, 1), std::vector<std::string>{"INIT \"\";OK;"});
    ASSERT_EQ(hub_.AddRequest(5, "?CLIENTID", 0), 0);
    EXPECT_EQ(host_.WaitTexts(5, 1), std::vector<std::string>{"CLIENTID 5;"});
    EXPECT_TRUE(Errors().empty()) << Errors().front().first;
}

// A host that gives no folder (local play) has the default one made when it is first needed; where it cannot
// be made, the host's log is told which folder and why.
TEST_F(HubWithoutHomeTest, ADefaultDataFolderThatCannotBeMadeIsToldToTheHostWithItsCause) {
    ASSERT_EQ(hub_.AddRequest(5, "USE testcp", 0), 0);
    EXPECT_EQ(host_.WaitTexts(5, 2).size(), 2u);
    // Said once, however many clients come to need the folder.
    ASSERT_EQ(hub_.RegisterClient(6, -1, "10.0.0.6"), 0);
    ASSERT_EQ(hub_.AddRequest(6, "USE testcp", 0), 0);
    EXPECT_EQ(host_.WaitTexts(6, 2).size(), 2u);
    std::vector<std::pair<std::string, int32_t>> told;
    for (const auto& log : Errors())
        if (log.first.find("Default data folder") != std::string::npos) told.push_back(log);
    ASSERT_EQ(told.size(), 1u);
    const auto [text, level] = told.front();
    EXPECT_EQ(level, kErrorLogLevel);
    EXPECT_EQ(text.substr(text.find("] ") + 2),
              "Default data folder not available: Unable to create directory \"" + home_ +
                  "\": Not a directory");
}

// The host's word that it stops, through the export the command server calls at a signal: from then on no
// client request reaches a processor, and a client's going changes no game.
class HubStoppingTest : public HubTest {};

TEST_F(HubStoppingTest, TheStoppingExportKeepsClientRequestsFromTheProcessors) {
    void* handle = dlopen((BinFolder() + "/libhubcp.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto stopping = reinterpret_cast<int32_t (*)()>(dlsym(handle, "TESSELCP_STOPPING"));
    dlclose(handle);
    ASSERT_NE(stopping, nullptr);
    const TTestProcessor& testcp = TTestProcessor::Get("testcp");
    Connect(7);
    Use(7, "testcp");
    EXPECT_EQ(Ask(7, "ECHO before"), std::vector<std::string>{"ECHO before;"});
    ASSERT_EQ(testcp.Echoes(), 1);

    EXPECT_EQ(stopping(), 0);
    EXPECT_EQ(Ask(7, "ECHO after"),
              std::vector<std::string>{
                  "ERROR ECHO \"The request was stopped: its client has gone or the server is stopping.\";"});
    EXPECT_EQ(testcp.Echoes(), 1);
    Disconnect(7);
    Send(0, "TERMINATE");
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Terminated() == 1; }));
    EXPECT_EQ(testcp.Terminates(), 1);
    EXPECT_EQ(testcp.Closes(), 0) << "the leaver's going reached the processor";
}

} // namespace
} // namespace tolvane::testing
