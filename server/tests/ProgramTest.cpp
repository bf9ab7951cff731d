#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::HasSubstr;
using ::testing::Not;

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
    EXPECT_EQ(program.Output, "Data folder: " + root_.Path() + "/data/TESSELSRV\nHubCP not found: " +
                                  BinFolder() + "/libtl_no_such_hub.so\n");
}

// A data folder given that is not there (a typo, a file system that did not mount) is not replaced by the
// default one, where every game would be missing and new ones made in the wrong file.
TEST_F(ProgramTest, AGivenDataFolderThatIsNotAFolderStartsNothing) {
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
    WriteTextFile(root_.Path() + "/file", "not a folder");
    for (const std::string& dir : {root_.Path() + "/missing", root_.Path() + "/file"}) {
        TChildProcess program(Program(),
                              {"-a127.0.0.1", "-p" + std::to_string(ReservePort()), "--datadir=" + dir});
        EXPECT_EQ(program.Wait(), 1) << program.Output;
        EXPECT_EQ(program.Output, "The data folder " + dir +
                                      " does not exist or is not a folder: this server does not start\n");
    }
    EXPECT_FALSE(std::filesystem::exists(root_.Path() + "/data/TESSELSRV/tesselsrv.lock"));
}

TEST_F(ProgramTest, SettingsAreTheProgramsOwnAndDataGoesToItsFolder) {
    // The program's internal name names its settings and its data folder.
    const int port = ReservePort();
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\nServerAddress=127.0.0.1\nServerPort=" +
                  std::to_string(port) + "\n");
    TChildProcess program(Program(), {"-t3"});
    const std::string dir = root_.Path() + "/data/TESSELSRV";
    ASSERT_TRUE(program.WaitForLine("Data folder: " + dir)) << program.Output;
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

// A hub that does not start: neither does the server, which listens for nobody and ends with an error.
TEST_F(ProgramTest, AHubThatFailsToStartIsAFailedStart) {
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
    environment_.Set("TL_FAKEHUB_INIT_RESULT", "-7");
    const int port = ReservePort();
    TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(port), "--no-auth"});
    EXPECT_EQ(program.Wait(std::chrono::milliseconds(5000)), 1) << program.Output;
    EXPECT_THAT(program.Output, HasSubstr("HubCP could not be initialised: " + BinFolder() +
                                          "/libtl_fake_hubcp.so returned -7\n"));
    EXPECT_THAT(program.Output, ::testing::Not(HasSubstr("Server started.")));
    TTestClient client;
    EXPECT_FALSE(client.Connect("127.0.0.1", port)) << "no listener";
}

// The user the servers of a lock test run as: an unprivileged one, as an operator's servers run, for whom a
// file's mode binds (root may write a read-only file). Under root the test's folders are given to nobody.
std::optional<uid_t> UnprivilegedUser() {
    return geteuid() == 0 ? std::optional<uid_t>(65534) : std::nullopt;
}

void GiveToUser(const std::string& root, std::optional<uid_t> user) {
    if (!user) return;
    ASSERT_EQ(lchown(root.c_str(), *user, *user), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(lchown(entry.path().c_str(), *user, *user), 0) << entry.path();
}

// However the lock file was left or changed, a second server on the folder of a running one does not start,
// and names the first one's process when the first could write it there.
TEST_F(ProgramTest, ASecondServerOnTheDataFolderIsRefusedHoweverItsLockFileWasLeft) {
    const std::string folder = root_.Path() + "/data/TESSELSRV";
    const std::string lock = folder + "/tesselsrv.lock";
    const struct {
        const char* Name;
        std::function<void()> BeforeFirst;
        std::function<void()> WhileFirstRuns;
        bool FirstNamed; // whether the first server's process is written in the file
    } cases[] = {
        {"a longer number left by an earlier server", [&] { WriteTextFile(lock, "2147483647\n"); }, [] {},
         true},
        {"made read-only while the first runs", [] {}, [&] { ASSERT_EQ(chmod(lock.c_str(), 0444), 0); },
         true},
        {"a folder in its place", [&] { std::filesystem::create_directories(lock); }, [] {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(root_.Path());
        std::filesystem::create_directories(folder);
        WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
        c.BeforeFirst();
        ASSERT_NO_FATAL_FAILURE(GiveToUser(root_.Path(), UnprivilegedUser()));
        TChildProcess first(Program(), {"-a127.0.0.1", "-p" + std::to_string(ReservePort())},
                            UnprivilegedUser());
        ASSERT_TRUE(first.WaitForLine("Server started.")) << first.Output;
        c.WhileFirstRuns();
        TChildProcess second(Program(), {"-a127.0.0.1", "-p" + std::to_string(ReservePort())},
                             UnprivilegedUser());
        EXPECT_EQ(second.Wait(), 1) << second.Output;
        EXPECT_THAT(second.Output,
                    HasSubstr("The data folder " + folder + " is in use by another server (process " +
                              (c.FirstNamed ? std::to_string(first.Pid()) : "unknown") +
                              "): this one does not start\n"));
        EXPECT_THAT(second.Output, Not(HasSubstr("Server started.")));
        first.Signal(SIGTERM);
        EXPECT_EQ(first.Wait(), 0) << first.Output;
    }
}

// A symbolic link in the lock file's place may lead anywhere: it is neither followed nor written through.
// The file only names the holder; the server holds the folder itself, and starts.
TEST_F(ProgramTest, ALockFileThatIsASymbolicLinkIsNotWrittenThrough) {
    const std::string folder = root_.Path() + "/data/TESSELSRV";
    const std::string lock = folder + "/tesselsrv.lock";
    const std::string target = root_.Path() + "/elsewhere";
    WriteTextFile(target, "kept\n");
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(target, lock);
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
    TChildProcess program(Program(), {"-a127.0.0.1", "-p" + std::to_string(ReservePort())});
    ASSERT_TRUE(program.WaitForLine("Server started.")) << program.Output;
    EXPECT_THAT(program.Output,
                HasSubstr("The data folder's lock " + lock + " does not name this server's process\n"));
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output;
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept\n");
    EXPECT_TRUE(std::filesystem::is_symlink(lock));
}

// The server holds the folder itself, not a file in it: whatever was done to the lock file while the first
// server runs (the habit of removing a lock file whose process one believes gone), and by whatever path the
// second is given the folder, the second does not start, and the first serves on.
TEST_F(ProgramTest, ASecondServerIsRefusedWhateverWasDoneToTheLockFileAndByAnyPath) {
    const std::string folder = root_.Path() + "/data/TESSELSRV";
    const std::string lock = folder + "/tesselsrv.lock";
    const std::string link = root_.Path() + "/games";
    const struct {
        const char* Name;
        std::function<void()> WhileFirstRuns;
    } cases[] = {
        {"removed", [&] { std::filesystem::remove(lock); }},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(lock);
             std::filesystem::create_directory(lock);
         }},
        {"a symbolic link in its place",
         [&] {
             std::filesystem::remove(lock);
             std::filesystem::create_symlink(root_.Path() + "/elsewhere", lock);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(root_.Path());
        std::filesystem::create_directories(folder);
        std::filesystem::create_directory_symlink(folder, link);
        WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\n");
        ASSERT_NO_FATAL_FAILURE(GiveToUser(root_.Path(), UnprivilegedUser()));
        const int port = ReservePort();
        TChildProcess first(Program(), {"-a127.0.0.1", "-p" + std::to_string(port)}, UnprivilegedUser());
        ASSERT_TRUE(first.WaitForLine("Server started.")) << first.Output;
        c.WhileFirstRuns();
        for (const std::string& path : {folder, link, link + "/."}) {
            TChildProcess second(Program(),
                                 {"-a127.0.0.1", "-p" + std::to_string(ReservePort()), "--datadir=" + path},
                                 UnprivilegedUser());
            EXPECT_EQ(second.Wait(), 1) << second.Output;
            EXPECT_THAT(second.Output, HasSubstr("The data folder " + path +
                                                 " is in use by another server (process unknown): this one "
                                                 "does not start\n"));
            EXPECT_THAT(second.Output, Not(HasSubstr("Server started.")));
        }
        TTestClient client("127.0.0.1", port);
        client.WriteLine("?CLIENTID");
        EXPECT_EQ(client.ReadLine(), "CLIENTID 2") << "the first serves on";
        first.Signal(SIGTERM);
        EXPECT_EQ(first.Wait(), 0) << first.Output;
        EXPECT_THAT(first.Output, Not(HasSubstr("this server stops")));
    }
}

// A service user has a home that is not there (Debian's system accounts, a service manager's user): given
// its data folder, the server needs none, and makes nothing under it.
TEST_F(ProgramTest, AServerGivenItsDataFolderNeedsNoHome) {
    if (access((BinFolder() + "/libhubcp.so").c_str(), R_OK) != 0) GTEST_SKIP() << "libhubcp.so is not built";
    const std::string folder = root_.Path() + "/games";
    std::filesystem::create_directories(folder);
    ASSERT_NO_FATAL_FAILURE(GiveToUser(root_.Path(), UnprivilegedUser()));
    environment_.Set("HOME", "/nonexistent");
    environment_.Set("XDG_DATA_HOME", "");
    unsetenv("XDG_DATA_HOME");
    const int port = ReservePort();
    TChildProcess program(Program(),
                          {"-a127.0.0.1", "-p" + std::to_string(port), "--no-auth", "--datadir=" + folder},
                          UnprivilegedUser());
    ASSERT_TRUE(program.WaitForLine("Server started.")) << program.Output;
    TTestClient client("127.0.0.1", port);
    client.WriteLine("?CLIENTID");
    EXPECT_EQ(client.ReadLine(), "CLIENTID 2;");
    program.Signal(SIGTERM);
    EXPECT_EQ(program.Wait(), 0) << program.Output;
    EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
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
