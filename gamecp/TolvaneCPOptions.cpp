// The game command processor: client options, aliases, the version name, the map list and the map prefix.

#include "gamecp/TolvaneCP.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tolvane {

namespace {

// The value of an option as the options command stores it: Booleans as True or False, numbers in their
// own text, anything else unchanged.
std::string OptionValueText(const std::string& value) {
    if (SameText(value, "TRUE")) return "True";
    if (SameText(value, "FALSE")) return "False";
    if (const std::optional<int32_t> number = ParseInt32(value)) return std::to_string(*number);
    if (const std::optional<double> number = ParseFloat(value)) return FloatToStr(*number);
    return value;
}

// "$n" in an alias text becomes parameter n of the alias command (0 is the keyword), quoted. Nothing
// when the result would be longer than limit.
std::optional<std::string> SubstituteAliasParameters(const std::string& text, const TCommandItem& item,
                                                     size_t limit) {
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        if (result.size() > limit) return std::nullopt;
        if (text[i] != '$') {
            result.push_back(text[i]);
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && end - i <= 9 && text[end] >= '0' && text[end] <= '9')
            ++end;
        const int32_t index =
            end > i + 1 ? StrToIntDef(std::string_view(text).substr(i + 1, end - i - 1), 0) : 0;
        const std::string parameter = TCommandItem::QuoteToken(item.GetParam(index));
        if (parameter.size() > limit - std::min(limit, result.size())) return std::nullopt;
        result += parameter;
        i = end - 1;
    }
    if (result.size() > limit) return std::nullopt;
    return result;
}

} // namespace

void TTolvaneCP::CmdQueryVersionName(TTolvaneCommand& item) {
    item.AddResponseToken("VERSIONNAME", true);
    item.AddResponseToken(GetProductVersion(), false);
}

void TTolvaneCP::AddOptionTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter) {
    const TClientID client = item.GetClientID();
    std::vector<std::string> names =
        modifiedOnly ? Server().GetModifiedClientOptionNames(client, item.CreatedAt).TakeRest()
                     : Server().GetClientOptionNames(client).TakeRest();
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const std::string& a, const std::string& b) { return SameText(a, b); }),
                names.end());
    const std::string upperFilter = UpperCase(filter);
    AddCommandToken(item, "OPTIONS");
    for (const std::string& name : names) {
        if (UpperCase(name).find(upperFilter) == std::string::npos) continue;
        item.AddResponseToken(name, false);
        item.AddResponseToken(Server().GetClientOptionString(client, name), false);
    }
}

void TTolvaneCP::CmdQueryOptions(TTolvaneCommand& item) {
    AddOptionTokens(item, false, UpperCase(item.GetParam(1)));
}

void TTolvaneCP::CmdOptions(TTolvaneCommand& item) {
    std::vector<std::pair<std::string, std::string>> values;
    if (item.FirstParam(false)) {
        do {
            std::string name = item.GetString();
            const bool hasValue = item.NextParam();
            const std::string value = hasValue ? item.GetString() : std::string();
            // Before any is set: a refused request changes nothing.
            Server().CheckOptionValue(value, item.GetClientID(), item.GetOrigin());
            values.emplace_back(std::move(name), OptionValueText(value));
            if (!hasValue) break;
        } while (item.NextParam());
    }
    for (const auto& [name, value] : values)
        Server().SetClientOptionString(item.GetClientID(), name, value);
    AddOptionTokens(item, true, {});
}

void TTolvaneCP::CmdAlias(TTolvaneCommand& item) {
    if (!item.FirstParam(false)) return;
    const std::string name = UpperCase(item.GetString());
    item.NextParam();
    AddCommandToken(item, "ALIAS");
    item.AddResponseToken(name, false);
    const std::string text = item.GetString();
    // One change at a time, so that the keyword table holds exactly the stored aliases.
    std::lock_guard lock(aliasLock_);
    const bool alias = !Server().GetAlias(name).empty();
    // Only an alias may be removed: a built-in keyword removed here would be gone for every client. Nor
    // may NOP become one, which clients send to open a request: it would run another client's text in
    // their name.
    if (!alias && (HasCommand(name) || (!text.empty() && name == "NOP")))
        RaiseCommandError(Format("Cannot set alias %0:s: Command exists.", {name}));
    if (const std::optional<std::string> refusal =
            Server().ChangeAlias(item.GetClientID(), item.GetOrigin(), name, text))
        RaiseCommandError(Format("Cannot set alias %0:s: %1:s", {name, *refusal}));
    if (!text.empty())
        RegisterGameCommand(name, &TTolvaneCP::RunAlias, kAliasHandlerName);
    else if (alias)
        UnregisterCommand(name);
    item.AddResponseToken(text, false);
}

void TTolvaneCP::DropClientAliases(TClientID clientID) {
    std::lock_guard lock(aliasLock_);
    for (const std::string& keyword : Server().DropClientAliases(clientID))
        UnregisterCommand(keyword);
}

void TTolvaneCP::RunAlias(TTolvaneCommand& item) {
    const std::string keyword = item.GetCommand();
    // The depth cap alone lets an alias that names itself k times run k^8 commands: the whole request
    // shares one budget.
    TTolvaneCommand::TAliasBudget& budget =
        item.RequestAliasBudget ? *item.RequestAliasBudget : item.AliasBudget;
    if (budget.Runs >= kMaxAliasRuns)
        RaiseCommandError(
            Format("Alias %0:s: more than %1:d aliases in one request.", {keyword, kMaxAliasRuns}));
    ++budget.Runs;
    // An alias that names itself, directly or through others, would recurse without end.
    if (item.AliasDepth >= kMaxAliasNesting)
        RaiseCommandError(Format("Alias %0:s nested more than %1:d deep.", {keyword, kMaxAliasNesting}));
    const std::optional<std::string> text =
        SubstituteAliasParameters(Server().GetAlias(keyword), item, kMaxAliasText - budget.Text);
    if (!text)
        RaiseCommandError(Format("Alias %0:s: more than %1:d characters of alias text in one request.",
                                 {keyword, static_cast<int64_t>(kMaxAliasText)}));
    budget.Text += text->size();

    TTolvaneCommand expansion;
    expansion.AliasDepth = item.AliasDepth + 1;
    expansion.RequestAliasBudget = &budget;
    expansion.RequestSessions = item.RequestSessions ? item.RequestSessions : &item.Sessions;
    expansion.RequestChanging = item.RequestChanging ? item.RequestChanging : &item.Changing;
    expansion.SetText(*text);
    // The expansion runs as its client: the same caps and the same name in the log as the request.
    expansion.SetClientID(item.GetClientID());
    expansion.SetOrigin(item.GetOrigin());
    expansion.SetFlags(item.GetFlags() & rfPausable);
    expansion.Parse();
    ProcessItem(expansion, false);
    // An expansion cannot stop halfway: its sleeps are waited for after the alias, within one sleep's
    // longest time, without the worker.
    if (item.AliasDepth == 0 && budget.PauseMilliseconds > 0) {
        const auto longest = static_cast<int64_t>(kMaxSleepSeconds * 1000.0);
        item.SetCustomID(static_cast<int32_t>(std::min(budget.PauseMilliseconds, longest)));
        item.SetFlags(item.GetFlags() | rfPaused);
        budget.PauseMilliseconds = 0;
    }
    // Notices the expansion raised (a chat, a change others must hear of) go out with the request's
    // reply; without the mark the hub would hand them back to the requester as text.
    item.SetFlags(item.GetFlags() | (expansion.GetFlags() & rfReprocess));

    for (int32_t r = 0; r < expansion.GetResponseCount(); ++r) {
        const int32_t params = expansion.GetResponseParamCount(r);
        for (int32_t p = 0; p <= params; ++p)
            item.AddResponseToken(expansion.GetResponseParam(r, p), p == 0);
    }
}

void TTolvaneCP::CmdQueryMaps(TTolvaneCommand& item) {
    item.AddResponseToken("MAPS", true);
    for (TMapID map : Server().GetMapIDs()) {
        item.AddResponseInt(map);
        item.AddResponseToken(Server().GetMapNameByID(map), false);
    }
}

void TTolvaneCP::CmdMap(TTolvaneCommand& item) {
    const std::string token = item.GetString();
    TMapID map = Server().GetMapID(token);
    if (map == 0) map = static_cast<TMapID>(ParseInt32(token).value_or(0));
    if (!Server().HasMapByID(map)) RaiseCommandError(Format("Unknown map: %0:s", {token}));
    item.MapID = map;
    const std::string name = Server().GetMapNameByID(map);
    auto addHeader = [&] {
        item.AddResponseToken("MAP", true);
        item.AddResponseInt(map);
        item.AddResponseToken(name, false);
    };
    addHeader();

    item.NextParam();
    const std::string sub = UpperCase(item.GetString());
    item.NextParam();
    if (sub.empty()) return;
    try {
        ProcessCommand(Format("MAP %0:s", {sub}), item);
    } catch (const std::exception& e) {
        item.DeleteCommandResponse(-1);
        addHeader();
        item.AddResponseToken("ERROR", false);
        item.AddResponseToken(sub, false);
        item.AddResponseToken(e.what(), false);
    }
}

} // namespace tolvane
