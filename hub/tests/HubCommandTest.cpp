/*
 * Drives the hub's text commands through a host that records replies, log entries and requests to
 * listen, close or terminate. A test sends lines as a numbered client or as client 0, the host
 * itself, and compares what comes back. Effects that no reply shows are read elsewhere: from the
 * start line the test processor received, from its counters and from the users database.
 * StartServer decides the rights: after it client 1 is a client like the others, while without it
 * client 1 plays locally and may do more. Work runs on the hub's workers, so a test waits for a
 * text or a condition before it checks a callback's effect.
 */
#include "HubHost.h"
#include "ScriptedClient.h"
#include "base/Format.h"
#include "hub/Limits.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>

namespace tolvane::testing {
namespace {

using Texts = std::vector<std::string>;

class HubCommandTest : public HubTest {
protected:
    // The BASEDIR the hub hands to a processor's start line: its data folder.
    std::string BaseDirGivenTo(TClientID clientID) {
        // The processor has to be in use before its last start line can be read.
        Use(clientID, "testcp");
        const std::string line = TTestProcessor::Get("testcp").LastInit();
        const std::string marker = "|BASEDIR|";
        const size_t start = line.find(marker);
        // A missing option gives an empty string, which fails the caller's comparison instead of
        // cutting at a bogus offset.
        if (start == std::string::npos) return {};
        // The value ends at the next bar: "|BASEDIR|/d/HUBCP|CALLBACK|" gives "/d/HUBCP". With no
        // further bar the count becomes huge and substr stops at the end of the line.
        const size_t end = line.find('|', start + marker.size());
        return line.substr(start + marker.size(), end - start - marker.size());
    }

    // The address recorded with the pending login of a user (the hub's start line put the users database
    // into dataHome_).
    std::string PendingAddress(const std::string& user) const {
        // Read-only, because the hub works on the same file.
        SQLite::Database db(dataHome_ + "/hubcp.db", SQLite::OPEN_READONLY);
        // A null address and a missing row come back as different texts, so a failed comparison
        // tells which of them happened.
        SQLite::Statement query(db, "SELECT coalesce(ip, '<null>') FROM user WHERE username = ?");
        query.bind(1, user);
        return query.executeStep() ? query.getColumn(0).getString() : "<no row>";
    }
};

TEST_F(HubCommandTest, SetStoresAndListsProcessorSettings) {
    StartServer(1, false);
    Connect(7);
    // The words are read in threes: processor, name, value. The last three start with an empty
    // processor name and are dropped. The reply lists TESTCP first although it was set second,
    // with names in upper case and values as given.
    EXPECT_EQ(Ask(7, "SET tolvanecp Level 3 testcp name \"a b\" \"\" ignored x"),
              Texts{"SET TESTCP NAME \"a b\" TOLVANECP LEVEL 3;"});
    // Names match without regard to case, so this replaces the 3 instead of adding a second LEVEL.
    EXPECT_EQ(Ask(7, "SET TolvaneCP LEVEL 4"), Texts{"SET TESTCP NAME \"a b\" TOLVANECP LEVEL 4;"});
    EXPECT_EQ(Ask(7, "SET"), Texts{"SET TESTCP NAME \"a b\" TOLVANECP LEVEL 4;"})
        << "the address is never listed";
}

// A connection holds at most kMaxClientSettings settings of at most kMaxClientSettingBytes each: a SET past
// either is refused whole with the ERROR that names the cap and a log line, and one that only changes a
// setting it holds still passes at the cap.
TEST_F(HubCommandTest, SetHoldsABoundedNumberOfBoundedSettings) {
    StartServer(1, false);
    Connect(7);
    const auto setting = [](size_t i) { return "testcp k" + std::to_string(i) + " v"; };
    std::string line = "SET";
    // Stops one short of the cap: k0 to k(kMaxClientSettings - 2) are stored, which leaves one
    // free place.
    for (size_t i = 0; i + 1 < kMaxClientSettings; ++i)
        line += " " + setting(i);
    const std::string first = Ask(7, line).at(0);
    ASSERT_EQ(first.rfind("SET TESTCP K0 v", 0), 0u) << first.substr(0, 200);
    const std::string countRefusal =
        Format("ERROR SET \"At most %0:d settings on one connection (kMaxClientSettings).\";",
               {static_cast<int64_t>(kMaxClientSettings)});
    // The first of the two would still fit. Because the command is refused whole, it is not stored
    // either, and the next SET finds the last place free.
    EXPECT_EQ(Ask(7, "SET " + setting(kMaxClientSettings - 1) + " " + setting(kMaxClientSettings)),
              Texts{countRefusal})
        << "one past the cap in one command";
    const std::string atCountCap = Ask(7, "SET " + setting(kMaxClientSettings - 1)).at(0);
    EXPECT_NE(atCountCap.find("K" + std::to_string(kMaxClientSettings - 1) + " v"), std::string::npos);
    EXPECT_EQ(Ask(7, "SET " + setting(kMaxClientSettings)), Texts{countRefusal});
    // Replacing k0 leaves the count as it was, so the cap does not apply.
    EXPECT_EQ(Ask(7, "SET testcp k0 changed").at(0).rfind("SET TESTCP K0 changed", 0), 0u)
        << "a held setting changes at the cap";

    // A second connection starts without settings, so the size cap is met here before the count
    // cap can be.
    Connect(8);
    // "testcp" and "key" with the value: 9 bytes besides it.
    const std::string atCap(kMaxClientSettingBytes - 9, 'x');
    EXPECT_EQ(Ask(8, "SET testcp key " + atCap), Texts{"SET TESTCP KEY " + atCap + ";"});
    EXPECT_EQ(Ask(8, "SET testcp key " + atCap + "x"),
              Texts{Format("ERROR SET \"A setting has at most %0:d bytes (kMaxClientSettingBytes).\";",
                           {static_cast<int64_t>(kMaxClientSettingBytes)})});
    EXPECT_EQ(Ask(8, "SET"), Texts{"SET TESTCP KEY " + atCap + ";"}) << "the refused SET stored nothing";

    // Three commands were refused, two for the count and one for the size. The second count
    // refusal comes from the same address and adds no log line, hence two.
    size_t logged = 0;
    for (const auto& [text, level] : host_.Logs())
        if (text.find("(kMaxClientSettings)") != std::string::npos ||
            text.find("(kMaxClientSettingBytes)") != std::string::npos)
            ++logged;
    EXPECT_EQ(logged, 2u) << "the first refusal of each cap from the address";
}

TEST_F(HubCommandTest, RegisteringAClientAgainKeepsItsRecord) {
    Connect(7);
    EXPECT_EQ(Ask(7, "SET testcp level 2"), Texts{"SET TESTCP LEVEL 2;"});
    // The second registration of the same id must not start an empty record.
    Connect(7);
    EXPECT_EQ(Ask(7, "SET"), Texts{"SET TESTCP LEVEL 2;"});
}

TEST_F(HubCommandTest, RegisteringAClientAgainOnlyReplacesItsAddress) {
    StartServer(1, false);
    Connect(7);
    EXPECT_EQ(Ask(7, "SET testcp level 2"), Texts{"SET TESTCP LEVEL 2;"});
    // Calls the export directly to give an address other than the one Connect uses, 127.0.0.1.
    ASSERT_EQ(Hub().RegisterClient(7, -1, "10.0.0.9"), 0);
    TScriptedClient client;
    // A login query stores the client's address with the pending user, which makes the address
    // visible to the test.
    ASSERT_EQ(Ask(7, client.AuthQueryLine("ivy")).size(), 1u);
    EXPECT_EQ(PendingAddress("ivy"), "10.0.0.9");
    EXPECT_EQ(Ask(7, "SET"), Texts{"SET TESTCP LEVEL 2;"});
}

// The record of a client that has gone stays, with its address, until the client's CLOSE has run, which
// waits for the request of the client still running: what runs meanwhile never records a key without the
// address it came from.
TEST_F(HubCommandTest, ADisconnectionKeepsTheRecordWithItsAddressUntilItsClose) {
    const TTestProcessor& testcp = TTestProcessor::Get("testcp");
    // Two workers: HOLD occupies one, and the other has to answer the login query meanwhile.
    StartServer(2, false);
    Connect(7);
    Use(7, "testcp");
    // Sent without waiting for a reply, since the request stays in the processor until Release.
    Send(7, "HOLD");
    // The test processor's counters are reported by no callback: they are polled.
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + TRecordingHost::kTimeout;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Asks once more after the loop, so a condition that came true right at the deadline still
        // counts.
        return condition();
    };
    // The disconnection must find the request already running. Without this wait it could be
    // handled before HOLD reached the processor.
    ASSERT_TRUE(eventually([&] { return testcp.Held() == 1; }));

    Disconnect(7);
    TScriptedClient client;
    ASSERT_EQ(Ask(7, client.AuthQueryLine("ivy")).size(), 1u) << "the record is still there";
    EXPECT_EQ(PendingAddress("ivy"), "127.0.0.1");
    // The close is still queued behind the held request, so the processor has not heard of it.
    EXPECT_EQ(testcp.Closes(), 0);

    // Ends the held request, which lets the waiting close run.
    testcp.Release();
    ASSERT_TRUE(eventually([&] { return testcp.Closes() == 1; }));
    // The processors hear of the close before the hub drops the record: the record goes a moment later.
    EXPECT_TRUE(eventually([&] { return Ask(0, "SENDTO 7 x") == Texts{"SENDTO;"}; })) << "the record is gone";
}

TEST_F(HubCommandTest, TheHostHasNoClientRecord) {
    // Registering id 0 reports success but makes no record, so the SET below has nowhere to store
    // its setting and lists nothing.
    ASSERT_EQ(Hub().RegisterClient(0, -1, "host"), 0);
    EXPECT_EQ(Ask(0, "SET testcp level 2"), Texts{"SET;"});
}

TEST_F(HubCommandTest, ClientsCannotSetTheTrustedStartOptions) {
    StartServer(1, false);
    Connect(7);
    // Eight settings are sent and LEVEL alone is kept. The mixed spellings cp, basedir and
    // Callback show that the refused names are matched without regard to case.
    EXPECT_EQ(
        Ask(7, "SET testcp CP \"\" testcp cp \"\" testcp THREADS 9 testcp DATADIR /tmp testcp REQUIREAUTH 0 "
               "testcp basedir /tmp testcp Callback 0 testcp LEVEL 2"),
        Texts{"SET TESTCP LEVEL 2;"});
    Use(7, "testcp");
    const std::string line = TTestProcessor::Get("testcp").LastInit();
    EXPECT_EQ(line.substr(0, line.find("|BASEDIR|")), "|INIT|CP|testcp");
    EXPECT_NE(line.find("|CALLBACK|"), std::string::npos);
    // Skips the 10 characters of "|CALLBACK|" and a value of two characters per pointer byte, 16
    // with 8-byte pointers. What remains must be exactly the client's own setting.
    EXPECT_EQ(line.substr(line.find("|CALLBACK|") + 10 + 2 * sizeof(void*)), "|LEVEL|2") << line;
    EXPECT_EQ(line.find("DATADIR"), std::string::npos) << line;
    EXPECT_EQ(line.find("THREADS"), std::string::npos) << line;
}

TEST_F(HubCommandTest, TheLocalPlayerGivesTheProcessorItsDataFolder) {
    // No start line: the program that loaded the hub plays locally as client 1.
    Connect(1);
    Connect(2);
    // The same command from clients 1 and 2 gives different results: the local player's DATADIR is
    // stored, the other's is dropped.
    EXPECT_EQ(Ask(1, "SET testcp DATADIR /tmp/x"), Texts{"SET TESTCP DATADIR /tmp/x;"});
    EXPECT_EQ(Ask(2, "SET testcp DATADIR /tmp/x"), Texts{"SET;"});
    Use(1, "testcp");
    const std::string line = TTestProcessor::Get("testcp").LastInit();
    EXPECT_EQ(line.substr(line.find("|CALLBACK|") + 10 + 2 * sizeof(void*)), "|DATADIR|/tmp/x") << line;
}

TEST_F(HubCommandTest, SendToFromTheHostReachesRegisteredClients) {
    for (TClientID id : {3, 5})
        Connect(id);
    // A recipient named twice is served twice, and 9, which is not registered, is missing from the
    // reply. The first word that is no recipient starts the text.
    EXPECT_EQ(Ask(0, "SENDTO 3 3 5 9 hello \"big world\""), Texts{"SENDTO 3 3 5;"});
    EXPECT_EQ(host_.WaitTexts(3, 2), (Texts{"FROM 0 hello \"big world\";", "FROM 0 hello \"big world\";"}));
    EXPECT_EQ(host_.WaitTexts(5, 1), Texts{"FROM 0 hello \"big world\";"});
    EXPECT_EQ(Ask(0, "SENDTO 0 3 hello"), Texts{"SENDTO;"}) << "0 is not a recipient but the first word";
    EXPECT_EQ(Ask(0, "SENDTO 3 5"), Texts{"NOP;"}) << "no text, no delivery";
    // Still the two texts from the first command, so neither of the later ones delivered anything.
    EXPECT_EQ(host_.Texts(3).size(), 2u);
}

TEST_F(HubCommandTest, ClientsCannotSendToOtherClients) {
    StartServer(1, false);
    for (TClientID id : {3, 7})
        Connect(id);
    EXPECT_EQ(Ask(7, "SENDTO 3 SID 1 ROLL 6"), Texts{"ERROR \"Command not allowed from client.\";"});
    // Gives client 3 one text of its own, so the count below can show that nothing from client 7
    // came before it.
    EXPECT_EQ(Ask(3, "?CLIENTID"), Texts{"CLIENTID 3;"});
    EXPECT_EQ(host_.Texts(3).size(), 1u);
}

TEST_F(HubCommandTest, ListenAndTerminateSteerTheHostOnlyFromTheHost) {
    StartServer(1, false);
    // With a start line even client 1 is refused LISTEN and TERMINATE.
    Connect(1);
    Use(1, "testcp");
    // Both commands travel in one line but are refused in separate texts, so two are awaited.
    EXPECT_EQ(Ask(1, "LISTEN 1234;TERMINATE", 2), (Texts{"ERROR \"Command not allowed from client.\";",
                                                         "ERROR \"Command not allowed from client.\";"}));
    EXPECT_TRUE(host_.Listens().empty());
    EXPECT_EQ(host_.Terminated(), 0);

    // The effect is a callback to the host and not a text, so the test waits on the recorded
    // ports.
    Send(0, "LISTEN 7778");
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Listens().size() == 1; }));
    EXPECT_EQ(host_.Listens(), std::vector<int32_t>{7778});

    Send(0, "TERMINATE");
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Terminated() == 1; }));
    EXPECT_EQ(TTestProcessor::Get("testcp").Terminates(), 1) << "every loaded processor sees TERMINATE";
    // If TERMINATE had been answered, that answer would come back here in place of the SET reply.
    EXPECT_EQ(Ask(0, "SET"), Texts{"SET;"}) << "TERMINATE itself is not answered";
}

TEST_F(HubCommandTest, TheLocalPlayerMayTerminate) {
    Connect(1);
    // No start line was given, so client 1 is the local player and its TERMINATE reaches the host.
    Send(1, "TERMINATE");
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Terminated() == 1; }));
}

TEST_F(HubCommandTest, ExitAndCloseAskTheHostToCloseWithoutAReply) {
    Connect(4);
    Connect(5);
    Send(4, "EXIT");
    Send(5, "close");
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Closed().size() == 2; }));
    EXPECT_EQ(host_.Closed(), (std::vector<TClientID>{4, 5}));
    EXPECT_EQ(Ask(4, "?CLIENTID"), Texts{"CLIENTID 4;"}) << "the record stays until the host reports the end";
    // The one text is the answer to ?CLIENTID, so EXIT itself produced none.
    EXPECT_EQ(host_.Texts(4), Texts{"CLIENTID 4;"});
    EXPECT_TRUE(host_.Texts(5).empty());
}

TEST_F(HubCommandTest, ADisconnectionTellsTheProcessorsAndDropsTheRecord) {
    for (TClientID id : {1, 2})
        Connect(id);
    Use(1, "testcp");
    Use(2, "testcp");
    Disconnect(1);
    // The departure reaches client 2 as a text from client 1, sent through the processor.
    EXPECT_EQ(host_.WaitTexts(2, 3).back(), "FROM 1 LEFT 1;");
    EXPECT_EQ(TTestProcessor::Get("testcp").Closes(), 1);
    // Client 1 is no longer a recipient, so the reply names 2 alone.
    EXPECT_EQ(Ask(0, "SENDTO 1 2 x"), Texts{"SENDTO 2;"});
}

TEST_F(HubCommandTest, TheLoginGateRefusesClientsButNotTheHubsOwnRequests) {
    StartServer(1, false);
    for (TClientID id : {1, 2, 3})
        Connect(id);
    // Both clients take up the processor before the gate is switched on, because afterwards their
    // commands would be refused.
    Use(1, "testcp");
    Use(2, "testcp");
    EXPECT_EQ(Ask(0, "INIT CP \"\" REQUIREAUTH 1"), Texts{"INIT \"\";OK;"});

    // Two commands in one line give a single text here: one refusal, then NOP.
    EXPECT_EQ(Ask(3, "?CLIENTID;?WORKERS"), Texts{"ERROR \"Not authenticated.\";NOP;"});
    // The refusal first, then the close request, so that the host can still deliver it.
    EXPECT_TRUE(host_.WaitUntil([&] { return !host_.Closed().empty(); }));
    EXPECT_EQ(host_.Closed(), std::vector<TClientID>{3});
    const auto logs = host_.Logs();
    // Exactly one entry must exist before logs[0] is read.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].second, 5);
    EXPECT_NE(logs[0].first.find("] Not authenticated: client id 3; client exists = True; command id "),
              std::string::npos)
        << logs[0].first;
    EXPECT_EQ(Ask(3, "FOO"), Texts{"ERROR \"Not authenticated.\";"}) << "forwarding is gated too";
    EXPECT_EQ(Ask(0, "?WORKERS"), Texts{"WORKERS 1 \"This command is currently unsupported.\";"});

    // The departed player's processors still tell the others.
    Disconnect(1);
    // Client 1 never logged in, yet the notice of its departure passes the gate, because the
    // request behind it is the hub's own.
    EXPECT_EQ(host_.WaitTexts(2, 3).back(), "FROM 1 LEFT 1;");
}

TEST_F(HubCommandTest, TheDefaultDataFolderIsPrivateToTheUser) {
    Connect(1);
    const std::string folder = dataHome_ + "/HUBCP";
    EXPECT_EQ(BaseDirGivenTo(1), folder);
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits. 0700 leaves the folder to its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(HubCommandTest, ADefaultDataFolderThatCannotBeMadeIsAnError) {
    Connect(1);
    const std::string folder = dataHome_ + "/HUBCP";
    // A plain file stands where the parent folder should be, so making HUBCP below it fails with
    // "Not a directory".
    std::ofstream(dataHome_ + "/file") << "not a folder";
    setenv("XDG_DATA_HOME", (dataHome_ + "/file").c_str(), 1);
    // An empty DATADIR asks for the default folder.
    EXPECT_EQ(Ask(0, "INIT CP \"\" DATADIR \"\""), Texts{"INIT \"\";OK;"});
    const auto logs = host_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].second, kErrorLogLevel);
    // The comparison starts after the first "] ", which leaves out the varying prefix of the log
    // line.
    EXPECT_EQ(logs[0].first.substr(logs[0].first.find("] ") + 2),
              "Default data folder not available: Unable to create directory \"" + dataHome_ +
                  "/file/HUBCP\": Not a directory");
    EXPECT_EQ(BaseDirGivenTo(1), folder) << "the former folder stays";
}

TEST_F(HubCommandTest, StartLineFoldersExpandTheEnvironment) {
    std::filesystem::create_directory(dataHome_ + "/sub");
    setenv("HUBTEST_ROOT", dataHome_.c_str(), 1);
    setenv("HUBTEST_ROOTDIR", "/nonexistent", 1);
    Connect(1);
    // A folder that does not exist leaves the data folder as it is.
    EXPECT_EQ(Ask(0, "INIT CP \"\" DATADIR $HUBTEST_ROOTDIR"), Texts{"INIT \"\";OK;"});
    // The percent form finds HUBTEST_ROOT although it is written in lower case here.
    EXPECT_EQ(Ask(0, "INIT CP \"\" DATADIR %hubtest_root%/sub"), Texts{"INIT \"\";OK;"});
    EXPECT_EQ(BaseDirGivenTo(1), dataHome_ + "/sub");
}

TEST_F(HubCommandTest, LongerNamesGoFirstInDollarReferences) {
    std::filesystem::create_directory(dataHome_ + "/sub");
    // If the shorter name were replaced first, "$HUBTEST_ROOTDIR/sub" would become
    // "/nonexistentDIR/sub", and the data folder would stay the default one.
    setenv("HUBTEST_ROOT", "/nonexistent", 1);
    setenv("HUBTEST_ROOTDIR", dataHome_.c_str(), 1);
    Connect(1);
    EXPECT_EQ(Ask(0, "INIT CP \"\" DATADIR $HUBTEST_ROOTDIR/sub"), Texts{"INIT \"\";OK;"});
    EXPECT_EQ(BaseDirGivenTo(1), dataHome_ + "/sub");
}

TEST_F(HubCommandTest, OptionsBeforeCpAreNotTheHubs) {
    // The folder exists, so the default seen below comes from the option's place before CP and not
    // from a missing folder.
    std::filesystem::create_directory(dataHome_ + "/sub");
    Connect(1);
    EXPECT_EQ(Ask(0, "INIT DATADIR \"" + dataHome_ + "/sub\" CP \"\""), Texts{"INIT \"\";OK;"});
    EXPECT_EQ(BaseDirGivenTo(1), dataHome_ + "/HUBCP");
}

} // namespace
} // namespace tolvane::testing
