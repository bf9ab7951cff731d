// The model root's accessors for the options of connected clients, the options of players, the rules
// changed since a time, the clients attached to a session and the JSON forms of players and sessions.

#include "model/TolvaneData.h"

#include <mutex>
#include <vector>

namespace tolvane {
namespace {

// Gives the name queries below their fallback, an iterator over nothing, so the caller has
// something to walk in either case. It is passed as an ordinary argument and is therefore built on
// every such call, also when the session gives the answer.
TStringIterator NoNames() {
    return TStringIterator(std::vector<std::string>());
}

} // namespace

// The time goes to the session unchanged, so the session decides whether a change made exactly at
// that time counts. An empty result can mean that nothing changed or that there was no session to
// ask.
TStringIterator TTolvaneData::GetModifiedRuleNames(TSessionID sessionID, TDateTime since) {
    return WithSession(sessionID, NoNames(),
                       [&](TGameSession& session) { return session.GetModifiedRuleNames(since); });
}

// Puts the question to the session directly instead of testing the list from GetModifiedRuleNames
// for emptiness. Without a session the answer is false, in line with the empty list there.
bool TTolvaneData::HasModifiedRules(TSessionID sessionID, TDateTime since) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.HasModifiedRules(since); });
}

// ---- Client options: the model's own store, under the model lock

std::string TTolvaneData::GetClientOptionString(TClientID clientID, std::string_view name) const {
    // The guard is released only after the returned string has been constructed, so the text is
    // taken while the lock is held. The mutex is recursive: a thread that already holds the model
    // lock can call this without blocking itself.
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.GetClientString(clientID, name);
}

// The method called fixes the type of the option, not its name: the string, boolean and integer
// forms go to different functions of the store. Nothing here checks that a name is read in the
// type it was written in.
void TTolvaneData::SetClientOptionString(TClientID clientID, std::string_view name, std::string_view value) {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    options_.SetClientString(clientID, name, value);
}

bool TTolvaneData::GetClientOptionBoolean(TClientID clientID, std::string_view name) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.GetClientBoolean(clientID, name);
}

void TTolvaneData::SetClientOptionBoolean(TClientID clientID, std::string_view name, bool value) {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    options_.SetClientBoolean(clientID, name, value);
}

int32_t TTolvaneData::GetClientOptionInteger(TClientID clientID, std::string_view name) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.GetClientInteger(clientID, name);
}

void TTolvaneData::SetClientOptionInteger(TClientID clientID, std::string_view name, int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    options_.SetClientInteger(clientID, name, value);
}

// Check and read are two separately locked steps. If a caller asks here and then calls a getter,
// another thread can change the option in between, unless the caller holds the model lock across
// both.
bool TTolvaneData::HasClientOption(TClientID clientID, std::string_view name) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.ClientExists(clientID, name);
}

// The lock covers the making of the iterator, not the caller's walk over it.
TStringIterator TTolvaneData::GetClientOptionNames(TClientID clientID) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.GetClientNames(clientID);
}

TStringIterator TTolvaneData::GetModifiedClientOptionNames(TClientID clientID, TDateTime since) const {
    std::lock_guard<std::recursive_mutex> lock(ModelLock());
    return options_.GetModifiedClientNames(clientID, since);
}

// ---- JSON forms of players and sessions

std::string TTolvaneData::GetPlayerJSON(TSessionID sessionID, TPlayerID playerID) {
    // The fallback is an empty JSON object rather than an empty string, so a caller can parse the
    // answer as an object even when there is no session.
    return WithSession(sessionID, std::string("{}"),
                       [&](TGameSession& session) { return session.GetPlayerJSON(playerID); });
}

// The text is a view, and the lambda captures it by reference, so the caller's buffer has to stay
// alive until this call returns.
void TTolvaneData::SetPlayerJSON(TSessionID sessionID, TPlayerID playerID, std::string_view text) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerJSON(playerID, text); });
}

std::string TTolvaneData::GetSessionJSON(TSessionID sessionID) {
    return WithSession(sessionID, std::string("{}"), [](TGameSession& session) { return session.ToJSON(); });
}

// ---- Clients attached to a session

bool TTolvaneData::HasSessionClient(TSessionID sessionID, TClientID clientID) {
    return WithSession(sessionID, false, [&](TGameSession& session) { return session.HasClient(clientID); });
}

// The flag goes through as it is, so one method both sets and takes back the mark that
// HasSessionClient asks about.
void TTolvaneData::SetSessionClient(TSessionID sessionID, TClientID clientID, bool value) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetClient(clientID, value); });
}

TIterator<TClientID> TTolvaneData::GetSessionClientIDs(TSessionID sessionID) {
    return WithSession(sessionID, TIterator<TClientID>(std::vector<TClientID>()),
                       [](TGameSession& session) { return session.GetClientIDs(); });
}

// ---- Player options

bool TTolvaneData::HasPlayerOption(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    // Player options belong to the session, so they are reached through WithSession and not
    // through the model's own store. False stands both for an option the session does not have and
    // for no session.
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.HasPlayerOption(playerID, name); });
}

std::string TTolvaneData::GetPlayerOptionString(TSessionID sessionID, TPlayerID playerID,
                                                std::string_view name) {
    return WithSession(sessionID, std::string(),
                       [&](TGameSession& session) { return session.GetPlayerOptionString(playerID, name); });
}

void TTolvaneData::SetPlayerOptionString(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                         std::string_view value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerOptionString(playerID, name, value); });
}

bool TTolvaneData::GetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    return WithSession(sessionID, false,
                       [&](TGameSession& session) { return session.GetPlayerOptionBoolean(playerID, name); });
}

void TTolvaneData::SetPlayerOptionBoolean(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                          bool value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerOptionBoolean(playerID, name, value); });
}

// A 0 is also a value an option can hold, so it does not show that the option is absent;
// HasPlayerOption answers that. The same goes for 0.0, false and the empty string in the sibling
// getters.
int32_t TTolvaneData::GetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID,
                                             std::string_view name) {
    return WithSession(sessionID, int32_t{0},
                       [&](TGameSession& session) { return session.GetPlayerOptionInteger(playerID, name); });
}

void TTolvaneData::SetPlayerOptionInteger(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                          int32_t value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerOptionInteger(playerID, name, value); });
}

double TTolvaneData::GetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name) {
    return WithSession(sessionID, 0.0,
                       [&](TGameSession& session) { return session.GetPlayerOptionDouble(playerID, name); });
}

void TTolvaneData::SetPlayerOptionDouble(TSessionID sessionID, TPlayerID playerID, std::string_view name,
                                         double value) {
    WithSession(sessionID,
                [&](TGameSession& session) { session.SetPlayerOptionDouble(playerID, name, value); });
}

// The fallback is an empty string here, not the "{}" of GetPlayerJSON and GetSessionJSON. An empty
// string is not a JSON document, so a caller has to test for it before parsing.
std::string TTolvaneData::GetPlayerOptionsJSON(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, std::string(),
                       [&](TGameSession& session) { return session.GetPlayerOptionsJSON(playerID); });
}

void TTolvaneData::SetPlayerOptionsJSON(TSessionID sessionID, TPlayerID playerID, std::string_view text) {
    WithSession(sessionID, [&](TGameSession& session) { session.SetPlayerOptionsJSON(playerID, text); });
}

TStringIterator TTolvaneData::GetPlayerOptionNames(TSessionID sessionID, TPlayerID playerID) {
    return WithSession(sessionID, NoNames(),
                       [&](TGameSession& session) { return session.GetPlayerOptionNames(playerID); });
}

// Works for one player as GetModifiedRuleNames does for the rules: the session applies the time,
// and the empty list is the fallback.
TStringIterator TTolvaneData::GetModifiedPlayerOptionNames(TSessionID sessionID, TPlayerID playerID,
                                                           TDateTime since) {
    return WithSession(sessionID, NoNames(), [&](TGameSession& session) {
        return session.GetModifiedPlayerOptionNames(playerID, since);
    });
}

} // namespace tolvane
