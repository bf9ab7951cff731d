/*
 * Tests the command server program inside the test process: option parsing, settings, the start-up
 * command, and whole runs against a fake hub with TCP clients. The fixture gives private folders,
 * a queue and a captured output stream; Make builds an application on them, and a test then calls
 * ParseOptions alone or Run. In a whole run the test's own thread is the server's main thread,
 * since Run blocks it. Client scripts therefore run on further threads started by OnStarted, and
 * their results are checked after RunWithScript has joined them.
 */
#include "server/CommandServerCLI.h"
#include "protocol/CommandItem.h"
#include "server/tests/ServerTestSupport.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/file.h>
#include <thread>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Splits on newlines; a final newline adds no entry, so "a\n\nb\n" gives a, an empty line and b.
// Empty text gives an empty vector, so callers that use back() need some output first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Private settings and data folders; the test program carries no version information, so its settings
// are those of "server_tests".
class CommandServerCLITest : public ::testing::Test {
protected:
    void SetUp() override {
        environment_.Set("XDG_CONFIG_HOME", root_.Path() + "/config");
        environment_.Set("XDG_CONFIG_DIRS", root_.Path() + "/machine");
        environment_.Set("XDG_DATA_HOME", root_.Path() + "/data");
        // The folder the server is expected to choose when neither an option nor a setting names
        // one. A test that changes XDG_DATA_HOME afterwards cannot use this value.
        defaultBase_ = root_.Path() + "/data/server_tests";
    }

    void WriteSettings(const std::string& lines) {
        WriteTextFile(root_.Path() + "/config/server_tests/settings.ini",
                      "[Software\\server_tests]\n" + lines);
    }

    // Settings for a run with the stand-in hub on a free loopback port.
    int UseFakeHub() {
        const int port = ReservePort();
        WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\nServerAddress=127.0.0.1\nServerPort=" +
                      std::to_string(port) + "\n");
        return port;
    }

    std::unique_ptr<TCommandServerCLI> Make(std::vector<std::string> arguments) {
        // Stands for argv[0]: option positions in error messages count from the argument after it,
        // and the help text shows only its last part, tesselsrvcli.
        arguments.insert(arguments.begin(), "/usr/games/bin/tesselsrvcli");
        return std::make_unique<TCommandServerCLI>(queue_, arguments, output_);
    }

    std::string Init(const std::string& dir, int auth, int threads) const {
        // The expected command for a folder name without quotes, as nothing is doubled here:
        // Init("/d", 1, 2) gives INIT CP "" BASEDIR "/d" DATADIR "/d" REQUIREAUTH 1 THREADS 2;
        return "INIT CP \"\" BASEDIR \"" + dir + "\" DATADIR \"" + dir + "\" REQUIREAUTH " +
               std::to_string(auth) + " THREADS " + std::to_string(threads) + ";";
    }

    TPrivateFolder root_;
    TEnvironment environment_;
    std::string defaultBase_;
    TEventQueue queue_;
    std::ostringstream output_;
};

TEST_F(CommandServerCLITest, HelpPrintsTheOptionsAndStartsNothing) {
    TFakeHub hub;
    UseFakeHub();
    auto app = Make({"-h"});
    EXPECT_EQ(app->Run(), 0);
    EXPECT_THAT(
        Lines(output_.str()),
        ElementsAre("Usage: tesselsrvcli [options]", "", "Options:",
                    "--threads=<n>, -t<n>   Number of worker threads for command processing. Default: 1",
                    "--addr=<ip>, -a<ip>    IP address to listen on. Use 0.0.0.0 to listen on all IPs. "
                    "Default: 127.0.0.1",
                    "--port=<n>, -p<n>      Port to listen on.",
                    "--datadir=<dir>, -d<dir> Location of data directory.",
                    "--[no-]auth            Enable or disable authentication requirement for clients. "
                    "Default: on"));
    for (const std::string& line : Lines(output_.str())) {
        // Descriptions start at index 23: "--threads=<n>, -t<n>" is 20 characters plus 3 spaces.
        // The --datadir option text is 24 characters long by itself, so its description starts at
        // 25 and the line is left out.
        if (line.rfind("--", 0) == 0 && line.rfind("--datadir", 0) != 0) {
            ASSERT_GT(line.size(), 23u);
            EXPECT_EQ(line[22], ' ') << line;
            EXPECT_NE(line[23], ' ') << line;
        }
    }
    EXPECT_FALSE(app->Server().GetActive());
    EXPECT_TRUE(hub.Events().empty());
}

// A hub log line can carry what a client sent (the name of a processor it asked for).
TEST_F(CommandServerCLITest, ALogLineCannotWorkTheOperatorsTerminal) {
    auto cli = Make({});
    TCommandServerCLI::TServerEvent event;
    event.Text = "Command processor a\x1B[2J\r\nServer stopped.\xC3\xA9 not available";
    cli->HubLog(event);
    // Escape, carriage return and line feed come out as the visible text \x1B, \x0D and \x0A,
    // which keeps "Server stopped." from starting a line of its own. The two bytes C3 A9, one
    // UTF-8 letter, pass unchanged.
    EXPECT_EQ(output_.str(), "Command processor a\\x1B[2J\\x0D\\x0AServer stopped.\xC3\xA9 not available\n");
}

TEST_F(CommandServerCLITest, OptionErrorsArePrintedAndNothingStarts) {
    TFakeHub hub;
    UseFakeHub();
    // After an unknown option, the -h behind it prints no help. A word that begins with dashes is
    // not taken as an argument, so -p followed by --auth lacks one. Arguments given to options
    // that take none are reported one after another, hence two lines in the last case.
    const struct {
        std::vector<std::string> Arguments;
        std::vector<std::string> Output;
    } cases[] = {
        {{"-x"}, {"Invalid option at position 1: \"x\""}},
        {{"--bogus", "-h"}, {"Invalid option at position 1: \"--bogus\""}},
        {{"--threads"}, {"Option at position 1 needs an argument: threads"}},
        {{"-p", "--auth"}, {"Option at position 1 needs an argument: p"}},
        {{"--auth=1", "--no-auth=0"},
         {"Option at position 1 does not allow an argument: auth",
          "Option at position 2 does not allow an argument: no-auth"}},
    };
    for (const auto& c : cases) {
        output_.str("");
        auto app = Make(c.Arguments);
        EXPECT_EQ(app->Run(), 1) << c.Arguments[0];
        EXPECT_EQ(Lines(output_.str()), c.Output) << c.Arguments[0];
        EXPECT_FALSE(app->Server().GetActive());
    }
    EXPECT_TRUE(hub.Events().empty());
}

TEST_F(CommandServerCLITest, OptionsMakeTheStartUpCommand) {
    const std::string other = root_.Path() + "/other";
    std::filesystem::create_directories(other);
    // 300 is 256 + 44, so 44 threads remain. Text that is no number leaves the default of 1, while
    // 0 is kept as 0. With both --auth and --no-auth given, authentication stays on in either
    // order, and a stray word is ignored. The -d folder is created beforehand, as ParseOptions
    // fails for a missing one.
    const struct {
        std::vector<std::string> Arguments;
        std::string Init;
    } cases[] = {
        {{}, Init(defaultBase_, 1, 1)},
        {{"-t300"}, Init(defaultBase_, 1, 44)}, // the low 8 bits
        {{"-t0"}, Init(defaultBase_, 1, 0)},
        {{"-tabc"}, Init(defaultBase_, 1, 1)},
        {{"--threads=2"}, Init(defaultBase_, 1, 2)},
        {{"-t", "3"}, Init(defaultBase_, 1, 3)},
        {{"--threads", "4"}, Init(defaultBase_, 1, 4)},
        {{"--no-auth"}, Init(defaultBase_, 0, 1)},
        {{"--no-auth", "--auth"}, Init(defaultBase_, 1, 1)},
        {{"--auth", "--no-auth"}, Init(defaultBase_, 1, 1)},
        {{"-d", other}, Init(other, 1, 1)},
        {{"--datadir=" + other, "stray"}, Init(other, 1, 1)},
    };
    for (const auto& c : cases) {
        auto app = Make(c.Arguments);
        ASSERT_TRUE(app->ParseOptions()) << ::testing::PrintToString(c.Arguments);
        EXPECT_EQ(app->MakeInitCommand(), c.Init) << ::testing::PrintToString(c.Arguments);
    }
}

TEST_F(CommandServerCLITest, OptionsSetTheListenAddressAndPort) {
    // The port keeps its low 16 bits: 70000 - 65536 = 4464. Unlike the thread count, a port that
    // is no number becomes 0 and not the default of 7777.
    const struct {
        std::vector<std::string> Arguments;
        std::string Address;
        int Port;
    } cases[] = {
        {{}, "localhost", 7777},
        {{"--port=abc"}, "localhost", 0},
        {{"-p8080"}, "localhost", 8080},
        {{"-p70000"}, "localhost", 70000 & 0xFFFF},
        {{"-a0.0.0.0", "--port=1"}, "0.0.0.0", 1},
        {{"--addr=::1"}, "::1", 7777},
    };
    for (const auto& c : cases) {
        auto app = Make(c.Arguments);
        ASSERT_TRUE(app->ParseOptions());
        EXPECT_EQ(app->Server().GetAddress(), c.Address) << ::testing::PrintToString(c.Arguments);
        EXPECT_EQ(app->Server().GetPort(), c.Port) << ::testing::PrintToString(c.Arguments);
    }
}

TEST_F(CommandServerCLITest, SettingsAreReadAndOptionsWin) {
    const std::string stored = root_.Path() + "/stored";
    std::filesystem::create_directories(stored);
    // Numbers may carry the int32: prefix or, as in UseFakeHub, stand alone. Port 70001 is cut to
    // 4465, and the library's .dll name turns into a .so in the program's folder. No setting for
    // MaxQueuedBytes is given, so it must keep its default although the total queue size changes.
    WriteSettings("ServerAddress=127.0.0.2\nServerPort=int32:70001\nBaseDirectory=" + stored +
                  "\nHubCPLibrary=libtl_fake_hubcp.dll\nMaxLineLength=int32:100\nMaxTotalSendQueueSize=int32:"
                  "5000000\nMaxTotalUnfinishedLineSize=int32:3000000\n");
    auto fromSettings = Make({});
    ASSERT_TRUE(fromSettings->ParseOptions());
    EXPECT_EQ(fromSettings->Server().GetAddress(), "127.0.0.2");
    EXPECT_EQ(fromSettings->Server().GetPort(), 70001 & 0xFFFF);
    EXPECT_EQ(fromSettings->Server().GetBaseDirectory(), stored);
    EXPECT_EQ(fromSettings->Server().GetHubCPLibrary(), ProgramFolder() + "/libtl_fake_hubcp.so");
    EXPECT_EQ(fromSettings->Server().TCPServer().MaxLineLength(), 100u);
    EXPECT_EQ(fromSettings->Server().TCPServer().MaxQueuedBytes(), TTCPBase::kDefaultMaxQueuedBytes);
    EXPECT_EQ(fromSettings->Server().TCPServer().MaxTotalQueuedBytes(), 5000000u);
    EXPECT_EQ(fromSettings->Server().TCPServer().MaxTotalReceivedBytes(), 3000000u);
    fromSettings.reset();

    auto withOptions = Make({"-a127.0.0.3", "-p9", "-d" + defaultBase_});
    ASSERT_TRUE(withOptions->ParseOptions());
    EXPECT_EQ(withOptions->Server().GetAddress(), "127.0.0.3");
    EXPECT_EQ(withOptions->Server().GetPort(), 9);
    EXPECT_EQ(withOptions->Server().GetBaseDirectory(), defaultBase_);
    withOptions.reset();

    auto missingFolder = Make({"-d" + root_.Path() + "/missing"});
    EXPECT_FALSE(missingFolder->ParseOptions())
        << "neither the stored folder nor the default stands in for it";
    EXPECT_TRUE(missingFolder->Terminated());
}

// The folder's name is text inside quotes: every quote doubled, nothing else can end the token.
TEST_F(CommandServerCLITest, BaseDirectoryCannotChangeTheStartUpCommand) {
    // Without doubling, the quote after "we" would end the name, and the rest would be read as
    // REQUIREAUTH 0 and further commands.
    const std::string odd = root_.Path() + "/we\"ird; REQUIREAUTH 0; \"x";
    std::filesystem::create_directories(odd);
    auto app = Make({"-d", odd});
    ASSERT_TRUE(app->ParseOptions());
    const std::string init = app->MakeInitCommand();
    TCommandItem item;
    item.ParseCommandText(init);
    ASSERT_EQ(item.GetCommandCount(), 1) << init;
    // Parameters count from INIT as 0: CP 1, the empty text 2, BASEDIR 3, its folder 4, DATADIR 5,
    // its folder 6, REQUIREAUTH 7 and its value 8.
    EXPECT_EQ(item.GetParamOf(0, 4), odd);
    EXPECT_EQ(item.GetParamOf(0, 6), odd);
    EXPECT_EQ(item.GetParamOf(0, 8), "1");
}

TEST_F(CommandServerCLITest, BaseDirectoryWithAControlCharacterIsRefused) {
    // Puts the tab into the default folder's path, with no -d option involved. The expected output
    // has no "Data folder:" line, so the refusal comes before that is printed.
    environment_.Set("XDG_DATA_HOME", root_.Path() + "/da\tta");
    UseFakeHub();
    auto app = Make({});
    EXPECT_EQ(app->Run(), 1);
    EXPECT_THAT(Lines(output_.str()), ElementsAre("The base directory's name holds a control character."));
    EXPECT_FALSE(app->Server().GetActive());
}

TEST_F(CommandServerCLITest, MissingHubEndsTheProgram) {
    WriteSettings("HubCPLibrary=libtl_no_such_hub.so\n");
    auto app = Make({});
    EXPECT_EQ(app->Run(), 1);
    EXPECT_THAT(Lines(output_.str()),
                ElementsAre("Data folder: " + defaultBase_,
                            "HubCP not found: " + ProgramFolder() + "/libtl_no_such_hub.so"));
}

TEST_F(CommandServerCLITest, BusyPortEndsTheProgram) {
    TTCPServer busy(queue_);
    TTCPConnection info;
    info.Address = "127.0.0.1";
    // Port 0 lets the system pick a free port, which is read back below from the listening
    // connection. `busy` stays in scope through Run, which keeps the port taken.
    info.Port = "0";
    busy.Listen(info);
    const int port = busy.FindConnection(0)->Connection.LocalPort;
    WriteSettings("HubCPLibrary=libtl_fake_hubcp.so\nServerAddress=127.0.0.1\nServerPort=" +
                  std::to_string(port) + "\n");
    auto app = Make({});
    EXPECT_EQ(app->Run(), 1);
    EXPECT_THAT(output_.str(), HasSubstr("Address already in use\n"));
    EXPECT_THAT(output_.str(), Not(HasSubstr("Server started.")));
}

// Keeps the main thread busy in an event of its own from Hold until Release (or the bound).
class TMainThreadHold {
public:
    // Returns once the main thread is held.
    void Hold(TTesselServer& server) {
        TTesselSrvDaemon::TServerEvent hold;
        // The handler runs on the main thread and blocks it there. wait_for gives the mutex back
        // while it waits, so Hold can see holding_ and Release can set released_.
        hold.Handler = [this](TTesselSrvDaemon::TServerEvent&) {
            std::unique_lock lock(mutex_);
            holding_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, kBound, [this] { return released_; });
        };
        server.QueueEvent(std::move(hold));
        std::unique_lock lock(mutex_);
        // The predicate is tested before waiting, so a handler that was quicker than this line is
        // not missed. Both directions share one condition variable, and each waiter looks at its
        // own flag.
        changed_.wait_for(lock, kBound, [this] { return holding_; });
    }

    void Release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Neither flag is ever cleared, so an object serves for one Hold and one Release.
    bool holding_ = false;
    bool released_ = false;
};

// The program's own loop, with a client script on another thread that starts once the server listens.
class CommandServerRunTest : public CommandServerCLITest {
protected:
    // Runs the application; `script` runs on its own thread after each start (with the start's number).
    // A run that does not end by itself within the bound is stopped as an operator would, and fails.
    int RunWithScript(TCommandServerCLI& app, std::function<void(int start)> script) {
        int starts = 0;
        std::vector<std::thread> threads;
        // Runs on the main thread inside app.Run, so starts and threads need no lock. The number
        // is copied into the thread because a restart raises starts while an earlier script may
        // still be running.
        app.Server().OnStarted = [&](TTesselSrvDaemon&) {
            const int start = ++starts;
            threads.emplace_back([&script, start] { script(start); });
        };
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            // Returns as soon as `ended` is set, so a normal run is not slowed down; only a
            // timeout goes on to ask the application to stop.
            if (changed.wait_for(lock, 2 * kBound, [&] { return ended; })) return;
            ADD_FAILURE() << "the application did not end by itself";
            app.SignalHandler(SIGTERM); // only queues: safe while the loop runs or after it ended
        });
        const int code = app.Run();
        {
            std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        watchdog.join();
        // Joining makes the scripts' writes visible to the test, so results can be read without a
        // lock. It also keeps `script` and the test's locals alive for as long as a thread uses
        // them.
        for (std::thread& thread : threads)
            thread.join();
        return code;
    }

    TFakeHub hub_;
};

TEST_F(CommandServerRunTest, ServesUntilTheHubReportsItsEnd) {
    const int port = UseFakeHub();
    auto app = Make({"-t300", "--no-auth"});
    std::vector<std::string> seen;
    const int code = RunWithScript(*app, [&](int) {
        TTestClient a("127.0.0.1", port);
        a.WriteLine("?CLIENTID");
        seen.push_back(a.ReadLine().value_or("-"));
        // The hub's text for client 0 goes nowhere, so the echo is the next line.
        a.WriteLine("SENDTO 0 secret");
        a.WriteLine("ECHO after");
        seen.push_back(a.ReadLine().value_or("-"));
        a.WriteLine("LOG 3 hub information");
        a.WriteLine("LOG 1 hub warning");
        a.WriteLine("LOG 0 hub error");
        TTestClient b("127.0.0.1", port);
        b.WriteLine("CLOSE");
        seen.push_back(b.WaitClosed() ? "b closed" : "b open");
        a.WriteLine("QUIT");
        seen.push_back(a.WaitClosed() ? "a closed" : "a open");
    });
    EXPECT_EQ(code, 0);
    EXPECT_THAT(seen, ElementsAre("CLIENTID 2", "after", "b closed", "a closed"));

    const std::string init = Init(defaultBase_, 0, 44);
    const std::string out = output_.str();
    EXPECT_THAT(out, HasSubstr("Host: 127.0.0.1\nIP: 127.0.0.1\nPort: " + std::to_string(port) + "\n"));
    EXPECT_THAT(out, HasSubstr("fakehub: " + init + "\n"));
    EXPECT_THAT(out, HasSubstr("Client connected: 127.0.0.1 as ID 2\n"));
    EXPECT_THAT(out, HasSubstr("hub warning\n"));
    EXPECT_THAT(out, HasSubstr("hub error\n"));
    EXPECT_THAT(out, Not(HasSubstr("hub information")));
    EXPECT_THAT(out, Not(HasSubstr("secret")));
    EXPECT_THAT(out, HasSubstr("Client disconnected: 127.0.0.1 as ID 4\n"));
    EXPECT_EQ(Lines(out).back(), "Server stopped.");

    EXPECT_TRUE(hub_.Has("REQUEST 0 " + init + " 0"));
    // One copy, as the two iterators compared below must come from the same vector. A missing
    // "CLIENT 2 0 null" gives end(), which is not before "DONE", so the test fails then too; a
    // missing "DONE" is caught by the count.
    const std::vector<std::string> events = hub_.Events();
    const auto done = std::find(events.begin(), events.end(), "DONE");
    const auto gone = std::find(events.begin(), events.end(), "CLIENT 2 0 null");
    EXPECT_TRUE(gone < done);
    EXPECT_EQ(std::count(events.begin(), events.end(), "DONE"), 1);
}

TEST_F(CommandServerRunTest, ListenRequestRestartsOnTheNewPortWithTheSameStartUpCommand) {
    const int port = UseFakeHub();
    const int newPort = ReservePort();
    auto app = Make({"-t2"});
    std::mutex mutex;
    std::condition_variable answered;
    bool firstClosed = false;
    std::optional<std::string> reply;
    // Called once for each start, on separate threads: the first script asks for the new port and
    // then waits until the second has set `reply`; the second ends the run with QUIT. The mutex
    // guards the values handed between them.
    const int code = RunWithScript(*app, [&](int start) {
        if (start == 1) {
            TTestClient a("127.0.0.1", port);
            a.WriteLine("LISTEN " + std::to_string(newPort));
            const bool closed = a.WaitClosed();
            std::unique_lock lock(mutex);
            firstClosed = closed;
            // The server must stay up until the second client has had its answer.
            answered.wait_for(lock, kBound, [&] { return reply.has_value(); });
            return;
        }
        TTestClient b("127.0.0.1", newPort);
        b.WriteLine("?CLIENTID");
        const std::string line = b.ReadLine().value_or("-");
        {
            std::lock_guard lock(mutex);
            reply = line;
        }
        answered.notify_all();
        b.WriteLine("QUIT");
        b.WaitClosed();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(firstClosed);
    EXPECT_EQ(reply, "CLIENTID 5"); // the counter goes on: listener 4, client 5
    EXPECT_THAT(output_.str(), HasSubstr("Stopping server...\n"));
    EXPECT_THAT(output_.str(), HasSubstr("Port: " + std::to_string(newPort) + "\n"));
    const std::string init = "REQUEST 0 " + Init(defaultBase_, 1, 2) + " 0";
    // The first stop comes from the server, so it sends TERMINATE; the second follows the hub's
    // own end, and no further TERMINATE is expected.
    EXPECT_THAT(hub_.EventsStartingWith("REQUEST 0 "), ElementsAre(init, "REQUEST 0 TERMINATE; 0", init));
    EXPECT_EQ(app->Server().GetPort(), newPort);
}

// A signal tells the hub at once that the server is stopping, not through the main thread's queue, where a
// client's departure may come first: from the signal on, a departure changes no game.
TEST_F(CommandServerRunTest, ASignalTellsTheHubAtOnceThatTheServerIsStopping) {
    const int port = UseFakeHub();
    auto app = Make({"--no-auth"});
    bool toldWhileTheMainThreadWasBusy = false;
    const int code = RunWithScript(*app, [&](int) {
        TTestClient a("127.0.0.1", port);
        a.WriteLine("?CLIENTID");
        // Waiting for the answer makes sure the client is connected and served before the main
        // thread is held.
        a.ReadLine();
        TMainThreadHold hold;
        hold.Hold(app->Server());
        app->SignalHandler(SIGTERM); // as the signal thread does
        // Both facts are read before Release: STOPPING has arrived though the queue stands still,
        // and TERMINATE, which needs the main thread, has not.
        toldWhileTheMainThreadWasBusy = hub_.Has("STOPPING") && !hub_.Has("REQUEST 0 TERMINATE; 0");
        hold.Release();
        a.WaitClosed();
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(toldWhileTheMainThreadWasBusy);
    EXPECT_TRUE(hub_.Has("REQUEST 0 TERMINATE; 0")) << "the stop itself goes on as before";
}

// The data folder is looked at again about once a minute by the main loop's clock, which these tests move.
class DataFolderCheckTest : public CommandServerRunTest {
protected:
    std::unique_ptr<TCommandServerCLI> MakeWithClock(std::vector<std::string> arguments) {
        auto app = Make(std::move(arguments));
        // ahead_ is added to the real clock, so time still advances by itself between jumps. It is
        // atomic because a script moves it while the main loop reads it.
        app->SetClock(
            [this] { return std::chrono::steady_clock::now() + std::chrono::seconds(ahead_.load()); });
        return app;
    }

    // Whether a lock on the folder at `path`, taken by whoever opens it now, would be refused.
    static bool LockedByOther(const std::string& path) {
        // flock locks belong to the open file, not to the process, so a fresh open conflicts with
        // the server's lock even though both are in this process. EWOULDBLOCK tells a held lock
        // from other errors, and if the lock is granted, close drops it at once. A folder that
        // cannot be opened counts as not locked.
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return refused;
    }

    std::string LockPath() const { return defaultBase_ + "/tesselsrv.lock"; }

    // From the script's thread: the main thread looks at its data folder now, as its clock would have it.
    static void CheckNow(TCommandServerCLI& app) {
        std::mutex mutex;
        std::condition_variable changed;
        bool checked = false;
        TTesselSrvDaemon::TServerEvent check;
        check.Handler = [&](TTesselSrvDaemon::TServerEvent&) {
            app.CheckDataFolder();
            std::lock_guard lock(mutex);
            checked = true;
            // Notified with the mutex still held: the waiter owns `changed` on its stack and must
            // not return and destroy it while notify_all is running.
            changed.notify_all();
        };
        app.Server().QueueEvent(std::move(check));
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kBound, [&] { return checked; }));
    }

    std::atomic<int64_t> ahead_{0};
};

// The lock file only names the holder: whatever becomes of it, the server keeps the folder, and serves on.
TEST_F(DataFolderCheckTest, WhateverBecomesOfTheLockFileTheServerKeepsItsFolder) {
    const std::string elsewhere = root_.Path() + "/elsewhere";
    const struct {
        const char* Name;
        std::function<int()> Change; // a descriptor the test closes at the end, or -1
    } cases[] = {
        {"removed",
         [&] {
             std::filesystem::remove(LockPath());
             return -1;
         }},
        {"a folder in its place",
         [&] {
             std::filesystem::remove(LockPath());
             std::filesystem::create_directory(LockPath());
             return -1;
         }},
        {"a symbolic link in its place",
         [&] {
             std::filesystem::remove(LockPath());
             std::filesystem::create_symlink(elsewhere, LockPath());
             return -1;
         }},
        {"a new file another process locks",
         [&] {
             std::filesystem::remove(LockPath());
             // Stands for another process: a lock through a separate open counts as another
             // holder. The descriptor is returned because closing it would release the lock.
             const int other = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
             EXPECT_EQ(write(other, "4242\n", 5), 5);
             return other;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(defaultBase_);
        const int port = UseFakeHub();
        auto app = MakeWithClock({"--no-auth"});
        int other = -1;
        bool held = false;
        const int code = RunWithScript(*app, [&](int) {
            other = c.Change();
            // One second more than the minute. It is added, not set, because ahead_ lives on
            // through the cases: 61, 122, 183, 244.
            ahead_ += 61;
            CheckNow(*app);
            held = LockedByOther(defaultBase_);
            TTestClient a("127.0.0.1", port);
            a.WriteLine("QUIT");
            a.WaitClosed();
        });
        if (other >= 0) close(other);
        EXPECT_EQ(code, 0) << output_.str();
        EXPECT_TRUE(held) << "a second server would be refused";
        EXPECT_THAT(output_.str(), Not(HasSubstr("this server stops")));
        output_.str("");
    }
}

// The game files are opened by the folder's name: a server whose folder went, or has another in its place,
// would write the games where it holds nothing. It stops as on a signal, the hub told first, and says why.
// An idle server looks too: no event wakes it here.
TEST_F(DataFolderCheckTest, AnIdleServerWhoseFolderWasRemovedOrReplacedStops) {
    const std::string moved = root_.Path() + "/moved";
    const struct {
        const char* Name;
        std::function<void()> Change;
    } cases[] = {
        {"moved away", [&] { std::filesystem::rename(defaultBase_, moved); }},
        {"another folder in its place",
         [&] {
             std::filesystem::rename(defaultBase_, moved);
             std::filesystem::create_directory(defaultBase_);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(defaultBase_);
        // The rename in Change needs a free target: a folder with files in it, left at `moved` by
        // the first case, would make it fail.
        std::filesystem::remove_all(moved);
        UseFakeHub();
        auto app = MakeWithClock({"--no-auth"});
        // hub_ records for the whole test, so the events of this case are those from here on;
        // otherwise the first case's STOPPING would satisfy the second.
        const size_t before = hub_.Events().size();
        const int code = RunWithScript(*app, [&](int) {
            c.Change();
            // Nothing is queued here, in contrast to CheckNow: only the main loop's own look at
            // the clock can end the run.
            ahead_ += 61;
        });
        EXPECT_EQ(code, 1) << output_.str();
        EXPECT_THAT(output_.str(), HasSubstr("The data folder " + defaultBase_ +
                                             " was removed or replaced while this server ran: this server "
                                             "stops\n"));
        const std::vector<std::string> all = hub_.Events();
        const std::vector<std::string> events(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        const auto told = std::find(events.begin(), events.end(), "STOPPING");
        const auto terminate = std::find(events.begin(), events.end(), "REQUEST 0 TERMINATE; 0");
        // A missing STOPPING gives end(), which is before nothing, so this fails; a missing
        // TERMINATE would pass here and is caught by the next line.
        EXPECT_TRUE(told < terminate) << "the hub knows the server stops before it saves";
        EXPECT_NE(terminate, events.end());
        EXPECT_EQ(Lines(output_.str()).back(), "Server stopped.");
        output_.str("");
    }
}

// A text of the hub goes to its client from the hub's thread: it does not wait for the main thread,
// which may be busy with other clients' lines.
TEST_F(CommandServerRunTest, HubTextsLeaveWhileTheMainThreadIsBusy) {
    const int port = UseFakeHub();
    auto app = Make({"--no-auth"});
    std::optional<std::string> idLine;
    std::optional<std::string> text;
    const int code = RunWithScript(*app, [&](int) {
        TTestClient a("127.0.0.1", port);
        a.WriteLine("?CLIENTID");
        idLine = a.ReadLine();
        TMainThreadHold hold;
        hold.Hold(app->Server());
        const std::string line = "from the hub";
        // The client's ID, the text's address and its length, here 12. The ID is fixed at 2, so
        // the check of idLine below confirms that the client really got it.
        const intptr_t args[3] = {2, reinterpret_cast<intptr_t>(line.c_str()),
                                  static_cast<intptr_t>(line.size())};
        HostSendCallback(3, args);
        text = a.ReadLine(5s);
        hold.Release();
        a.WriteLine("QUIT");
        a.WaitClosed();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(idLine, "CLIENTID 2");
    EXPECT_EQ(text, "from the hub");
}

} // namespace
} // namespace tolvane
