#pragma once
// The game command processor: the keyword table of the game commands, the game context of a request, the
// SID, PLAYERID and MAP prefixes with their checks, change notifications, suggestions, help, client
// options and aliases.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "gamecp/CustomCommandProcessor.h"
#include "gamecp/TolvaneServer.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// A command item with the game context that the prefixes fill while the commands run; none of it is part
// of the JSON form.
class TTolvaneCommand : public TCommandItem {
public:
    TTolvaneCommand();

    TSessionID SessionID = 0;
    TPlayerID PlayerID = 0;
    TClientID PlayerClientID = 0; // the client holding PlayerID, 0 for none
    TMapID MapID = 0;
    bool AllowOverride = false;
    TDateTime CreatedAt = 0.0; // UTC
    // How many alias expansions this item lies inside.
    int32_t AliasDepth = 0;
};

class TTolvaneCP : public TCustomCommandProcessor {
public:
    // A handler of a game command.
    using THandlerMethod = void (TTolvaneCP::*)(TTolvaneCommand&);
    // Appends the delivered tokens of a notification to the item's last response; nullptr for none.
    using TBuilder = void (TTolvaneCP::*)(TTolvaneCommand&);

    // An alias that expands to aliases stops at this depth.
    static constexpr int32_t kMaxAliasNesting = 8;

    // Without a server, one whose default map is data/map.db beside this library. Opens no database: the
    // INIT command does.
    explicit TTolvaneCP(std::unique_ptr<TTolvaneServer> server = nullptr);
    ~TTolvaneCP() override;

    TTolvaneServer& Server() const { return *server_; }
    std::string GetInternalName() const override;
    std::string GetFileVersion() const override;
    std::string GetProductVersion() const;

    // Dice coefficient of character bigrams: 1 for texts equal without ASCII case, 0 with an empty or
    // one-character text.
    double CommandSimilarity(std::string_view a, std::string_view b) const override;

    // ---- Shared by the handlers
    [[noreturn]] void RaiseCommandError(const std::string& message) const;
    void CheckSession(TSessionID sessionID);
    void CheckSessionNotRunning(TTolvaneCommand& item);
    void CheckSessionRunning(TTolvaneCommand& item);
    void CheckSessionConnected(TTolvaneCommand& item);
    void CheckSessionConnectedEx(TTolvaneCommand& item);
    void CheckPlayer(TTolvaneCommand& item);
    void CheckActivePlayer(TTolvaneCommand& item);
    void CheckOperatingStage(TTolvaneCommand& item);
    void CheckPlayerConnected(TTolvaneCommand& item);
    // An empty message raises "Not allowed while another client is connected.".
    void CheckNoOtherClient(TTolvaneCommand& item, const std::string& message = {});
    // The tile as the requesting client reads tiles, appended to the last response.
    void AddTileToken(TTolvaneCommand& item, TTileID tileID);

    // ---- Session change notifications
    // To the clients holding players of the item's session; true when the requester is one of them.
    bool NotifySession(TTolvaneCommand& item, std::initializer_list<std::string_view> tokens);
    bool NotifySession(TTolvaneCommand& item, const std::vector<std::string>& tokens);
    // To the clients attached to the session: the notice to those without DirectUpdate, the direct update
    // to those with it (built per client when perClient). True when any attached client uses DirectUpdate.
    bool NotifySessionDirect(TTolvaneCommand& item, TBuilder notice, TBuilder direct, bool perClient);
    void NotifySessionInfo(TTolvaneCommand& item);
    void NotifyPlayerInfo(TTolvaneCommand& item);
    void NotifyRules(TTolvaneCommand& item);
    void NotifySessionChange(TTolvaneCommand& item);
    void NotifyRulesChange(TTolvaneCommand& item);
    void NotifyPlayerChange(TTolvaneCommand& item);
    void NotifyTrackChange(TTolvaneCommand& item);
    void NotifyRoll(TTolvaneCommand& item);

    // ---- Unknown commands, options and aliases
    void DoUnknownCommand(TCommandItem& item);
    void AddOptionTokens(TTolvaneCommand& item, bool modifiedOnly, std::string_view filter);

protected:
    // Registers a game command; its handler receives the item as a game command item.
    void RegisterGameCommand(std::string_view keyword, THandlerMethod handler, std::string_view name);
    static TTolvaneCommand& GameItem(TCommandItem& item);
    // Appends to the response this command has begun (a prefix's header), else begins one: a command never
    // adds to the answer of another command.
    static void AddCommandToken(TCommandItem& item, std::string_view token);

    void DoInit(TCommandItem& item);
    void DoTerminate(TCommandItem& item);

    // Handlers. Each comment gives the request and the reply.
    // ?VERSIONNAME -> VERSIONNAME <product version>
    void CmdQueryVersionName(TTolvaneCommand& item);
    // ?OPTIONS [filter] -> OPTIONS {name value}, names sorted, containing the filter
    void CmdQueryOptions(TTolvaneCommand& item);
    // OPTIONS {name value} -> OPTIONS {name value} of the options this request changed
    void CmdOptions(TTolvaneCommand& item);
    // ALIAS name [text] -> ALIAS NAME text; an empty text removes the alias
    void CmdAlias(TTolvaneCommand& item);
    // <alias> [params] -> the responses of the alias text, $n replaced by parameter n
    void RunAlias(TTolvaneCommand& item);
    // ?MAPS -> MAPS {id name}
    void CmdQueryMaps(TTolvaneCommand& item);
    // MAP name-or-id [sub-command ...] -> MAP id name [answer of MAP sub-command], or MAP id name ERROR SUB
    // message
    void CmdMap(TTolvaneCommand& item);
    // HELP [words] -> HELP {keyword}, HELP <topic text>, or HELP {suggested keyword}
    void CmdHelp(TTolvaneCommand& item);
    // SID session [keyword params] -> SID session [answer of SID keyword], or SID session ERROR KEYWORD
    // message
    void CmdSid(TTolvaneCommand& item);
    // [SID session] PLAYERID player {player} [keyword params] -> per player SID session PLAYERID player
    // [answer of PLAYERID keyword], or ... ERROR KEYWORD message
    void CmdPlayerId(TTolvaneCommand& item);

    // The direct updates of the change notifications, set by the queries that build them; until then the
    // notice goes to every attached client.
    TBuilder sessionInfoUpdate_ = nullptr;
    TBuilder playerInfoUpdate_ = nullptr;
    TBuilder rulesUpdate_ = nullptr;

private:
    // Handlers suggested with a player command are written behind a session prefix.
    static std::string SuggestionText(const std::string& keyword);

    std::unique_ptr<TTolvaneServer> server_;
};

} // namespace tolvane
