#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

#include <csignal>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::HasSubstr;

// The test programs' folder holds a copy of the server program and of the real hub, and the stand-in hub.
std::string BinFolder() {
    return ProgramFolder();
}

// The server program itself, with private settings and data folders.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.Set("XDG_CONFIG_HOME", root_.Path() + "/config");
        environment_.Set("XDG_CONFIG_DIRS", root_.Path() + "/machine");
        environment_.Set("XDG_DATA_HOME", root_.Path() + "/data");
    }

    std::string Program() const { return BinFolder() + "/tesselsrvcli"; }

    void WriteSettings(const std::string& lines) {
        WriteTextFile(root_.Path() + "/config/TESSELSRV/settings.ini", "[Software\\TESSELSRV]\n" + lines);
    }

    TPrivateFolder root_;
    TEnvironment environment_;
};

TEST_F(ProgramTest, HelpNamesTheProgram) {
    TChildProcess program(Program(), {"--help"});
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(), 0);
    EXPECT_THAT(program.Output,
                HasSubstr("Usage: tesselsrvcli [options]\n\nOptions:\n--threads=<n>, -t<n>   "));
    EXPECT_EQ(std::count(program.Output.begin(), program.Output.end(), '\n'), 8);
}

TEST_F(ProgramTest, InvalidOptionStartsNothing) {
    TChildProcess program(Program(), {"--port"});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Output, "Option at position 1 needs an argument: port\n");
}

TEST_F(ProgramTest, MissingHubIsReportedAndEndsTheProgram) {
    WriteSettings("HubCPLibrary=libtl_no_such_hub.dll\n");
    TChildProcess program(Program(), {});
    EXPECT_EQ(program.Wait(), 1);
    EXPECT_EQ(program.Output, "HubCP not found: " + BinFolder() + "/libtl_no_such_hub.so\n");
}

TEST_F(ProgramTest, SettingsAreTheProgramsOwnAndDataGoesToItsFolder) {
    // The program's internal name names its settings and its data folder.
    const int port = ReservePort();
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\nServerAddress=127.0.0.1\nServerPort=" +
                  std::to_string(port) + "\n");
    TChildProcess program(Program(), {"-t3"});
    const std::string dir = root_.Path() + "/data/TESSELSRV";
    ASSERT_TRUE(program.WaitForLine("fakehub: INIT CP \"\" BASEDIR \"" + dir + "\" DATADIR \"" + dir +
                                    "\" REQUIREAUTH 1 THREADS 3;"))
        << program.Output;
    EXPECT_TRUE(std::filesystem::is_directory(dir));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ProgramTest, InterruptStopsTheServerCleanly) {
    for (const int signal : {SIGINT, SIGTERM}) {
        const int port = ReservePort();
        WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
        TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(port)});
        ASSERT_TRUE(program.WaitForLine("Server started.")) << program.Output;
        TTestClient client("127.0.0.1", port);
        ASSERT_TRUE(program.WaitForLine("Client connected: 127.0.0.1 as ID 2")) << program.Output;
        program.Signal(signal);
        ASSERT_TRUE(program.WaitForLine("Received signal " + std::to_string(signal))) << program.Output;
        ASSERT_TRUE(program.WaitForLine("fakehub: TERMINATE;")) << program.Output;
        ASSERT_TRUE(program.WaitForLine("Client disconnected: 127.0.0.1 as ID 2")) << program.Output;
        ASSERT_TRUE(program.WaitForLine("Server stopped.")) << program.Output;
        EXPECT_EQ(program.Wait(), 0) << program.Output;
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_EQ(program.Output.substr(program.Output.size() - 16), "Server stopped.\n");
    }
}

TEST_F(ProgramTest, AHubThatDoesNotEndStillLetsASignalStopTheServer) {
    const int port = ReservePort();
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
    TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(port)});
    ASSERT_TRUE(program.WaitForLine("Server started.")) << program.Output;
    TTestClient client("127.0.0.1", port);
    client.WriteLine("MUTE");
    client.WriteLine("ECHO after");
    ASSERT_EQ(client.ReadLine(std::chrono::milliseconds(200)), std::nullopt) << "the hub answers nobody";
    const auto signalled = std::chrono::steady_clock::now();
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(std::chrono::milliseconds(5000)), 0) << program.Output;
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
    EXPECT_THAT(program.Output, HasSubstr("Server stopped.\n"));
}

// A data home that cannot be created: the hub does not start, so neither does the server.
TEST_F(ProgramTest, AHubThatFailsToStartIsAFailedStart) {
    if (access((BinFolder() + "/libhubcp.so").c_str(), R_OK) != 0) GTEST_SKIP() << "libhubcp.so is not built";
    WriteTextFile(root_.Path() + "/file", "not a folder");
    environment_.Set("XDG_DATA_HOME", root_.Path() + "/file/data");
    const int port = ReservePort();
    TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(port), "--no-auth"});
    EXPECT_EQ(program.Wait(std::chrono::milliseconds(5000)), 1) << program.Output;
    EXPECT_THAT(program.Output,
                HasSubstr("HubCP could not be initialised: " + BinFolder() + "/libhubcp.so returned -7\n"));
    EXPECT_THAT(program.Output, ::testing::Not(HasSubstr("Server started.")));
    TTestClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", port)) << "no listener";
}

// The real hub, when it has been built beside the program: a whole run without authentication.
TEST_F(ProgramTest, RealHubAnswersClientsAndStopsOnInterrupt) {
    if (access((BinFolder() + "/libhubcp.so").c_str(), R_OK) != 0) GTEST_SKIP() << "libhubcp.so is not built";
    const int port = ReservePort();
    TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(port), "--no-auth", "-t2"});
    ASSERT_TRUE(program.WaitForLine("Server started.")) << program.Output;
    TTestClient first("127.0.0.1", port);
    ASSERT_TRUE(program.WaitForLine("Client connected: 127.0.0.1 as ID 2")) << program.Output;
    // From another address: of one address only the first connection's lines are written.
    TTestClient second;
    ASSERT_TRUE(second.Connect("127.0.0.1", port, "127.0.0.2"));
    ASSERT_TRUE(program.WaitForLine("Client connected: 127.0.0.2 as ID 4")) << program.Output;
    first.WriteLine("?CLIENTID");
    EXPECT_EQ(first.ReadLine(), "CLIENTID 2;");
    second.WriteLine("?CLIENTID;?VERSION");
    EXPECT_EQ(second.ReadLine(), "CLIENTID 4;");
    const std::optional<std::string> version = second.ReadLine();
    ASSERT_TRUE(version);
    EXPECT_EQ(version->rfind("VERSION HUBCP ", 0), 0u) << *version;
    second.Close();
    ASSERT_TRUE(program.WaitForLine("Client disconnected: 127.0.0.2 as ID 4")) << program.Output;
    program.Signal(SIGINT);
    ASSERT_TRUE(program.WaitForLine("Received signal 2")) << program.Output;
    ASSERT_TRUE(program.WaitForLine("Client disconnected: 127.0.0.1 as ID 2")) << program.Output;
    ASSERT_TRUE(program.WaitForLine("Server stopped.")) << program.Output;
    EXPECT_EQ(program.Wait(), 0) << program.Output;
    EXPECT_TRUE(first.WaitClosed());
}

} // namespace
} // namespace tolvane
