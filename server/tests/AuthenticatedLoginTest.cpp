// The command server with the real hub and authentication on, over TCP: a client logs in and encrypts.

#include "hub/tests/ScriptedClient.h"
#include "hub/tests/UserApproval.h"
#include "server/tests/ServerTestSupport.h"

#include <csignal>
#include <sys/stat.h>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// The test programs' folder holds a copy of the server program and of the real hub, and the stand-in hub.
std::string BinFolder() {
    return ProgramFolder();
}

TLineChannel LineOf(TTestClient& client) {
    return {[&client](const std::string& line) { client.WriteLine(line); },
            [&client]() { return client.ReadLine(); }};
}

class AuthenticatedLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access((BinFolder() + "/libhubcp.so").c_str(), R_OK) != 0)
            GTEST_SKIP() << "libhubcp.so is not built";
        environment_.Set("XDG_CONFIG_HOME", root_.Path() + "/config");
        environment_.Set("XDG_CONFIG_DIRS", root_.Path() + "/machine");
        environment_.Set("XDG_DATA_HOME", root_.Path() + "/data");
        port_ = ReservePort();
        // Authentication is on unless the command line turns it off.
        program_ = std::make_unique<TChildProcess>(
            BinFolder() + "/tesselsrvcli",
            std::vector<std::string>{"-a127.0.0.1", "-p" + std::to_string(port_), "-t2"});
        ASSERT_TRUE(program_->WaitForLine("Server started.")) << program_->Output;
    }

    void TearDown() override {
        if (!program_) return;
        program_->Signal(SIGINT);
        EXPECT_TRUE(program_->WaitForLine("Server stopped.")) << program_->Output;
        EXPECT_EQ(program_->Wait(), 0) << program_->Output;
    }

    std::string Database() const { return root_.Path() + "/data/TESSELSRV/hubcp.db"; }

    TPrivateFolder root_;
    TEnvironment environment_;
    int port_ = 0;
    std::unique_ptr<TChildProcess> program_;
};

TEST_F(AuthenticatedLoginTest, AnApprovedClientLogsInOverAnEncryptedLine) {
    TTestClient connection("127.0.0.1", port_);
    ASSERT_TRUE(connection.IsOpen());
    TLineChannel line = LineOf(connection);
    TScriptedClient client;
    ASSERT_TRUE(client.EncryptThenLogin(
        line, [&](const std::string& pem) { EXPECT_EQ(ApproveUser(Database(), pem), 1); }))
        << client.Error() << "\n"
        << program_->Output;
    connection.WriteLine(client.Seal("?CLIENTID"));
    const std::optional<std::string> answer = connection.ReadLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->find(' '), std::string::npos) << "encrypted: " << *answer;
    EXPECT_EQ(client.Open(*answer), "CLIENTID 2;");

    struct stat info {};
    ASSERT_EQ(stat(Database().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds the server's private key";
}

// The refusal is queued before the hub asks to close the connection, and the close sends it first.
TEST_F(AuthenticatedLoginTest, ARefusedClientReadsWhyThenTheEndOfTheStream) {
    struct Case {
        const char* Line;
        const char* Reply;
    };
    const Case cases[] = {
        {"?CLIENTID;", "ERROR \"Not authenticated.\";"},
        {"AUTH bm90IGEgc2lnbmF0dXJl;", "AUTH ERROR;"},
    };
    constexpr int kConnections = 200;
    for (const Case& c : cases) {
        for (int i = 0; i < kConnections; ++i) {
            TTestClient connection("127.0.0.1", port_);
            ASSERT_TRUE(connection.IsOpen());
            connection.WriteLine(c.Line);
            ASSERT_EQ(connection.ReadLine(), c.Reply) << c.Line << " on connection " << i;
            ASSERT_EQ(connection.ReadLine(), std::nullopt) << "nothing more";
            ASSERT_TRUE(connection.WaitClosed());
            // The program's output pipe must not fill up.
            while (program_->ReadLine(std::chrono::milliseconds(1))) {
            }
        }
    }
}

} // namespace
} // namespace tolvane
