#include "HubHost.h"

#include <dlfcn.h>
#include <filesystem>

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
                             "TESSELCP_REGISTERCALLBACK", "TESSELCP_REGISTERCLIENT"})
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    EXPECT_EQ(dlsym(handle, "ProcessorCallbackStub"), nullptr);
    dlclose(handle);
}

} // namespace
} // namespace tolvane::testing
