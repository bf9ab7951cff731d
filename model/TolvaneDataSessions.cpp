// The model root's accessors of a session's identity, map, clients and players, of the per-player values
// and of the session's flags, dice limits and rules.

#include "model/TolvaneData.h"

#include "base/Numbers.h"

namespace tolvane {
namespace {

// Credit crosses as a whole number: fractions are cut off and a debt reads as 0.
int32_t CreditToInt32(double credit) {
    // The test for a debt comes before the floor, because flooring alone would turn -0.25 into -1.
    // So 1499.75 gives 1499, and both -0.25 and -300 give 0.
    return credit < 0.0 ? 0 : FloorToInt32(credit);
}

} // namespace

// ---- Session identity, map, date, clients and running state

std::string TTolvaneData::GetSessionName(TSessionID sessionID) {
    // The name is returned by value, so the caller's text stays valid whatever happens to the
    // session afterwards. An empty text can mean an empty name as well as a missing session.
    return WithSession(sessionID, std::string(), [](TGameSession& session) { return session.GetName(); });
}

void TTolvaneData::SetSessionName(TSessionID sessionID, std::string_view name) {
    DoSetSessionName(sessionID, name);
}

// Many setters here come in pairs: the plain one just forwards, and the Do form makes the change
// in the session. Put a new check or side effect into the Do form, so that it applies to callers
// of either.
void TTolvaneData::DoSetSessionName(TSessionID sessionID, std::string_view name) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetName(name); });
}

std::string TTolvaneData::GetSessionMapName(TSessionID sessionID) {
    return WithSession(sessionID, std::string(), [](TGameSession& session) { return session.GetMapName(); });
}

// The text may be a map's name or its id written as a number; DoSetSessionMap sorts out which.
void TTolvaneData::SetSessionMap(TSessionID sessionID, std::string_view map) {
    DoSetSessionMap(sessionID, map);
}

// The model lock is held until the session holds the map, so that the map cannot be removed between
// the lookup and the session's usage reference. Only a numeric text is a map id: any other text that
// names no map would otherwise read as id 0 and pick some map that has no id.
void TTolvaneData::DoSetSessionMap(TSessionID sessionID, std::string_view map) {
    // The mutex is recursive, so code called below may lock it again on the same thread without
    // blocking itself. Taking it before the session is looked up also fixes the order: model
    // first, then whatever the session needs.
    std::lock_guard<std::recursive_mutex> lock(modelLock_);
    WithSession(sessionID, [&](TGameSession& session) {
        // The name is tried first and wins over an id. For the text "12", a map named 12 is taken
        // if there is one, and only otherwise the map with id 12.
        TGameMap* found = FindMap(map);
        if (!found) {
            const std::optional<int32_t> mapID = ParseInt32(map);
            // Both tests are needed: the first rejects text that is not a number, the second
            // rejects the text "0", which would otherwise match a map without an id.
            if (mapID && *mapID != 0) found = FindMapByID(static_cast<TMapID>(*mapID));
        }
        // Reached even when neither lookup succeeds. The session is then given a null pointer, so
        // SetMap must accept null, and an unknown name does not quietly leave this call out.
        session.SetMap(found);
    });
}

TDateTime TTolvaneData::GetSessionDate(TSessionID sessionID) {
    // The fallback is the date value 0.0, which is a valid TDateTime too. Callers who must tell a
    // missing session from that date have to check the session separately.
    return WithSession(sessionID, TDateTime{0.0}, [](TGameSession& session) { return session.GetDate(); });
}

void TTolvaneData::SetSessionDate(TSessionID sessionID, TDateTime date) {
    DoSetSessionDate(sessionID, date);
}

void TTolvaneData::DoSetSessionDate(TSessionID sessionID, TDateTime date) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetDate(date); });
}

int32_t TTolvaneData::GetSessionPlayerCount(TSessionID sessionID) {
    return WithSession(sessionID, int32_t{0}, [](TGameSession& session) { return session.GetPlayerCount(); });
}

TIterator<TPlayerID> TTolvaneData::GetSessionPlayerIDs(TSessionID sessionID) {
    // The empty list is written out in full here, and in the other list accessors below, because
    // the NoItems helper sits in the unnamed namespace of the routes source and cannot be used
    // from this one.
    return WithSession(sessionID, TIterator<TPlayerID>(std::vector<TPlayerID>()),
                       [](TGameSession& session) { return session.GetPlayerIDs(); });
}

bool TTolvaneData::IsSessionClientConnected(TSessionID sessionID, TClientID clientID) {
    // False covers two cases: the client is not connected to this session, or there is no session
    // to ask.
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsClientConnected(clientID); });
}

void TTolvaneData::DisconnectSessionClient(TSessionID sessionID, TClientID clientID, bool keepPlayers) {
    // The caller decides through keepPlayers what becomes of the client's players.
    // SetPlayerConnectedClient passes true for the same argument, because there the client is
    // merely moving.
    WithSession(sessionID, [&](TGameSession& session) { session.DisconnectClient(clientID, keepPlayers); });
}

TIterator<TClientID> TTolvaneData::GetSessionConnectedClientIDs(TSessionID sessionID) {
    return WithSession(sessionID, TIterator<TClientID>(std::vector<TClientID>()),
                       [](TGameSession& session) { return session.GetConnectedClientIDs(); });
}

TIterator<TPlayerID> TTolvaneData::GetSessionConnectedPlayerIDs(TSessionID sessionID) {
    return WithSession(sessionID, TIterator<TPlayerID>(std::vector<TPlayerID>()),
                       [](TGameSession& session) { return session.GetConnectedPlayerIDs(); });
}

bool TTolvaneData::IsSessionRunning(TSessionID sessionID) {
    // A missing session reads as not running, so a caller that waits for a session to stop also
    // finishes when the session is gone.
    return WithSession(sessionID, false, [](TGameSession& session) { return session.IsRunning(); });
}

void TTolvaneData::SetSessionRunning(TSessionID sessionID, bool value) {
    DoSetSessionRunning(sessionID, value);
}

void TTolvaneData::DoSetSessionRunning(TSessionID sessionID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRunning(value); });
}

bool TTolvaneData::HasSessionPlayer(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false, [&](TGameSession& session) { return session.HasPlayer(playerID); });
}

void TTolvaneData::SetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) {
    DoSetPlayerExists(sessionID, playerID, value);
}

// One method both adds and removes a player, depending on value. HasSessionPlayer is the matching
// query, and it reads false for a missing session as well.
void TTolvaneData::DoSetPlayerExists(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerExists(playerID, value); });
}

// ---- Players

TClientID TTolvaneData::GetPlayerConnectedClient(TSessionID sessionID, TPlayerID playerID) {
    // Client id 0 means that no client is connected. SetPlayerConnectedClient takes the same value
    // to clear the link.
    return WithSession(sessionID, TClientID{0},
                       [&](TGameSession& session) { return session.GetPlayerConnectedClient(playerID); });
}

void TTolvaneData::SetPlayerConnectedClient(TSessionID sessionID, TPlayerID playerID, TClientID clientID) {
    WithSession(sessionID, [&](TGameSession& session) {
        // The order matters: the client is first released from the session, with its players kept,
        // and then linked to this player. The other way round, the disconnect would come after the
        // new link and work on it too. Client id 0 names no client, so there is nothing to release
        // and the next call just clears the player's link.
        if (clientID != 0) session.DisconnectClient(clientID, true);
        session.SetPlayerConnectedClient(playerID, clientID);
    });
}

std::string TTolvaneData::GetPlayerName(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, std::string(),
                       [&](TGameSession& session) { return session.GetPlayerName(playerID); });
}

void TTolvaneData::SetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    DoSetPlayerName(sessionID, playerID, name);
}

void TTolvaneData::DoSetPlayerName(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerName(playerID, name); });
}

uint32_t TTolvaneData::GetPlayerColor1(TSessionID sessionID, TPlayerID playerID) {
    // The fallback is the session class's own constant for a missing colour, which GetPlayerColor2
    // uses too. Compare with that constant instead of assuming a number such as 0.
    return WithSession(sessionID, TGameSession::NoPlayerColor,
                       [&](TGameSession& session) { return session.GetPlayerColor1(playerID); });
}

void TTolvaneData::SetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    DoSetPlayerColor1(sessionID, playerID, color);
}

void TTolvaneData::DoSetPlayerColor1(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerColor1(playerID, color); });
}

uint32_t TTolvaneData::GetPlayerColor2(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, TGameSession::NoPlayerColor,
                       [&](TGameSession& session) { return session.GetPlayerColor2(playerID); });
}

void TTolvaneData::SetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    DoSetPlayerColor2(sessionID, playerID, color);
}

void TTolvaneData::DoSetPlayerColor2(TSessionID sessionID, TPlayerID playerID, uint32_t color) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerColor2(playerID, color); });
}

// The result is meant for display or whole-number use. Because of the conversion, reading the
// credit and writing it back is not neutral: 99.8 comes out as 99, and a debt comes out as 0 and
// would be wiped out by the write.
int32_t TTolvaneData::GetPlayerCredit(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        return CreditToInt32(session.GetPlayerCredit(playerID));
    });
}

// Takes the owner as a TPlayer where GetPlayerCredit takes an id. Both use the same conversion, so
// they cannot differ in how fractions or debts are shown.
int32_t TTolvaneData::GetOwnerCredit(TSessionID sessionID, const TPlayer& owner) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return CreditToInt32(session.GetOwnerCredit(owner)); });
}

void TTolvaneData::SetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit) {
    DoSetPlayerCredit(sessionID, playerID, credit);
}

void TTolvaneData::DoSetPlayerCredit(TSessionID sessionID, TPlayerID playerID, int32_t credit) {
    WithSession(sessionID, [&](TGameSession& session) {
        // A double holds every 32-bit integer exactly, so nothing is lost on the way in. Negative
        // amounts are passed on as they are: -50 reaches the session as a debt, although
        // GetPlayerCredit would show such a credit as 0.
        session.SetPlayerCredit(playerID, static_cast<double>(credit));
    });
}

uint32_t TTolvaneData::GetPlayerFlags(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, uint32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerFlags(playerID); });
}

void TTolvaneData::SetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags) {
    DoSetPlayerFlags(sessionID, playerID, flags);
}

// Replaces the whole set of flags. To change a single bit, read the flags first and pass the
// others back unchanged.
void TTolvaneData::DoSetPlayerFlags(TSessionID sessionID, TPlayerID playerID, uint32_t flags) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerFlags(playerID, flags); });
}

bool TTolvaneData::IsPlayerTurnStarted(TSessionID sessionID, TPlayerID playerID) {
    // Started and finished are two separate values with their own setters, and setting one here
    // does not touch the other. Code that begins a new turn has to take care of both.
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerTurnStarted(playerID); });
}

void TTolvaneData::SetPlayerTurnStarted(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerTurnStarted(playerID, value); });
}

bool TTolvaneData::IsPlayerTurnFinished(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.IsPlayerTurnFinished(playerID); });
}

void TTolvaneData::SetPlayerTurnFinished(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerTurnFinished(playerID, value); });
}

bool TTolvaneData::HasPlayerFailed(TSessionID sessionID, TPlayerID playerID) {
    // Unlike the other yes-or-no queries here, the fallback is true: a player in a session that
    // cannot be found counts as failed, so callers do not go on playing for them.
    return WithSession(sessionID, true,
                       [&](TGameSession& session) { return session.HasPlayerFailed(playerID); });
}

void TTolvaneData::SetPlayerFailed(TSessionID sessionID, TPlayerID playerID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerFailed(playerID, value); });
}

int32_t TTolvaneData::GetPlayerFailureCount(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        // The session counts in unsigned numbers and the model's interface in signed ones. Counts
        // up to 2147483647 keep their value in the conversion.
        return static_cast<int32_t>(session.GetPlayerFailureCount(playerID));
    });
}

void TTolvaneData::SetPlayerFailureCount(TSessionID sessionID, TPlayerID playerID, int32_t count) {
    WithSession(sessionID, [&](TGameSession& session) {
        // The reverse conversion wraps for negative input, so -1 arrives as 4294967295. Callers
        // are expected to pass 0 or more.
        session.SetPlayerFailureCount(playerID, static_cast<uint32_t>(count));
    });
}

TIterator<TPlayerID> TTolvaneData::GetClientPlayerIDs(TSessionID sessionID, TClientID clientID) {
    return WithSession(sessionID, TIterator<TPlayerID>(std::vector<TPlayerID>()),
                       [&](TGameSession& session) { return session.GetClientPlayerIDs(clientID); });
}

// A negative index reads as a number past every player.
TPlayerID TTolvaneData::GetPlayerIDAt(TSessionID sessionID, int32_t index) {
    return WithSession(sessionID, TPlayerID{0}, [&](TGameSession& session) {
        // For example, -1 becomes 4294967295. One upper bound check in the session is thus enough
        // for indices that are too small as well as too large, and no test for the sign is needed
        // here.
        return session.GetPlayerIDAt(static_cast<uint32_t>(index));
    });
}

int32_t TTolvaneData::IndexOfPlayer(TSessionID sessionID, TPlayerID playerID) {
    // The fallback is -1 because 0 is a real index, that of the first player. Check for a negative
    // result before using it as a position.
    return WithSession(sessionID, int32_t{-1},
                       [&](TGameSession& session) { return session.IndexOfPlayer(playerID); });
}

bool TTolvaneData::IsPlayerConnected(TSessionID sessionID, TPlayerID playerID, TClientID clientID) {
    return WithSession(sessionID, false, [&](TGameSession& session) {
        // Asks about one particular client: a player who is connected through another client gives
        // false. To learn which client it is, use GetPlayerConnectedClient.
        return session.GetPlayerConnectedClient(playerID) == clientID;
    });
}

void TTolvaneData::SetPlayerConnected(TSessionID sessionID, TPlayerID playerID, bool value,
                                      TClientID clientID) {
    // With value false the player gets client 0 and the clientID argument plays no part, so
    // whichever client was linked is cleared. With true, the client is first released from its
    // earlier link, as described in SetPlayerConnectedClient.
    SetPlayerConnectedClient(sessionID, playerID, value ? clientID : 0);
}

int32_t TTolvaneData::GetSessionMaxPlayers(TSessionID sessionID) {
    // The limit on players, not the number present, which GetSessionPlayerCount returns. With a
    // missing session both are 0, so a test for a free place by comparing them finds none.
    return WithSession(sessionID, int32_t{0}, [](TGameSession& session) { return session.GetMaxPlayers(); });
}

void TTolvaneData::SetSessionMaxPlayers(TSessionID sessionID, int32_t count) {
    DoSetSessionMaxPlayers(sessionID, count);
}

void TTolvaneData::DoSetSessionMaxPlayers(TSessionID sessionID, int32_t count) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetMaxPlayers(count); });
}

// ---- Session flags, dice limits and rules

uint32_t TTolvaneData::GetSessionFlags(TSessionID sessionID) {
    return WithSession(sessionID, uint32_t{0}, [](TGameSession& session) { return session.GetFlags(); });
}

void TTolvaneData::SetSessionFlags(TSessionID sessionID, uint32_t flags) {
    // Overwrites all the session flags at once, in the same way as SetPlayerFlags does for a
    // player.
    WithSession(sessionID, [&](TGameSession& session) { session.SetFlags(flags); });
}

bool TTolvaneData::CanSessionStart(TSessionID sessionID) {
    // The decision is left to the session, and a missing session cannot start. Asking does not
    // start anything; that is done through SetSessionRunning.
    return WithSession(sessionID, false, [](TGameSession& session) { return session.CanStart(); });
}

int32_t TTolvaneData::GetBuildingStageDiceMax(TSessionID sessionID) {
    // The building and the operating stage have separate dice limits. Either can come back as 0
    // for a missing session, so do not use the result as a divisor or as the upper end of a roll
    // without a check.
    return WithSession(sessionID, int32_t{0},
                       [](TGameSession& session) { return session.GetBuildingStageDiceMax(); });
}

int32_t TTolvaneData::GetOperatingStageDiceMax(TSessionID sessionID) {
    return WithSession(sessionID, int32_t{0},
                       [](TGameSession& session) { return session.GetOperatingStageDiceMax(); });
}

double TTolvaneData::GetSessionInitialCredit(TSessionID sessionID) {
    // Stays a double with its fraction and sign, unlike a player's credit, which is cut to a whole
    // number before it leaves the model.
    return WithSession(sessionID, 0.0, [](TGameSession& session) { return session.GetInitialCredit(); });
}

void TTolvaneData::SetSessionInitialCredit(TSessionID sessionID, double credit) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetInitialCredit(credit); });
}

TStringIterator TTolvaneData::GetSessionRuleNames(TSessionID sessionID) {
    return WithSession(sessionID, TStringIterator(std::vector<std::string>()),
                       [](TGameSession& session) { return session.GetRuleNames(); });
}

bool TTolvaneData::HasSessionRule(TSessionID sessionID, std::string_view name) {
    // The typed getters below answer with an empty text, false or 0 as their fallback, which may
    // also be a rule's real value. Ask here first when the difference between an unset rule and
    // such a value matters.
    return WithSession(sessionID, false, [&](TGameSession& session) { return session.HasRule(name); });
}

std::string TTolvaneData::GetSessionRuleString(TSessionID sessionID, std::string_view name) {
    return WithSession(sessionID, std::string(),
                       [&](TGameSession& session) { return session.GetRuleString(name); });
}

void TTolvaneData::SetSessionRuleString(TSessionID sessionID, std::string_view name, std::string_view value) {
    DoSetSessionRuleString(sessionID, name, value);
}

// Both views are used during the call, so the caller's texts have to stay alive until it returns;
// a view does not own its characters.
void TTolvaneData::DoSetSessionRuleString(TSessionID sessionID, std::string_view name,
                                          std::string_view value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRuleString(name, value); });
}

bool TTolvaneData::GetSessionRuleBoolean(TSessionID sessionID, std::string_view name) {
    // The rule getters for text, truth values, integers and doubles share one set of rule names,
    // so the caller picks the method that suits the rule. The type is not checked here.
    return WithSession(sessionID, false, [&](TGameSession& session) { return session.GetRuleBoolean(name); });
}

void TTolvaneData::SetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value) {
    DoSetSessionRuleBoolean(sessionID, name, value);
}

void TTolvaneData::DoSetSessionRuleBoolean(TSessionID sessionID, std::string_view name, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRuleBoolean(name, value); });
}

int32_t TTolvaneData::GetSessionRuleInteger(TSessionID sessionID, std::string_view name) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetRuleInteger(name); });
}

void TTolvaneData::SetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value) {
    DoSetSessionRuleInteger(sessionID, name, value);
}

void TTolvaneData::DoSetSessionRuleInteger(TSessionID sessionID, std::string_view name, int32_t value) {
    // The value goes to the session as given, without a range check, so limits on a rule have to
    // be enforced by the session or by the caller.
    WithSession(sessionID, [&](TGameSession& session) { session.SetRuleInteger(name, value); });
}

double TTolvaneData::GetSessionRuleDouble(TSessionID sessionID, std::string_view name) {
    return WithSession(sessionID, 0.0, [&](TGameSession& session) { return session.GetRuleDouble(name); });
}

void TTolvaneData::SetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value) {
    DoSetSessionRuleDouble(sessionID, name, value);
}

void TTolvaneData::DoSetSessionRuleDouble(TSessionID sessionID, std::string_view name, double value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetRuleDouble(name, value); });
}

TPlayerID TTolvaneData::GetActivePlayerID(TSessionID sessionID) {
    // Player id 0 means that no player is active, the same meaning that it has as the fallback of
    // GetPlayerIDAt.
    return WithSession(sessionID, TPlayerID{0},
                       [](TGameSession& session) { return session.GetActivePlayerID(); });
}

void TTolvaneData::SetActivePlayerID(TSessionID sessionID, TPlayerID playerID) {
    // The id is passed on without a check that such a player exists, and the started and finished
    // marks of the players are not changed here.
    WithSession(sessionID, [&](TGameSession& session) { session.SetActivePlayerID(playerID); });
}

int32_t TTolvaneData::GetPlayerTurns(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, int32_t{0}, [&](TGameSession& session) {
        // Same signed and unsigned conversion as for the failure count: the session keeps an
        // unsigned number, and ordinary turn counts pass through unchanged in both directions.
        return static_cast<int32_t>(session.GetPlayerTurns(playerID));
    });
}

void TTolvaneData::SetPlayerTurns(TSessionID sessionID, TPlayerID playerID, int32_t turns) {
    WithSession(sessionID, [&](TGameSession& session) {
        session.SetPlayerTurns(playerID, static_cast<uint32_t>(turns));
    });
}

} // namespace tolvane
