// The game command processor: listing and setting session rules, player options and map rules.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Strings.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The match is case-sensitive and may lie anywhere in the name; the query commands lower-case
// their filter before it gets here.
bool PassesFilter(const std::string& name, std::string_view filter) {
    return filter.empty() || name.find(filter) != std::string::npos;
}

} // namespace

void TTolvaneCP::AddRulesTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter) {
    const TSessionID session = item.SessionID;
    item.AddResponseToken("RULES", false);
    std::vector<std::string> names = modifiedOnly
                                         ? Server().GetModifiedRuleNames(session, item.CreatedAt).TakeRest()
                                         : Server().GetSessionRuleNames(session).TakeRest();
    // The set puts the names in sorted order and holds each one once, whatever order the server
    // lists them in.
    const std::set<std::string> sorted(names.begin(), names.end());
    for (const std::string& name : sorted) {
        if (!PassesFilter(name, filter)) continue;
        item.AddResponseToken(name, false);
        item.AddResponseToken(Server().GetSessionRuleString(session, name), false);
    }
}

// Gives the full list the one-argument shape in which NotifySessionDirect calls a builder.
void TTolvaneCP::AddAllRulesTokens(TTolvaneCommand& item) {
    AddRulesTokens(item, false, {});
}

void TTolvaneCP::CmdSidQueryRules(TTolvaneCommand& item) {
    AddRulesTokens(item, false, LowerCase(item.GetString()));
}

void TTolvaneCP::CmdSidRules(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    CheckSessionConnectedEx(item);
    const std::vector<std::string> params = RemainingParams(item);
    std::vector<std::pair<std::string, std::string>> values;
    for (size_t i = 0; i < params.size(); ++i) {
        // A value is passed over here when its own turn comes, because it names no rule. If a, b
        // and c are rules, "a 5 b c 7" gives a the value 5, empties b and gives c the value 7. A
        // value spelled like a rule is therefore read as a rule.
        if (!Server().HasSessionRule(session, params[i])) continue;
        // A rule followed by another rule, or by nothing, is emptied.
        const bool hasValue = i + 1 < params.size() && !Server().HasSessionRule(session, params[i + 1]);
        values.emplace_back(params[i], hasValue ? params[i + 1] : std::string());
    }
    // A rule can move track (the prebuilt track) or what the game is worth.
    if (!values.empty()) CheckSessionNotFinished(item);
    // A value that a rule cannot take refuses the whole request, so that the rules stay as one set.
    std::string refusals;
    // All values are asked about before the first is set, and the refusals are joined with a
    // space, so two refused values come back in one error.
    for (const auto& [name, value] : values)
        if (const auto refusal =
                Server().RefuseSessionRuleValue(session, item.GetClientID(), item.GetOrigin(), name, value))
            refusals += (refusals.empty() ? "" : " ") + *refusal;
    if (!refusals.empty()) RaiseCommandError(refusals);
    for (const auto& [name, value] : values)
        Server().SetSessionRuleString(session, name, value);
    if (!values.empty()) {
        // Judged against the rules as a set: a line that one of them alone would break may hold again.
        Server().DropLinesThatNoLongerHold(session);
        Server().NoteSettingChange(session);
    }
    AddRulesTokens(item, true, {});
    // Runs last because it opens responses of its own. It also marks the rules as announced, which
    // keeps AnnounceSessionChanges from sending them again.
    NotifyRules(item);
}

void TTolvaneCP::AddPlayerOptionTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    item.AddResponseToken("OPTIONS", false);
    std::set<std::string> modified;
    if (modifiedOnly) {
        std::vector<std::string> names =
            Server().GetModifiedPlayerOptionNames(session, player, item.CreatedAt).TakeRest();
        modified.insert(names.begin(), names.end());
    }
    // Options go out in the server's order, unlike the sorted rules; the set of modified names
    // serves only as a lookup.
    for (const std::string& name : Server().GetPlayerOptionNames(session, player)) {
        if (!PassesFilter(name, filter)) continue;
        if (modifiedOnly && modified.count(name) == 0) continue;
        item.AddResponseToken(name, false);
        item.AddResponseToken(Server().GetPlayerOptionString(session, player, name), false);
    }
}

void TTolvaneCP::CmdPlayerQueryOptions(TTolvaneCommand& item) {
    AddPlayerOptionTokens(item, false, LowerCase(item.GetString()));
}

void TTolvaneCP::CmdPlayerOptions(TTolvaneCommand& item) {
    const TSessionID session = item.SessionID;
    const TPlayerID player = item.PlayerID;
    CheckPlayerConnected(item);
    const std::vector<std::string> params = RemainingParams(item);
    if (!params.empty()) CheckSessionNotFinished(item);
    // These views point into params, so params must stay alive and unchanged until the values have
    // been set.
    std::vector<std::pair<std::string_view, std::string_view>> values;
    for (size_t i = 0; i < params.size(); ++i) {
        const std::string_view next = i + 1 < params.size() ? params[i + 1] : std::string_view();
        // Unlike in CmdSidRules, a first parameter that is no known option is not passed over: it
        // still takes the next one as its value. If x and y are options, "x y 5" empties x and
        // sets y to 5, while "x 5 y" sets x to 5, steps over the 5 and empties y.
        if (Server().HasPlayerOption(session, player, params[i]) &&
            Server().HasPlayerOption(session, player, next)) {
            values.emplace_back(params[i], std::string_view());
            continue;
        }
        // Before any is set: a refused request changes nothing.
        Server().CheckOptionValue(next, item.GetClientID(), item.GetOrigin());
        values.emplace_back(params[i], next);
        ++i;
    }
    for (const auto& [name, value] : values)
        Server().SetPlayerOptionString(session, player, name, value);
    if (!params.empty()) Server().NoteSettingChange(session);
    AddPlayerOptionTokens(item, true, {});
    // Receivers learn of changed options through the same notice as changed rules.
    NotifyRules(item);
}

void TTolvaneCP::CmdMapQueryRules(TTolvaneCommand& item) {
    const std::string parameter = item.GetString();
    const std::string filter = LowerCase(parameter);
    // Checked before RULES is written, so that an unknown map leaves no half answer in front of
    // the error.
    if (!Server().HasMapByID(item.MapID)) RaiseCommandError(Format("Unknown map: %0:s", {parameter}));
    item.AddResponseToken("RULES", false);
    for (const std::string& name : Server().GetMapRuleNamesByID(item.MapID)) {
        if (!PassesFilter(name, filter)) continue;
        item.AddResponseToken(name, false);
        item.AddResponseToken(Server().GetMapRuleByID(item.MapID, name), false);
    }
}

} // namespace tolvane
