// The game command processor: its keyword table, the request context, the shared checks, start and end,
// suggestions and help.

#include "gamecp/TolvaneCP.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Format.h"
#include "base/Strings.h"
#include "gamecp/GameCPVersion.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

namespace tolvane {

namespace {

// One line per game command. The handlers of the later command groups join this table.
struct TKeywordEntry {
    const char* Keyword;
    // A plain member pointer; RegisterGameCommand binds it to this object and wraps it, so a
    // handler listed here needs no code of its own for the search budget or for yielding.
    TTolvaneCP::THandlerMethod Handler;
    const char* Name;
};

} // namespace

// Stamps the request with the UTC time at which its item is created, not the time at which it is
// run.
TTolvaneCommand::TTolvaneCommand() : CreatedAt(SystemNowUTC()) {}

// Takes ownership of the server; a null pointer is allowed and gets a default server on the map
// database in the library's own folder. The item class, the command table and the hooks are then
// set up on that server.
TTolvaneCP::TTolvaneCP(std::unique_ptr<TTolvaneServer> server) : server_(std::move(server)) {
    if (!server_) server_ = std::make_unique<TTolvaneServer>(LibraryFolder() + "/data/map.db");
    // The factory reads the step limit each time it makes an item, so a limit changed by
    // SetSearchStepsPerLine holds for the requests created after it, while an item already made
    // keeps the budget it got.
    SetItemClass([this] {
        auto item = std::make_unique<TTolvaneCommand>();
        item->SearchBudget = TSearchBudget(searchStepsPerLine_.load());
        return item;
    });

    // Two keywords may share a handler, as "help" and "?help" do. The wording of a keyword matters
    // beyond its lookup: ChangesGame reads it to decide whether the command counts as a change.
    static const TKeywordEntry kKeywords[] = {
        {"?versionname", &TTolvaneCP::CmdQueryVersionName, "TTolvaneCP.CmdQueryVersionName"},
        {"?options", &TTolvaneCP::CmdQueryOptions, "TTolvaneCP.CmdQueryOptions"},
        {"options", &TTolvaneCP::CmdOptions, "TTolvaneCP.CmdOptions"},
        {"alias", &TTolvaneCP::CmdAlias, "TTolvaneCP.CmdAlias"},
        {"?maps", &TTolvaneCP::CmdQueryMaps, "TTolvaneCP.CmdQueryMaps"},
        {"map", &TTolvaneCP::CmdMap, "TTolvaneCP.CmdMap"},
        {"help", &TTolvaneCP::CmdHelp, "TTolvaneCP.CmdHelp"},
        {"?help", &TTolvaneCP::CmdHelp, "TTolvaneCP.CmdHelp"},
        {"sid", &TTolvaneCP::CmdSid, "TTolvaneCP.CmdSid"},
        {"sid playerid", &TTolvaneCP::CmdPlayerId, "TTolvaneCP.CmdPlayerId"},
        {"playerid", &TTolvaneCP::CmdPlayerId, "TTolvaneCP.CmdPlayerId"},
        {"sid ?status", &TTolvaneCP::CmdSidQueryStatus, "TTolvaneCP.CmdSidQueryStatus"},
        {"addsession", &TTolvaneCP::CmdAddSession, "TTolvaneCP.CmdAddSession"},
        {"removesession", &TTolvaneCP::CmdRemoveSession, "TTolvaneCP.CmdRemoveSession"},
        {"?sessions", &TTolvaneCP::CmdQuerySessions, "TTolvaneCP.CmdQuerySessions"},
        {"?sessionlist", &TTolvaneCP::CmdQuerySessionList, "TTolvaneCP.CmdQuerySessionList"},
        {"sid ?name", &TTolvaneCP::CmdSidQueryName, "TTolvaneCP.CmdSidQueryName"},
        {"sid name", &TTolvaneCP::CmdSidName, "TTolvaneCP.CmdSidName"},
        {"sid ?qinfo", &TTolvaneCP::CmdSidQueryQInfo, "TTolvaneCP.CmdSidQueryQInfo"},
        {"sid ?info", &TTolvaneCP::CmdSidQueryInfo, "TTolvaneCP.CmdSidQueryInfo"},
        {"sid ?map", &TTolvaneCP::CmdSidQueryMap, "TTolvaneCP.CmdSidQueryMap"},
        {"sid map", &TTolvaneCP::CmdSidMap, "TTolvaneCP.CmdSidMap"},
        {"sid start", &TTolvaneCP::CmdSidStart, "TTolvaneCP.CmdSidStart"},
        {"sid stop", &TTolvaneCP::CmdSidStop, "TTolvaneCP.CmdSidStop"},
        {"sid remove", &TTolvaneCP::CmdRemoveSession, "TTolvaneCP.CmdRemoveSession"},
        {"sid addplayer", &TTolvaneCP::CmdSidAddPlayer, "TTolvaneCP.CmdSidAddPlayer"},
        {"sid ?players", &TTolvaneCP::CmdSidQueryPlayers, "TTolvaneCP.CmdSidQueryPlayers"},
        {"sid ?running", &TTolvaneCP::CmdSidQueryRunning, "TTolvaneCP.CmdSidQueryRunning"},
        {"?coord", &TTolvaneCP::CmdQueryCoord, "TTolvaneCP.CmdQueryCoord"},
        {"?tilesize", &TTolvaneCP::CmdQueryTileSize, "TTolvaneCP.CmdQueryTileSize"},
        {"map ?layout", &TTolvaneCP::CmdMapQueryLayout, "TTolvaneCP.CmdMapQueryLayout"},
        {"map ?destinations", &TTolvaneCP::CmdMapQueryDestinations, "TTolvaneCP.CmdMapQueryDestinations"},
        {"map ?icon", &TTolvaneCP::CmdMapQueryIcon, "TTolvaneCP.CmdMapQueryIcon"},
        {"map ?borders", &TTolvaneCP::CmdMapQueryBorders, "TTolvaneCP.CmdMapQueryBorders"},
        {"map ?rivers", &TTolvaneCP::CmdMapQueryRivers, "TTolvaneCP.CmdMapQueryRivers"},
        {"map ?streams", &TTolvaneCP::CmdMapQueryStreams, "TTolvaneCP.CmdMapQueryStreams"},
        {"map ?boundaries", &TTolvaneCP::CmdMapQueryBoundaries, "TTolvaneCP.CmdMapQueryBoundaries"},
        {"map ?tracks", &TTolvaneCP::CmdMapQueryTracks, "TTolvaneCP.CmdMapQueryTracks"},
        {"map ?ferries", &TTolvaneCP::CmdMapQueryFerries, "TTolvaneCP.CmdMapQueryFerries"},
        {"map ?labels", &TTolvaneCP::CmdMapQueryLabels, "TTolvaneCP.CmdMapQueryLabels"},
        {"map ?interior", &TTolvaneCP::CmdMapQueryInterior, "TTolvaneCP.CmdMapQueryInterior"},
        {"playerid ?info", &TTolvaneCP::CmdPlayerQueryInfo, "TTolvaneCP.CmdPlayerQueryInfo"},
        {"playerid ?qinfo", &TTolvaneCP::CmdPlayerQueryQInfo, "TTolvaneCP.CmdPlayerQueryQInfo"},
        {"playerid name", &TTolvaneCP::CmdPlayerName, "TTolvaneCP.CmdPlayerName"},
        {"playerid ?name", &TTolvaneCP::CmdPlayerQueryName, "TTolvaneCP.CmdPlayerQueryName"},
        {"playerid color", &TTolvaneCP::CmdPlayerColor, "TTolvaneCP.CmdPlayerColor"},
        {"playerid ?color", &TTolvaneCP::CmdPlayerQueryColor, "TTolvaneCP.CmdPlayerQueryColor"},
        {"playerid ai", &TTolvaneCP::CmdPlayerAi, "TTolvaneCP.CmdPlayerAi"},
        {"playerid ?ai", &TTolvaneCP::CmdPlayerQueryAi, "TTolvaneCP.CmdPlayerQueryAi"},
        {"playerid ?credit", &TTolvaneCP::CmdPlayerQueryCredit, "TTolvaneCP.CmdPlayerQueryCredit"},
        {"playerid ?turns", &TTolvaneCP::CmdPlayerQueryTurns, "TTolvaneCP.CmdPlayerQueryTurns"},
        {"playerid ?turn", &TTolvaneCP::CmdPlayerQueryTurn, "TTolvaneCP.CmdPlayerQueryTurn"},
        {"playerid ?tracklen", &TTolvaneCP::CmdPlayerQueryTrackLen, "TTolvaneCP.CmdPlayerQueryTrackLen"},
        {"playerid ?connected", &TTolvaneCP::CmdPlayerQueryConnected, "TTolvaneCP.CmdPlayerQueryConnected"},
        {"playerid ?tracks", &TTolvaneCP::CmdPlayerQueryTracks, "TTolvaneCP.CmdPlayerQueryTracks"},
        {"playerid remove", &TTolvaneCP::CmdPlayerRemove, "TTolvaneCP.CmdPlayerRemove"},
        {"echo", &TTolvaneCP::CmdEcho, "TTolvaneCP.CmdEcho"},
        {"close", &TTolvaneCP::CmdClose, "TTolvaneCP.CmdClose"},
        {"sid disconnect", &TTolvaneCP::CmdSidDisconnect, "TTolvaneCP.CmdSidDisconnect"},
        {"sid chat", &TTolvaneCP::CmdSidChat, "TTolvaneCP.CmdSidChat"},
        {"sid ?connected", &TTolvaneCP::CmdSidQueryConnected, "TTolvaneCP.CmdSidQueryConnected"},
        {"sid ?connectedplayerid", &TTolvaneCP::CmdSidQueryConnectedPlayerId,
         "TTolvaneCP.CmdSidQueryConnectedPlayerId"},
        {"sid ?activeplayerid", &TTolvaneCP::CmdSidQueryActivePlayerId,
         "TTolvaneCP.CmdSidQueryActivePlayerId"},
        {"sid notify", &TTolvaneCP::CmdSidNotify, "TTolvaneCP.CmdSidNotify"},
        {"sid ?notify", &TTolvaneCP::CmdSidQueryNotify, "TTolvaneCP.CmdSidQueryNotify"},
        {"playerid connect", &TTolvaneCP::CmdPlayerConnect, "TTolvaneCP.CmdPlayerConnect"},
        {"playerid disconnect", &TTolvaneCP::CmdPlayerDisconnect, "TTolvaneCP.CmdPlayerDisconnect"},
        {"?connectedsid", &TTolvaneCP::CmdQueryConnectedSid, "TTolvaneCP.CmdQueryConnectedSid"},
        {"map ?rules", &TTolvaneCP::CmdMapQueryRules, "TTolvaneCP.CmdMapQueryRules"},
        {"sid ?rules", &TTolvaneCP::CmdSidQueryRules, "TTolvaneCP.CmdSidQueryRules"},
        {"sid rules", &TTolvaneCP::CmdSidRules, "TTolvaneCP.CmdSidRules"},
        {"playerid ?options", &TTolvaneCP::CmdPlayerQueryOptions, "TTolvaneCP.CmdPlayerQueryOptions"},
        {"playerid options", &TTolvaneCP::CmdPlayerOptions, "TTolvaneCP.CmdPlayerOptions"},
        {"save", &TTolvaneCP::CmdSave, "TTolvaneCP.CmdSave"},
        {"sleep", &TTolvaneCP::CmdSleep, "TTolvaneCP.CmdSleep"},
    };
    // Goes through RegisterGameCommand and not RegisterCommand, since only the former adds the
    // wrapper that notes changes, charges searches and yields.
    for (const TKeywordEntry& entry : kKeywords)
        RegisterGameCommand(entry.Keyword, entry.Handler, entry.Name);
    RegisterTrackCommands();
    RegisterPlayCommands();

    SetOnInit([this](TCommandItem& item) { DoInit(item); });
    SetOnTerminate([this](TCommandItem& item) { DoTerminate(item); });
    SetOnUnknownCommand([this](TCommandItem& item) { DoUnknownCommand(item); });
    sessionInfoUpdate_ = &TTolvaneCP::CmdSidQueryQInfo;
    playerInfoUpdate_ = &TTolvaneCP::CmdPlayerQueryQInfo;
    rulesUpdate_ = &TTolvaneCP::AddAllRulesTokens;
}

TTolvaneCP::~TTolvaneCP() = default;

std::string TTolvaneCP::GetInternalName() const {
    return kGameCPInternalName;
}

std::string TTolvaneCP::GetFileVersion() const {
    return kGameCPFileVersion;
}

std::string TTolvaneCP::GetProductVersion() const {
    return kGameCPProductVersion;
}

namespace {

// A command that may change a game: neither a question (its last word begins with "?") nor one of the
// prefixes, which only name what the command after them acts on. Such a request may have to be written to
// the game file; one of questions only leaves a game that is not running as it was.
bool ChangesGame(std::string_view keyword) {
    // Only the last word decides about a question: "sid ?status" has its last space at index 3, so
    // the word is "?status" and the result is false; "sid start" gives "start" and ends as true. A
    // keyword without a space is judged whole.
    const size_t last = keyword.find_last_of(' ');
    const std::string_view word = last == std::string_view::npos ? keyword : keyword.substr(last + 1);
    if (!word.empty() && word.front() == '?') return false;
    for (const std::string_view prefix : {"sid", "playerid", "sid playerid", "help"})
        if (SameText(keyword, prefix)) return false;
    // Whatever is neither a question nor a listed prefix counts as a change, even a command such
    // as "echo". A new prefix that only selects a target must be added to the list above.
    return true;
}

} // namespace

// Wraps the handler in the steps each game command shares. The change mark is worked out once, at
// registration, so the wrapper does not have to hold on to the keyword view.
void TTolvaneCP::RegisterGameCommand(std::string_view keyword, THandlerMethod handler,
                                     std::string_view name) {
    RegisterCommand(
        keyword,
        [this, handler, changing = ChangesGame(keyword)](TCommandItem& item) {
            TTolvaneCommand& game = GameItem(item);
            // Noted before the handler runs, so that a handler which throws halfway has still been
            // counted as a change when ProcessRequest saves.
            if (changing) game.NoteChanging();
            // The scope lasts to the end of the wrapper, so the searches of the handler are
            // charged to this item's budget before YieldAfterSlice reads what is left of it.
            const TSearchBudget::TScope searches(game.SearchBudget);
            (this->*handler)(game);
            // Reached only when the handler returns normally; a command that throws does not pause
            // its line here.
            YieldAfterSlice(game);
        },
        name);
}

// Runs one slice of a request line in a fixed order: restore the budget of a paused line, run the
// commands, save the touched sessions, then remember the budget if the line paused again. The save
// comes before the return, so the answers can still be rewritten if it fails.
int32_t TTolvaneCP::ProcessRequest(uint32_t requestID) {
    auto* game = dynamic_cast<TTolvaneCommand*>(GetRequestItem(requestID));
    if (game == nullptr) return TCustomCommandProcessor::ProcessRequest(requestID);
    // A line is known by its client and its command ID together, as two clients may use the same
    // command ID.
    const std::pair<TClientID, uint32_t> line{game->GetClientID(), game->GetCommandID()};
    // The counter lets the usual request, with no line paused, skip the lock. It is written under
    // the lock after each change of the map.
    if (pausedLineCount_.load(std::memory_order_acquire) != 0) {
        std::lock_guard lock(pausedLinesLock_);
        if (const auto paused = pausedLines_.find(line); paused != pausedLines_.end()) {
            // The hub hands a paused line back from the command after its sleep.
            if ((game->GetFlags() & rfPausable) != 0 && game->GetCustomID() > 0)
                game->SearchBudget.SetLeft(paused->second);
            // The entry goes whether or not its budget was taken over. A new request that reuses
            // the ID of a paused line thus keeps its full budget and leaves no stale entry behind.
            pausedLines_.erase(paused);
            pausedLineCount_.store(pausedLines_.size(), std::memory_order_release);
        }
    }
    // Must follow the restoring of the budget: YieldAfterSlice measures the steps of this slice
    // from here, not from the start of the line.
    game->SliceStart = game->SearchBudget.GetLeft();
    // Responses below this index were there before this run; a failed save rewrites only those
    // from here on.
    const int32_t answered = game->GetResponseCount();
    // Remembered so that a failed save takes back the flag only if this run set it.
    const bool reprocess = (game->GetFlags() & rfReprocess) != 0;
    int32_t result = TCustomCommandProcessor::ProcessRequest(requestID);
    // Before the answer goes out: a client told that its turn has ended finds it so after a crash.
    if (!game->Sessions.empty()) {
        std::string failure;
        // Gets every session noted by this run, together with the mark whether a changing command
        // was among them.
        if (!Server().SaveSessions(game->Sessions, game->Changing, &failure)) {
            std::vector<std::vector<std::string>> notices;
            AnswerNotSaved(*game, answered, failure, notices);
            KeepUnsavedNotices(std::move(notices));
            // AnswerNotSaved has taken the REPROCESS responses out of the item, so a flag raised
            // for them in this run must go as well.
            if (!reprocess) game->SetFlags(game->GetFlags() & ~rfReprocess);
            result = kProcCommandFailed;
        } else if (unsavedNoticeSessions_.load(std::memory_order_acquire) != 0) {
            AnnounceSavedLate(*game);
        }
        // Cleared after success and failure alike, so that another run of this item saves only the
        // sessions it notes itself.
        game->Sessions.clear();
        game->Changing = false;
    }
    // The steps left travel with the line across its pause. With a budget of 1000 and 300 steps
    // spent, 700 is stored and the next slice starts at 700; without this a line could win a fresh
    // budget with each pause.
    if ((game->GetFlags() & rfPaused) != 0) {
        std::lock_guard lock(pausedLinesLock_);
        pausedLines_[line] = game->SearchBudget.GetLeft();
        pausedLineCount_.store(pausedLines_.size(), std::memory_order_release);
    }
    return result;
}

namespace {

// The keyword of the command after its SID and PLAYERID prefixes, as an error names it.
std::string KeywordAfterPrefixes(const TCommandItem& item, int32_t command) {
    // Index 0 is the command word itself, so there is one token more than there are parameters.
    // For "SID 3 PLAYERID 5 name" count is 5, at goes from 0 to 2 past the session, to 3 past
    // PLAYERID and to 4 past the number, and the result is "NAME".
    const int32_t count = item.GetParamCount(command) + 1;
    int32_t at = 0;
    if (at + 1 < count && SameText(item.GetParamOf(command, at), "SID")) at += 2;
    // PLAYERID may be followed by several numbers; the loop passes each positive one and stops at
    // the first token that is not.
    if (at < count && SameText(item.GetParamOf(command, at), "PLAYERID"))
        for (++at; at < count && item.GetIntParamOf(command, at) > 0;)
            ++at;
    // When the prefixes use up the line, at can reach count; the clamp keeps the index on the last
    // token.
    return UpperCase(item.GetParamOf(command, std::min(at, count - 1)));
}

} // namespace

// Rewrites the responses from index first on after a failed save. It works in two passes, first
// collecting the new answers and then deleting and adding, because a response can only be added
// for the command under the item's cursor.
void TTolvaneCP::AnswerNotSaved(TTolvaneCommand& item, int32_t first, const std::string& reason,
                                std::vector<std::vector<std::string>>& notices) {
    const std::string text = Format("The game could not be saved (%0:s): this is not done until a later "
                                    "request of the game has saved it.",
                                    {reason});
    // Each answer keeps the session and player it names; an answer of success becomes the error, and a
    // notice of the change goes nowhere: nobody is told of a game the file does not hold.
    struct TAnswer {
        // Index of the command this answer belongs to, needed to put the cursor on it when the
        // answer is added again.
        int32_t Command = -1;
        std::vector<std::string> Tokens;
    };
    std::vector<TAnswer> answers;
    for (int32_t r = first; r < item.GetResponseCount(); ++r) {
        const int32_t command = item.GetResponseAssignment(r);
        // As with commands, parameter 0 is the first word of the response, hence one more than the
        // parameter count.
        const int32_t count = item.GetResponseParamCount(r) + 1;
        // A notice is moved out whole, tokens in order, and gets no entry in answers; so it
        // vanishes from the reply while the caller can still keep it for a later save.
        if (item.GetResponse(r) == "REPROCESS") {
            std::vector<std::string>& notice = notices.emplace_back();
            for (int32_t p = 0; p < count; ++p)
                notice.push_back(item.GetResponseParam(r, p));
            continue;
        }
        // A response tied to no command has no place to be added again, so it is dropped with the
        // deletion below.
        if (command < 0) continue;
        TAnswer& answer = answers.emplace_back();
        answer.Command = command;
        int32_t p = 0;
        // Copies the leading pairs of prefix and number. The test on p + 1 makes sure that a
        // prefix without its value is not read past the end.
        while (p + 1 < count &&
               (item.GetResponseParam(r, p) == "SID" || item.GetResponseParam(r, p) == "PLAYERID")) {
            answer.Tokens.push_back(item.GetResponseParam(r, p));
            answer.Tokens.push_back(item.GetResponseParam(r, p + 1));
            p += 2;
        }
        // A command that had already failed keeps its own error text: it did not fail because of
        // the save.
        if (p < count && item.GetResponseParam(r, p) == "ERROR") {
            for (; p < count; ++p)
                answer.Tokens.push_back(item.GetResponseParam(r, p));
            continue;
        }
        // The rest of a successful answer is left out. To the command "SID 3 PLAYERID 5 name x",
        // an answer that starts with SID 3 PLAYERID 5 becomes SID 3 PLAYERID 5 ERROR NAME and the
        // text above.
        answer.Tokens.push_back("ERROR");
        answer.Tokens.push_back(KeywordAfterPrefixes(item, command));
        answer.Tokens.push_back(text);
    }
    while (item.GetResponseCount() > first)
        item.DeleteResponse(-1);
    // The hub goes on after the command of the last answer: the cursor comes back where it was.
    const int32_t cursor = item.GetCommandIndex();
    // A new response is assigned to the command the cursor stands on, so the cursor is walked from
    // the first command each time: for Command 2 that is two steps.
    for (const TAnswer& answer : answers) {
        item.FirstCommand();
        for (int32_t c = 0; c < answer.Command; ++c)
            item.NextCommand();
        // Only the first token opens a response; the others are appended to it.
        for (size_t t = 0; t < answer.Tokens.size(); ++t)
            item.AddResponseToken(answer.Tokens[t], t == 0);
    }
    item.FirstCommand();
    for (int32_t c = 0; c < cursor; ++c)
        item.NextCommand();
}

// Files each withdrawn notice under its session until AnnounceSavedLate can send it. Within a
// session the key decides which older notice a newer one replaces.
void TTolvaneCP::KeepUnsavedNotices(std::vector<std::vector<std::string>> notices) {
    if (notices.empty()) return;
    std::lock_guard lock(unsavedNoticesLock_);
    for (std::vector<std::string>& notice : notices) {
        // REPROCESS SENDTO [LATEST <session>:<what> <ticket>] <recipients> SID <session> <notice>
        const auto sid = std::find(notice.begin(), notice.end(), "SID");
        // A notice that names no session could never be matched to a later save, so it is not
        // kept.
        if (sid == notice.end() || sid + 1 == notice.end()) continue;
        const auto sessionID = static_cast<TSessionID>(std::strtoul((sid + 1)->c_str(), nullptr, 10));
        // Tokens 2, 3 and 4 are the marker, the subject and the ticket; more than four tokens are
        // needed so that index 4 exists.
        const bool latest = notice.size() > 4 && notice[2] == "LATEST";
        // For a LATEST notice the key is all before SID except the ticket, so "REPROCESS SENDTO
        // LATEST 3:turn 17 5 SID 3 ..." and the same with ticket 18 share a key and only the newer
        // survives. For others the key is the whole notice, so only an exact repeat is replaced.
        std::string key;
        for (auto token = notice.begin(); token != (latest ? sid : notice.end()); ++token)
            if (!latest || token != notice.begin() + 4) key += *token + ' ';
        auto& kept = unsavedNotices_[sessionID];
        // The old entry is erased and the new one appended, so a replaced notice moves to the end
        // and the list stays in the order of the latest arrivals.
        std::erase_if(kept, [&key](const auto& entry) { return entry.first == key; });
        kept.emplace_back(std::move(key), std::move(notice));
    }
    // The number of sessions with kept notices, not of notices; ProcessRequest reads it without
    // the lock to see whether AnnounceSavedLate has to be called at all.
    unsavedNoticeSessions_.store(unsavedNotices_.size(), std::memory_order_release);
}

// Called after a save of the item's sessions has succeeded; adds the notices kept for just those
// sessions to this reply. Notices of other sessions wait for a save of their own.
void TTolvaneCP::AnnounceSavedLate(TTolvaneCommand& item) {
    std::vector<std::vector<std::string>> due;
    {
        // The notices are moved out and their entry erased under one lock, so two requests saving
        // the same session cannot both send them. The responses are added after the lock is
        // released.
        std::lock_guard lock(unsavedNoticesLock_);
        for (const TSessionID sessionID : item.Sessions) {
            const auto found = unsavedNotices_.find(sessionID);
            if (found == unsavedNotices_.end()) continue;
            for (auto& [key, notice] : found->second)
                due.push_back(std::move(notice));
            unsavedNotices_.erase(found);
        }
        unsavedNoticeSessions_.store(unsavedNotices_.size(), std::memory_order_release);
    }
    for (const std::vector<std::string>& notice : due)
        for (size_t t = 0; t < notice.size(); ++t)
            item.AddResponseToken(notice[t], t == 0);
    // The flag goes with the REPROCESS responses just added; with none due it stays as it was.
    if (!due.empty()) item.SetFlags(item.GetFlags() | rfReprocess);
}

// Pauses a line after a command if its searches have used up a slice, so that one long line does
// not run through in one go. ProcessRequest sees the flag and stores the remaining budget.
void TTolvaneCP::YieldAfterSlice(TTolvaneCommand& item) {
    // The masked comparison holds only if the line may be paused and is not paused already.
    // Commands within an alias do not pause; the check is made again for the line that called it.
    if (item.AliasDepth != 0 || (item.GetFlags() & (rfPausable | rfPaused)) != rfPausable) return;
    const uint64_t left = item.SearchBudget.GetLeft();
    // The first test also guards the unsigned subtraction, which would wrap if left were the
    // larger. With SliceStart 1000 and left 700 the slice has cost 300 steps: a limit of 250
    // pauses the line, a limit of 400 does not.
    if (left >= item.SliceStart || item.SliceStart - left < searchStepsPerSlice_.load()) return;
    // After the last command nothing remains to be put off.
    if (item.GetCommandIndex() + 1 >= item.GetCommandCount()) return;
    // The hub goes on after the command of the last answer: it must be this one.
    const int32_t responses = item.GetResponseCount();
    // If this command gave no answer, the last response belongs to an earlier one, and going on
    // after that would run this command a second time.
    if (responses == 0 || item.GetResponseAssignment(responses - 1) != item.GetCommandIndex()) return;
    item.SetCustomID(0);
    item.SetFlags(item.GetFlags() | rfPaused);
}

// Drops the stored budgets of one client, whose lines would otherwise stay in the map if they were
// not handed back.
void TTolvaneCP::ForgetPausedLines(TClientID clientID) {
    std::lock_guard lock(pausedLinesLock_);
    std::erase_if(pausedLines_, [clientID](const auto& line) { return line.first.first == clientID; });
    pausedLineCount_.store(pausedLines_.size(), std::memory_order_release);
}

void TTolvaneCP::SetSearchStepsPerLine(uint64_t steps) {
    searchStepsPerLine_.store(steps);
}

// Read at each check in YieldAfterSlice, so unlike the limit per line it also holds for lines
// already under way. With 0, a line may pause after any command that spent a step.
void TTolvaneCP::SetSearchStepsPerSlice(uint64_t steps) {
    searchStepsPerSlice_.store(steps);
}

// Returns the reason why the rest of a line must not run, or an empty string while the budget
// still has steps.
std::string TTolvaneCP::LineStopReason(TCommandItem& item) {
    auto* game = dynamic_cast<TTolvaneCommand*>(&item);
    if (game == nullptr) return {};
    // Inside an alias the line's budget is the one charged, not the expansion's own.
    const TSearchBudget* budget = TSearchBudget::Current();
    if (budget == nullptr) budget = &game->SearchBudget;
    if (!budget->IsExhausted()) return {};
    const auto steps = static_cast<int64_t>(searchStepsPerLine_.load());
    // Only the outermost line writes to the log; an alias expansion returns the same text without
    // an entry of its own.
    if (game->AliasDepth == 0)
        Server().LogFromClient(
            "kMaxSearchStepsPerLine", item.GetClientID(), item.GetOrigin(),
            Format("Client %0:d: the searches of request %1:d passed kMaxSearchStepsPerLine (%2:d steps) at "
                   "command %3:s; the rest of its line was not run",
                   {static_cast<int64_t>(item.GetClientID()), static_cast<int64_t>(item.GetCommandID()),
                    steps, LogExcerpt(item.GetCommand())}));
    return Format("The searches of one line may take at most %0:d steps: the rest of the line was not run.",
                  {steps});
}

// Gives the derived item that the factory set in the constructor creates; an item of another class
// raises an error here instead of being misread.
TTolvaneCommand& TTolvaneCP::GameItem(TCommandItem& item) {
    auto* game = dynamic_cast<TTolvaneCommand*>(&item);
    if (!game) throw Error("Not a game command item");
    return *game;
}

// Reads from the current parameter to the end and leaves the cursor there, so a second call
// returns nothing. Parameters read by the handler before the call are not included.
std::vector<std::string> TTolvaneCP::RemainingParams(TCommandItem& item) {
    std::vector<std::string> params;
    while (!item.IsEndOfParams()) {
        params.push_back(item.GetString());
        item.NextParam();
    }
    return params;
}

std::vector<std::string> TTolvaneCP::RemainingTileParams(TCommandItem& item) const {
    std::vector<std::string> params = RemainingParams(item);
    // Exactly kMaxTilesPerCommand tiles still pass; one more refuses the whole command before a
    // tile of it is used.
    if (params.size() > kMaxTilesPerCommand)
        RaiseCommandError(
            Format("At most %0:d tiles in one command.", {static_cast<int64_t>(kMaxTilesPerCommand)}));
    return params;
}

void TTolvaneCP::SetSleeper(TSleeper sleeper) {
    sleeper_ = std::move(sleeper);
}

// Adds to the last response if that belongs to the current command, else opens a new one. Tokens
// already written for this command thus stay in front of the new token in the same answer.
void TTolvaneCP::AddCommandToken(TCommandItem& item, std::string_view token) {
    const int32_t count = item.GetResponseCount();
    const bool own = count > 0 && item.GetResponseAssignment(count - 1) == item.GetCommandIndex();
    item.AddResponseToken(token, !own);
}

// Only logs the event; it adds nothing to the reply.
void TTolvaneCP::ReplyCapReached(TCommandItem& item, std::string_view keyword) {
    const auto clientID = static_cast<int64_t>(item.GetClientID());
    // A client may send such lines back to back; its logins from many connections are one sender.
    Server().LogFromClient(
        "reply cap", item.GetClientID(), item.GetOrigin(),
        Format("Client %0:d: the reply to request %1:d grew past %2:d bytes at command %3:s; the rest of its "
               "line was not run",
               {clientID, static_cast<int64_t>(item.GetCommandID()), static_cast<int64_t>(kMaxReplyBytes),
                LogExcerpt(keyword)}));
}

void TTolvaneCP::DoInit(TCommandItem&) {
    Server().Initialize(GetDataDir());
}

void TTolvaneCP::DoTerminate(TCommandItem&) {
    {
        // The flag is set under the lock the sleepers use, so a sleeper cannot test it, miss the
        // wake and then wait on.
        std::lock_guard lock(sleepLock_);
        terminating_ = true;
    }
    sleepWake_.notify_all();
    // The hub closes the clients after the save, one by one: by then they hold nothing, and every game is
    // written as it stood when the stop came.
    // A server whose start was refused served no game and answered nothing: it has nothing to save.
    if (!Server().IsInitialized()) {
        Server().Log("The game server did not start: its stop has nothing to save");
        return;
    }
    Server().ReleaseAllPlayers();
    if (Server().SaveGame()) return;
    // Every change answered is in the game file or its turn log, which the next start takes in; what the
    // stop could not write is lost, and the operator must learn it from more than a line.
    Server().Log("The stop could not save the games: the changes not answered as done are lost, and the "
                 "server ends with an error");
    // The lookup goes through the symbols of the running process. A host that does not export this
    // function gives a null pointer, and the call is skipped.
    if (const auto told = reinterpret_cast<THostStopNotSavedProc>(dlsym(RTLD_DEFAULT, kHostStopNotSaved)))
        told();
}

// ---- checks -------------------------------------------------------------------------------------------

void TTolvaneCP::RaiseCommandError(const std::string& message) const {
    // Does not return; the checks below rely on that, so code after a failed check is not reached.
    throw Error(message);
}

void TTolvaneCP::CheckSession(TSessionID sessionID) {
    if (!Server().HasSession(sessionID))
        RaiseCommandError(Format("No session %0:d", {static_cast<int32_t>(sessionID)}));
}

void TTolvaneCP::CheckSessionNotRunning(TTolvaneCommand& item) {
    if (Server().IsSessionRunning(item.SessionID))
        RaiseCommandError(
            Format("Cannot change running session %0:d", {static_cast<int32_t>(item.SessionID)}));
}

void TTolvaneCP::CheckSessionRunning(TTolvaneCommand& item) {
    if (!Server().IsSessionRunning(item.SessionID))
        RaiseCommandError(Format("Session %0:d not running", {static_cast<int32_t>(item.SessionID)}));
}

void TTolvaneCP::CheckSessionConnected(TTolvaneCommand& item) {
    if (!Server().IsSessionClientConnected(item.SessionID, item.GetClientID()))
        RaiseCommandError("Not connected to session.");
}

// Milder than CheckSessionConnected: a session without a single client is open to anybody, and the
// refusal comes only when others are connected and this client is not.
void TTolvaneCP::CheckSessionConnectedEx(TTolvaneCommand& item) {
    if (Server().IsSessionClientConnected(item.SessionID, item.GetClientID())) return;
    if (!Server().GetSessionClients(item.SessionID).MoveNext()) return;
    RaiseCommandError("Not connected to session.");
}

void TTolvaneCP::CheckPlayer(TTolvaneCommand& item) {
    if (Server().HasSessionPlayer(item.SessionID, item.PlayerID)) return;
    std::string suffix;
    // A session ID of 0 means that the player is in no session. If player 5 is asked for in
    // session 3 but belongs to session 7, the message ends in "session 3 (use SID 7)".
    if (const TSessionID other = Server().FindPlayerSession(item.PlayerID); other != 0)
        suffix = Format(" (use SID %0:d)", {static_cast<int32_t>(other)});
    RaiseCommandError(
        Format("Player %1:d does not exist in session %0:d%2:s",
               {static_cast<int32_t>(item.SessionID), static_cast<int32_t>(item.PlayerID), suffix}));
}

void TTolvaneCP::CheckActivePlayer(TTolvaneCommand& item) {
    // A finished game says so first, running or not: nothing of it changes any more.
    CheckSessionNotFinished(item);
    CheckSessionRunning(item);
    // Being the active player is not enough: the request must also come from the client connected
    // to that player.
    if (!Server().IsPlayerActive(item.SessionID, item.PlayerID))
        RaiseCommandError(Format("Player %0:d is not active.", {static_cast<int32_t>(item.PlayerID)}));
    if (Server().GetPlayerConnectedClient(item.SessionID, item.PlayerID) != item.GetClientID())
        RaiseCommandError(
            Format("Client not connected to player %0:d.", {static_cast<int32_t>(item.PlayerID)}));
}

void TTolvaneCP::CheckSessionNotFinished(TTolvaneCommand& item) {
    if (Server().IsSessionFinished(item.SessionID)) RaiseCommandError("Session is finished.");
}

void TTolvaneCP::CheckOperatingStage(TTolvaneCommand& item) {
    // Tested first, so that a stopped game is reported as not running and not as being in the
    // wrong stage.
    CheckSessionRunning(item);
    if (!Server().IsSessionOperatingStage(item.SessionID))
        RaiseCommandError("Session is not in operating stage.");
}

void TTolvaneCP::CheckPlayerConnected(TTolvaneCommand& item) {
    // Compares with the client stored in the item, so PlayerClientID must have been filled in
    // before this check.
    if (item.GetClientID() != item.PlayerClientID)
        RaiseCommandError(
            Format("Client not connected to player %0:d.", {static_cast<int32_t>(item.PlayerID)}));
}

void TTolvaneCP::CheckNoOtherClient(TTolvaneCommand& item, const std::string& message) {
    // A stored client of 0 means nobody is connected to the player; that and the player's own
    // client both pass.
    if (item.PlayerClientID == 0 || item.PlayerClientID == item.GetClientID()) return;
    RaiseCommandError(message.empty() ? std::string("Not allowed while another client is connected.")
                                      : message);
}

void TTolvaneCP::AddTileToken(TTolvaneCommand& item, TTileID tileID) {
    item.AddResponseToken(Server().FormatTile(item.GetClientID(), tileID), false);
}

// ---- suggestions and help -----------------------------------------------------------------------------

double TTolvaneCP::CommandSimilarity(std::string_view a, std::string_view b) const {
    // Scores two texts from 0 to 1 by the pairs of neighbouring letters they share. "map" has ma
    // and ap, "maps" has ma, ap and ps; two match, so the score is 2 * 2 / 5 = 0.8. The empty case
    // must leave here, as size() - 1 below would wrap.
    if (a.empty() || b.empty()) return 0.0;
    if (SameText(a, b)) return 1.0;
    // A single letter has no pair to compare, so it scores only when the texts are the same.
    if (a.size() == 1 || b.size() == 1) return 0.0;
    auto bigrams = [](std::string_view text) {
        std::vector<std::string_view> pairs;
        pairs.reserve(text.size() - 1);
        for (size_t i = 0; i + 1 < text.size(); ++i)
            pairs.push_back(text.substr(i, 2));
        // Sorted so that the merge below can find the common pairs in one pass over both lists.
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    };
    const std::vector<std::string_view> left = bigrams(a);
    const std::vector<std::string_view> right = bigrams(b);
    size_t matches = 0;
    // Each match uses up one pair on both sides, so repeats count only as often as both texts have
    // them: "aaa" against "aa" gives one match of three pairs, about 0.67. Pairs are compared
    // exactly, so letter case counts.
    for (size_t i = 0, j = 0; i < left.size() && j < right.size();) {
        if (left[i] == right[j]) {
            ++matches;
            ++i;
            ++j;
        } else if (left[i] < right[j]) {
            ++i;
        } else {
            ++j;
        }
    }
    return 2.0 * static_cast<double>(matches) / static_cast<double>(left.size() + right.size());
}

void TTolvaneCP::RegisterCommand(std::string_view keyword, THandler handler, std::string_view name) {
    // Registered before the cached list is marked stale: the other way round, a reader in between
    // could rebuild the list without the new command and mark it as known.
    TCustomCommandProcessor::RegisterCommand(keyword, std::move(handler), name);
    // Aliases are kept out of the suggestions, so adding one leaves the cached list valid.
    if (name == kAliasHandlerName) return;
    std::lock_guard lock(candidatesLock_);
    candidatesKnown_ = false;
}

void TTolvaneCP::UnregisterCommand(std::string_view keyword) {
    // The name must be looked up before the command is removed, as it is found through the
    // keyword.
    const bool alias = GetName(keyword) == kAliasHandlerName;
    TCustomCommandProcessor::UnregisterCommand(keyword);
    if (alias) return;
    std::lock_guard lock(candidatesLock_);
    candidatesKnown_ = false;
}

// Builds the list on first use and after a command other than an alias was added or removed. The
// caller gets a copy and can work on it without the lock.
std::vector<std::string> TTolvaneCP::SuggestionCandidates() const {
    std::lock_guard lock(candidatesLock_);
    if (!candidatesKnown_) {
        candidates_ = GetCommandList().TakeRest();
        std::erase_if(candidates_,
                      [this](const std::string& keyword) { return GetName(keyword) == kAliasHandlerName; });
        candidatesKnown_ = true;
    }
    return candidates_;
}

std::string TTolvaneCP::SuggestionText(const std::string& keyword) {
    // A player command needs its session in front, so "PLAYERID NAME" is shown as "SID PLAYERID
    // NAME". The space in the prefix leaves the bare "PLAYERID" as it is.
    return StartsText("PLAYERID ", keyword) ? Format("SID %0:s", {keyword}) : keyword;
}

void TTolvaneCP::DoUnknownCommand(TCommandItem& item) {
    constexpr double kSuggestionThreshold = 0.5;
    const std::string keyword = item.GetCommand();
    std::string text = Format("Invalid command: %0:s. Suggestions: ", {keyword});
    bool first = true;
    for (const std::string& suggestion : SuggestCommands(keyword, kSuggestionThreshold)) {
        if (!first) text += ", ";
        text += suggestion;
        first = false;
    }
    // Joins the answer already begun for this command, if there is one; the message and its
    // suggestions follow as one single token.
    AddCommandToken(item, "ERROR");
    item.AddResponseToken(text, false);
}

// Answers with the list of all commands if no topic is given, else with the help page of the
// topic, and if that page has no text, with commands similar to the first word.
void TTolvaneCP::CmdHelp(TTolvaneCommand& item) {
    constexpr double kSuggestionThreshold = 0.5;
    AddCommandToken(item, "HELP");
    std::vector<std::string> words;
    if (item.FirstParam(false)) {
        do
            words.push_back(item.GetString());
        while (item.NextParam());
    }
    if (words.empty()) {
        for (const std::string& keyword : GetCommandList())
            item.AddResponseToken(SuggestionText(keyword), false);
        return;
    }
    std::string topic;
    // Builds the page name: "sid start" becomes "_sid_start" and the page "/CMD_sid_start.htm";
    // "sid ?info" becomes "_sid_?info", loses its question mark and gives "/CMDQ_sid_info.htm".
    for (const std::string& word : words)
        topic += "_" + word;
    // A word may itself contain spaces, which the page names write as underscores too.
    std::replace(topic.begin(), topic.end(), ' ', '_');
    std::string page;
    if (topic.find('?') == std::string::npos) {
        page = "/CMD" + topic + ".htm";
    } else {
        topic.erase(std::remove(topic.begin(), topic.end(), '?'), topic.end());
        page = "/CMDQ" + topic + ".htm";
    }
    // The help file is looked for only when help is first asked for, and again at each later
    // request as long as none is found.
    if (Server().GetHelpFile().empty()) Server().FindHelpFile(kHelpFolderName);
    const std::string text = Server().GetHelpTopic(page);
    if (!text.empty()) {
        item.AddResponseToken(text, false);
        return;
    }
    // Upper case because the similarity compares letter pairs exactly; only the first word of the
    // topic is used.
    for (const std::string& keyword : SuggestCommands(UpperCase(words.front()), kSuggestionThreshold))
        item.AddResponseToken(SuggestionText(keyword), false);
}

} // namespace tolvane
