// The game command processor: creating, listing, configuring, starting and removing sessions, the session
// status report, saving and sleeping.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <chrono>
#include <cmath>

namespace tolvane {

namespace {

// Session dates go out in UTC as 2024-05-01T18:30:00Z.
std::string SessionDateText(TDateTime date) {
    // FormatDateTime puts one blank between date and time, and only that first blank is replaced:
    // "2024-05-01 18:30:00" becomes "2024-05-01T18:30:00Z". A text without a blank merely gets the
    // Z.
    std::string text = FormatDateTime(date);
    if (const size_t blank = text.find(' '); blank != std::string::npos) text[blank] = 'T';
    return text + "Z";
}

// Counts by collecting the rest of the iterator, so the work grows with the number of items and an
// iterator that has already been advanced yields only what is left.
template <class T>
int64_t CountOf(TIterator<T> items) {
    return static_cast<int64_t>(items.TakeRest().size());
}

// Opens a new answer for the session. Throughout these handlers true goes with the word that
// begins an answer and false with the words that continue it, so several headers in one command
// give several answers.
void AddHeader(TCommandItem& item, TSessionID session) {
    item.AddResponseToken("SID", true);
    item.AddResponseInt(session);
}

} // namespace

// Reads the same parameters twice: the first pass only checks names, the second applies everything
// to the new session. With "NAME Friday ADDPLAYER Ann red CONNECT START" the session is named
// Friday, player Ann gets red for both colours, and connecting and starting wait until the whole
// list has been read.
void TTolvaneCP::CmdAddSession(TTolvaneCommand& item) {
    std::vector<std::string> params = RemainingParams(item);
    // The names are checked before the session exists: a refused name leaves no session behind.
    bool seated = false;
    // This walk must step over the words exactly as the second one does. If a keyword that takes a
    // word is added to one loop only, that word would be checked as a player name here, or applied
    // there without a check.
    for (size_t i = 0, counter = 0; i < params.size(); ++i) {
        const std::string word = UpperCase(params[i]);
        if (word == "NAME") {
            if (i + 1 < params.size())
                Server().CheckSessionName(params[++i], item.GetClientID(), item.GetOrigin());
        } else if (word == "MAP") {
            ++i;
        } else if (word == "ADDPLAYER") {
            seated = true;
            counter = 0;
        } else if (word != "START" && word != "NOTIFY" && word != "CONNECT") {
            // Only the first plain word after ADDPLAYER is a name. Words before the first
            // ADDPLAYER belong to no player and are not checked, and the second pass ignores them
            // as well.
            if (seated && counter == 0)
                Server().CheckPlayerName(params[i], item.GetClientID(), item.GetOrigin());
            ++counter;
        }
    }
    const TSessionID session = Server().NewSession(item.GetClientID(), item.GetOrigin());
    // The handlers reused below, such as CmdSidQueryPlayers and StartSession, take the session
    // from the item and not from a parameter, so it has to be set before any of them runs.
    item.SessionID = session;
    item.UseSession(session);
    item.Announced = 0;
    // The session exists from here on: when a part fails (a full session), the requester and every client
    // still hear of it before the error.
    auto answerCreated = [&] {
        // Gives "SID n", then the notice that the session list changed, and then a second "SID n"
        // with the players if there are any. It runs once on either path: in the catch block
        // before the error goes on, or after the loop.
        AddHeader(item, session);
        item.AddResponseToken("NOTICE", true);
        item.AddResponseToken("SESSIONLISTCHANGE", false);
        if (Server().GetSessionPlayerCount(session) > 0) {
            AddHeader(item, session);
            CmdSidQueryPlayers(item);
        }
    };
    TPlayerID player = 0;
    int32_t counter = 0;
    bool start = false;
    bool notify = false;
    // Players to connect are collected here, so the requester reads of the new session and its
    // players before the answers about connecting them.
    std::vector<TPlayerID> toConnect;
    try {
        for (size_t i = 0; i < params.size(); ++i) {
            const std::string word = UpperCase(params[i]);
            // A keyword at the end of the list has no following word; the empty text then stands
            // in, so nothing is read past the end.
            const std::string next = i + 1 < params.size() ? params[i + 1] : std::string();
            if (word == "NAME") {
                Server().SetSessionName(session, next);
                ++i;
            } else if (word == "MAP") {
                Server().SetSessionMap(session, next);
                ++i;
            } else if (word == "ADDPLAYER") {
                // Each ADDPLAYER makes a new current player and restarts the count, so the plain
                // words after it apply to that player alone.
                player = Server().AddPlayer(session);
                counter = 0;
            } else if (word == "START") {
                start = true;
            } else if (word == "NOTIFY") {
                notify = true;
            } else if (word == "CONNECT") {
                // A CONNECT before the first ADDPLAYER has no player to refer to and is passed
                // over.
                if (player != 0) toConnect.push_back(player);
            } else {
                // The count tells the meaning of a plain word: 0 is the name, 1 the colour, and
                // later ones are counted but not used. In "ADDPLAYER Ann red x" the x has no
                // effect.
                if (player != 0 && counter == 0) {
                    Server().SetPlayerName(session, player, params[i]);
                } else if (player != 0 && counter == 1) {
                    Server().SetPlayerColor1Text(session, player, params[i]);
                    Server().SetPlayerColor2Text(session, player, params[i]);
                }
                ++counter;
            }
        }
    } catch (const std::exception&) {
        answerCreated();
        throw;
    }

    // From here on an error leaves the method without another call of answerCreated, as its words
    // are already in the answer. The session also stays when connecting or starting fails.
    answerCreated();
    for (TPlayerID connecting : toConnect) {
        // ConnectPlayer is handed only the item, so the player and the client now holding that
        // player are put there anew for each round.
        item.PlayerID = connecting;
        item.PlayerClientID = Server().GetPlayerConnectedClient(session, connecting);
        AddHeader(item, session);
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(connecting);
        ConnectPlayer(item);
    }
    // Starting follows the connections because StartSession checks that the session is connected.
    // START may therefore stand before CONNECT in the parameters.
    if (start) {
        AddHeader(item, session);
        StartSession(item);
    }
    // Comes last, so the announcement follows the names, connections and start made above.
    if (notify) {
        Server().SetSessionClient(session, item.GetClientID(), true);
        AnnounceSessionChanges(item);
    }
}

void TTolvaneCP::CmdRemoveSession(TTolvaneCommand& item) {
    // The item keeps the session of an earlier command of the request: only the prefix names it here.
    const bool viaSid = item.GetCommand() == "SID";
    const TSessionID session = viaSid ? item.SessionID : static_cast<TSessionID>(item.GetInteger());
    CheckSession(session);
    item.UseSession(session);
    // The refusal is a text when the removal is not allowed and empty otherwise. It is asked
    // before anything is changed, so a refused removal leaves the session as it was.
    if (const auto refusal = Server().RefuseSessionRemoval(session, item.GetClientID()))
        RaiseCommandError(*refusal);
    if (viaSid) item.DeleteCommandResponse(-1);
    Server().SetSessionExists(session, false);
    // The session may still be there after the call above. The removal and the changed list are
    // reported only when it is really gone.
    if (Server().HasSession(session)) return;
    item.AddResponseToken("REMOVESESSION", true);
    item.AddResponseInt(session);
    item.AddResponseToken("NOTICE", true);
    item.AddResponseToken("SESSIONLISTCHANGE", false);
}

void TTolvaneCP::CmdQuerySessions(TTolvaneCommand& item) {
    item.AddResponseToken("SESSIONS", true);
    for (TSessionID session : Server().GetSessionIDs())
        item.AddResponseInt(session);
}

void TTolvaneCP::CmdQuerySessionList(TTolvaneCommand& item) {
    item.AddResponseToken("SESSIONLIST", true);
    // Each session takes four values in a fixed order: id, name, running, date. A reader splits
    // the list by that count, so a further value would shift all that follow.
    for (TSessionID session : Server().GetSessionIDs()) {
        item.AddResponseInt(session);
        item.AddResponseToken(Server().GetSessionName(session), false);
        item.AddResponseBool(Server().IsSessionRunning(session));
        item.AddResponseToken(SessionDateText(Server().GetSessionDate(session)), false);
    }
}

void TTolvaneCP::CmdSidQueryName(TTolvaneCommand& item) {
    item.AddResponseToken("NAME", false);
    item.AddResponseToken(Server().GetSessionName(item.SessionID), false);
}

void TTolvaneCP::CmdSidName(TTolvaneCommand& item) {
    CheckSessionNotFinished(item);
    CheckSessionNotRunning(item);
    // Checked before it is set, so a refused name leaves the old one in place.
    Server().CheckSessionName(item.GetString(), item.GetClientID(), item.GetOrigin());
    Server().SetSessionName(item.SessionID, item.GetString());
    CmdSidQueryName(item);
    // The reply shows the name given, which another request may have changed since; the session's mark
    // of a change may have been taken by that request's announcement, so this one announces its own.
    NotifySessionInfo(item);
}

// Writes one set of values for both INFO and QINFO. Without labels only the position tells a
// value's meaning, so a value put in the middle would shift the rest for readers of QINFO.
void TTolvaneCP::AddSessionInfoTokens(TTolvaneCommand& item, bool labels) {
    const TSessionID session = item.SessionID;
    const TClientID client = item.GetClientID();
    auto label = [&](const char* text) {
        if (labels) item.AddResponseToken(text, false);
    };
    label("NAME");
    item.AddResponseToken(Server().GetSessionName(session), false);
    label("DATE");
    item.AddResponseToken(SessionDateText(Server().GetSessionDate(session)), false);
    label("MAP");
    item.AddResponseToken(Server().GetSessionMapName(session), false);
    label("RUNNING");
    item.AddResponseBool(Server().IsSessionRunning(session));
    label("DELAY");
    item.AddResponseFloat(Server().GetStartDelayRemaining(session));
    label("STARTABLE");
    item.AddResponseBool(Server().CanSessionStart(session));
    label("NPLAYERS");
    item.AddResponseInt(Server().GetSessionPlayerCount(session));
    label("MAXPLAYERS");
    item.AddResponseInt(Server().GetSessionMaxPlayers(session));
    // One entry per held player: a client holding two players cannot read the session as deletable. A game
    // that has been played is deletable only for a client that holds one of its players.
    const int64_t held = CountOf(Server().GetSessionClients(session));
    const bool connected = Server().IsSessionClientConnected(session, client);
    label("DELETABLE");
    // With no player held, a session is deletable until it has been played. With one player held,
    // only the client holding that player sees it as deletable, played or not. With two or more
    // held, nobody does. This is only what is reported: CmdRemoveSession asks RefuseSessionRemoval
    // instead.
    item.AddResponseBool((held == 0 || (held == 1 && connected)) &&
                         (connected || !Server().HasSessionBeenPlayed(session)));
    label("CONNECTED");
    item.AddResponseBool(connected);
    label("BUILDINGSTAGE");
    item.AddResponseBool(Server().IsSessionBuildingStage(session));
    label("OPERATINGSTAGE");
    item.AddResponseBool(Server().IsSessionOperatingStage(session));
    label("ROUNDS");
    item.AddResponseInt(Server().GetSessionRounds(session));
    label("TOWNS");
    // Two numbers follow this label, connected towns first and unconnected ones second. The
    // special destinations below keep the same order.
    item.AddResponseInt(CountOf(Server().GetConnectedTowns(session)));
    item.AddResponseInt(CountOf(Server().GetUnconnectedTowns(session)));
    label("SPECIALDESTINATIONS");
    item.AddResponseInt(static_cast<int64_t>(Server().GetConnectedSpecialDestinationNumbers(session).Size()));
    item.AddResponseInt(
        static_cast<int64_t>(Server().GetUnconnectedSpecialDestinationNumbers(session).Size()));
    label("RACES");
    item.AddResponseInt(Server().GetSessionRaceCount(session));
}

void TTolvaneCP::CmdSidQueryQInfo(TTolvaneCommand& item) {
    item.AddResponseToken("QINFO", false);
    AddSessionInfoTokens(item, false);
}

void TTolvaneCP::CmdSidQueryInfo(TTolvaneCommand& item) {
    item.AddResponseToken("INFO", false);
    AddSessionInfoTokens(item, true);
}

void TTolvaneCP::CmdSidQueryMap(TTolvaneCommand& item) {
    item.AddResponseToken("MAP", false);
    item.AddResponseToken(Server().GetSessionMapName(item.SessionID), false);
}

void TTolvaneCP::CmdSidMap(TTolvaneCommand& item) {
    CheckSessionNotFinished(item);
    CheckSessionNotRunning(item);
    const std::string map = item.GetString();
    // The parameter may be a map's name or its number, and one match is enough. SetSessionMap is
    // given the text as it was written in both cases.
    if (!Server().HasMap(map) && !Server().HasMapByID(static_cast<TMapID>(item.GetInteger())))
        RaiseCommandError(Format("Unknown map: %0:s", {map}));
    // Advancing a fresh iterator once tells whether there is any track at all. One track is enough
    // to fix the map, since tracks are stored by the tiles of the map they were built on.
    if (Server().GetTrackSegments(item.SessionID, false).MoveNext())
        RaiseCommandError("Cannot change map after game has started.");
    Server().SetSessionMap(item.SessionID, map);
    CmdSidQueryMap(item);
    NotifyRules(item);
}

// Shared by CmdSidStart and CmdAddSession. All checks come before the session is touched, so a
// refused start changes nothing.
void TTolvaneCP::StartSession(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    CheckSessionNotRunning(item);
    CheckSessionConnected(item);
    if (!Server().CanSessionStart(session))
        RaiseCommandError(Format("Unable to start session %0:d: Session not configured properly (missing map "
                                 "or too few players).",
                                 {static_cast<int32_t>(session)}));
    Server().SetSessionRunning(session, true);
    item.AddResponseToken("START", false);
    // The state is read back because the call above need not start the session at once: with a
    // start delay it is not running yet, and the answer gives the remaining time instead of OK.
    if (Server().IsSessionRunning(session)) {
        item.AddResponseToken("OK", false);
        // The active player is only brought up to date when at least one player is connected.
        if (Server().GetSessionConnectedPlayerIDs(session).MoveNext()) Server().UpdateActivePlayer(session);
    } else {
        item.AddResponseToken("DELAY", false);
        item.AddResponseFloat(Server().GetStartDelayRemaining(session));
    }
}

void TTolvaneCP::CmdSidStart(TTolvaneCommand& item) {
    StartSession(item);
}

void TTolvaneCP::CmdSidStop(TTolvaneCommand& item) {
    CheckSessionConnectedEx(item);
    Server().SetSessionRunning(item.SessionID, false);
}

void TTolvaneCP::CmdSidAddPlayer(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    CheckSessionNotFinished(item);
    CheckSessionNotRunning(item);
    // Checked before AddPlayer, so that a refused name does not leave a nameless player in the
    // session.
    Server().CheckPlayerName(item.GetString(), item.GetClientID(), item.GetOrigin());
    const TPlayerID player = Server().AddPlayer(session);
    // The id is written before the name and colour are set, so it is already in the answer if one
    // of those calls fails.
    item.AddResponseToken("PLAYERID", false);
    item.AddResponseInt(player);
    Server().SetPlayerName(session, player, item.GetString());
    item.NextParam();
    Server().SetPlayerColor1Text(session, player, item.GetString());
    // Copies the colour as the session now holds it, not the word of the request, so both colours
    // start out equal.
    Server().SetPlayerColor2Text(session, player, Server().GetPlayerColor1Text(session, player));
    NotifySessionInfo(item);
}

void TTolvaneCP::CmdSidQueryPlayers(TTolvaneCommand& item) {
    item.AddResponseToken("PLAYERS", false);
    for (TPlayerID player : Server().GetSessionPlayerIDs(item.SessionID))
        item.AddResponseInt(player);
}

void TTolvaneCP::CmdSidQueryRunning(TTolvaneCommand& item) {
    item.AddResponseToken("RUNNING", false);
    item.AddResponseBool(Server().IsSessionRunning(item.SessionID));
}

// ---- status ---------------------------------------------------------------------------------------------

void TTolvaneCP::CmdSidQueryStatus(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TClientID client = item.GetClientID();
    item.AddResponseToken("STATUS", false);
    // The order of these tests decides the answer, and each one ends it. Running is asked first,
    // so FINISHED and WAITING are only given for a running session, and the player list only for
    // one that also has a connected player.
    if (!Server().IsSessionRunning(session)) {
        const double delay = Server().GetStartDelayRemaining(session);
        if (delay > 0) {
            item.AddResponseToken("STARTING", false);
            item.AddResponseFloat(delay);
        } else {
            item.AddResponseToken("PAUSED", false);
        }
        return;
    }
    if (Server().IsSessionFinished(session)) {
        item.AddResponseToken("FINISHED", false);
        return;
    }
    if (!Server().GetSessionConnectedPlayerIDs(session).MoveNext()) {
        item.AddResponseToken("WAITING", false);
        return;
    }
    const bool operating = Server().IsSessionOperatingStage(session);
    // Two separate tests, so both stage words can appear in one answer.
    if (Server().IsSessionBuildingStage(session)) item.AddResponseToken("BUILDINGSTAGE", false);
    if (operating) item.AddResponseToken("OPERATINGSTAGE", false);

    // SPECIAL comes before the number it qualifies, and the tile follows only when the terminal
    // has one.
    auto addTerminal = [&](const TTerminal& terminal) {
        if (Server().IsSpecialDestinationTerminal(terminal)) item.AddResponseToken("SPECIAL", false);
        item.AddResponseInt(ToNumber(terminal.Number));
        if (terminal.TileID != 0) AddTileToken(item, terminal.TileID);
    };
    for (TPlayerID player : Server().GetSessionPlayerIDs(session)) {
        item.AddResponseToken("PLAYERID", false);
        item.AddResponseInt(player);
        if (Server().GetPlayerDiceTotal(session, player) > 0) {
            item.AddResponseToken("DICE", false);
            // The dice end at the first 0, so 3, 5, 0 is written as "DICE 3 5". The bound is below
            // UINT8_MAX because an index of this type would wrap from 255 to 0 and a loop up to
            // and including 255 would never end.
            for (uint8_t index = 0; index < UINT8_MAX; ++index) {
                const uint8_t die = Server().GetPlayerDie(session, player, index);
                if (die == 0) break;
                item.AddResponseInt(die);
            }
        }
        if (operating && Server().IsPlayerRacing(session, player)) {
            item.AddResponseToken("RACE", false);
            item.AddResponseToken("FROM", false);
            addTerminal(Server().GetPlayerStartTerminal(session, player));
            item.AddResponseToken("TO", false);
            addTerminal(Server().GetPlayerEndTerminal(session, player));
        }
        const bool active = Server().IsPlayerActive(session, player);
        if (active) item.AddResponseToken("ACTIVE", false);
        // A busy player gets this word instead of any list of possible actions.
        if (Server().IsPlayerBusy(session, player)) {
            item.AddResponseToken("BUSY", false);
            continue;
        }
        // Actions are shown only to the client that holds the player. Client 0 is excluded by
        // itself, because 0 is also the value of a player whom nobody holds.
        if (!Server().IsPlayerConnected(session, player, client) || client == 0) {
            item.AddResponseToken("WAIT", false);
            // The time left is added only for the active player, and only while nobody is
            // connected for that player.
            if (Server().GetPlayerConnectedClient(session, player) == 0 && active)
                item.AddResponseFloat(Server().GetPlayerActivationTimeLeft(session, player));
            continue;
        }
        bool any = false;
        // Returns the test so that the caller can put a number right behind the word. A player who
        // may build for 12 and end the turn gets "BUILD 12 DONE"; if no test holds, the answer is
        // WAIT.
        auto add = [&](bool test, const char* word) {
            if (!test) return false;
            item.AddResponseToken(word, false);
            any = true;
            return true;
        };
        add(Server().CanPlayerRollDice(session, player), "ROLL");
        if (add(Server().CanPlayerBuild(session, player), "BUILD"))
            item.AddResponseInt(Server().GetPlayerBuildingAllowance(session, player));
        add(Server().CanPlayerChooseTerminal(session, player), "TERMINAL");
        add(Server().CanPlayerSetItinerary(session, player), "ITINERARY");
        if (add(Server().CanPlayerMove(session, player), "MOVE"))
            item.AddResponseInt(Server().GetPlayerMotionAllowance(session, player));
        add(Server().CanPlayerEndTurn(session, player), "DONE");
        if (!any) item.AddResponseToken("WAIT", false);
    }
}

// ---- save and sleep -------------------------------------------------------------------------------------

void TTolvaneCP::CmdSave(TTolvaneCommand& item) {
    AddCommandToken(item, "SAVE");
    // A save that returns false is answered with ERROR as an ordinary word and raises no command
    // error.
    item.AddResponseToken(Server().SaveGame() ? "OK" : "ERROR", false);
}

void TTolvaneCP::CmdSleep(TTolvaneCommand& item) {
    double seconds = item.GetFloat();
    // Both limits let NaN through, as every comparison with it is false. It is turned into 0
    // before the conversion below, which has no defined result for NaN. The upper limit also keeps
    // infinity out of the conversion.
    if (seconds < 0) seconds = 0;
    if (seconds > kMaxSleepSeconds) seconds = kMaxSleepSeconds;
    const double milliseconds = std::isnan(seconds) ? 0.0 : RoundHalfEven(seconds * 1000.0);
    const auto wait = static_cast<int32_t>(milliseconds);
    // There are three ways to wait: the hub pauses a pausable request, an installed sleeper takes
    // over, or this thread blocks. A wait of 0 never pauses the request.
    if ((item.GetFlags() & rfPausable) != 0 && wait > 0) {
        // The hub waits without holding its worker, and goes on with the line afterwards.
        if (item.AliasDepth > 0) {
            (item.RequestAliasBudget ? *item.RequestAliasBudget : item.AliasBudget).PauseMilliseconds += wait;
        } else {
            // The custom id carries the milliseconds and the flag says that a pause is wanted, so
            // the two belong together.
            item.SetCustomID(wait);
            item.SetFlags(item.GetFlags() | rfPaused);
        }
    } else if (sleeper_) {
        sleeper_(wait);
    } else {
        std::unique_lock lock(sleepLock_);
        // The condition is tested under the lock and again at each wake-up, so a chance wake-up
        // does not shorten the wait, while a set terminating_ ends it early.
        sleepWake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return terminating_; });
    }
    // Written at once in all three cases, so for a paused request the words are ready before the
    // pause has passed. The seconds are those after the limits, so a negative request is answered
    // with 0.
    item.AddResponseToken("SLEEP", true);
    item.AddResponseFloat(seconds);
    item.AddResponseToken("OK", false);
}

} // namespace tolvane
