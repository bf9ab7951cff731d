// Whatever a client sends, the processor answers and stays usable, and what it then saves loads again:
// every keyword of the processor with random parameters, from a fixed seed, in a game that is running.

#include "ProcessorFixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tolvane::testing {
namespace {

// The keywords the processor lists in its help, two-word ones ("SID ?STATUS") as one entry.
std::vector<std::string> HelpEntries(const std::string& reply) {
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    for (char c : reply.substr(reply.find(' ') + 1)) {
        if (c == '"') {
            quoted = !quoted;
        } else if ((c == ' ' || c == ';') && !quoted) {
            if (!current.empty()) entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return entries;
}

class RandomCommandsTest : public ProcessorTest {};

TEST_F(RandomCommandsTest, AnyCommandIsAnsweredAndTheGameStillSavesAndLoads) {
    std::vector<std::string> keywords = HelpEntries(Run("HELP"));
    ASSERT_GT(keywords.size(), 50u);
    // These hold the worker, end the processor or close the client: they are tested on their own.
    std::erase_if(keywords, [](const std::string& k) {
        return k == "SLEEP" || k == "TERMINATE" || k == "CLOSE" || k == "INIT";
    });
    // Numbers at and past the limits, non-numbers, words the commands know, tile ids and town numbers of the
    // test map.
    std::vector<std::string> values = {
        "0",       "1",     "2",    "3",        "-1",   "4294967295", "2147483648", "-2147483649", "1.5",
        "NaN",     "+Inf",  "-Inf", "abc",      "\"\"", "\"a b\"",    "\\AAAA",     "TRUE",        "FALSE",
        "OWN",     "CLEAR", "TO",   "OVERRIDE", "1;2",  "#FF0000",    "$FF",        "0x10",        "1e308",
        "SPECIAL", "11",    "23",   "45",       "101",  "102",        "105",        "204",         "301",
        "303",     "401",   "ALL",  "TUNNEL",   "Ann",  "Testland"};
    values.push_back(std::string(300, 'x'));
    // The game the commands act on; when they remove it or leave it, the next repair starts another.
    std::string sid;
    std::vector<std::string> players;
    const auto repair = [&] {
        if (!sid.empty() && Run("SID " + sid + " ?STATUS").find("No session") == std::string::npos) {
            Run("SID " + sid + " PLAYERID " + players[0] + " CONNECT;SID " + sid + " PLAYERID " + players[1] +
                " CONNECT;SID " + sid + " PLAYERID " + players[1] + " AI 1;SID " + sid + " START");
            return;
        }
        const std::string reply =
            Run("addsession NAME Random MAP 7 ADDPLAYER Ann CONNECT ADDPLAYER Ben CONNECT");
        // SID n;NOTICE …;SID n PLAYERS a b;…
        const size_t listed = reply.find(" PLAYERS ");
        ASSERT_NE(listed, std::string::npos) << reply;
        sid = reply.substr(4, reply.find(';') - 4);
        std::istringstream ids(reply.substr(listed + 9));
        players.assign(2, {});
        ids >> players[0] >> players[1];
        players[1] = players[1].substr(0, players[1].find(';'));
        Run("SID " + sid + " START;SID " + sid + " PLAYERID " + players[1] + " AI 1");
    };

    std::mt19937 random(20261214);
    const auto pick = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    std::set<std::string> answered;
    int started = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i % 20 == 0) {
            ASSERT_NO_FATAL_FAILURE(repair());
            if (Run("SID " + sid + " ?RUNNING").find("RUNNING 1") != std::string::npos) ++started;
        }
        const std::vector<std::string> sessions = {sid, sid, "0", "999"};
        const std::vector<std::string> someone = {players[0], players[1], players[1], "0", "99"};
        std::string command = pick(keywords);
        if (command.rfind("SID PLAYERID ", 0) == 0)
            command = "SID " + pick(sessions) + " PLAYERID " + pick(someone) + command.substr(12);
        else if (command.rfind("SID ", 0) == 0)
            command = "SID " + pick(sessions) + command.substr(3);
        else if (command == "PLAYERID")
            command = "SID " + sid + " PLAYERID " + pick(someone);
        const int count = std::uniform_int_distribution<int>(0, 5)(random);
        for (int p = 0; p < count; ++p)
            command += " " + pick(values);
        // The computer player keeps the game moving, so that commands meet every stage.
        if (i % 3 == 0) command += ";SID " + sid + " PLAYERID " + players[1] + " GO";
        // An empty answer is allowed (PLAYERID 0 names nobody; the hub answers NOP).
        if (!Run(command).empty()) answered.insert(command.substr(0, command.find(' ')));
    }
    EXPECT_GT(started, 50) << "the commands met a running game";
    EXPECT_EQ(Run("ECHO still here"), "ECHO still here;");
    EXPECT_GT(answered.size(), 5u);

    // What the commands left behind is saved and loads again as the same sessions.
    ASSERT_TRUE(server_->SaveGame()) << (server_->Logs.empty() ? "" : server_->Logs.back());
    const std::vector<TSessionID> saved = server_->GetSessionIDs().TakeRest();
    TTestServer loader(DefaultMapFile(), nullptr, [this] { return now_; });
    loader.Initialize(folder_.Path());
    EXPECT_EQ(loader.GetSessionIDs().TakeRest(), saved);
    for (const std::string& log : loader.Logs)
        ADD_FAILURE() << "loading logged: " << log;
}

} // namespace
} // namespace tolvane::testing
