#pragma once
// One request of the command language: its tokens cut into commands, tags, responses, ids, flags, the
// command processors it goes to, a cursor over commands and parameters, and its JSON form.

#include "base/Ids.h"
#include "base/Iterator.h"
#include "protocol/GapList.h"
#include "protocol/TokenList.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Bits of an item's Flags; the item carries them without interpreting them.
enum TRequestFlag : uint32_t {
    rfTrusted = 1,     // queued by the hub itself
    rfReprocess = 2,   // holds REPROCESS responses
    rfClearReply = 4,  // the reply goes out unencrypted
    rfKeepCommand = 8, // a command the hub executed is forwarded too
    rfNoReply = 32,    // no reply is sent
    // Set by the hub: a sleep is not waited for in the processor; the processor runs the commands from the
    // one CustomID names, answers a sleep at once and stops after it, marking the item rfPaused with the
    // milliseconds to wait in CustomID. The hub goes on from the next command once they have passed.
    rfPausable = 64,
    rfPaused = 128,
};

enum TItemPhase : int32_t { ipNew = 0, ipExecuting = 1, ipProcessed = 2 };

// Index conventions: a command index of -1 is the command under the cursor, a parameter index of -1 the
// parameter under the cursor; operations marked "from the end" read a negative response (or response
// parameter) index as counted from the end, -1 being the last. Out-of-range indexes give empty texts,
// -1 or false, never an error. Every operation holds the item's re-entrant lock for its whole run, except
// those that only read or set one of the ids, the flags or the phase: each of these is a value of its own,
// asked for many times a line, that nothing reads together with another one.
class TCommandItem {
public:
    TCommandItem();
    virtual ~TCommandItem();
    TCommandItem(const TCommandItem&) = delete;
    TCommandItem& operator=(const TCommandItem&) = delete;

    // Ids, flags, tokens, processors, cursor (0, 1), separator, phase and text back to their start values.
    void Clear();
    // Tokens, commands, tags and responses only; cursor to 0 and 1.
    void ClearTokens();
    // ClearTokens, then keeps the text for Parse.
    void SetText(std::string_view text);
    // The bytes of the text kept for Parse.
    size_t GetTextLength() const;
    void Parse();
    // Appends the commands of the text to what the item holds. Never fails.
    void ParseCommandText(std::string_view text);
    // The written form of a token that the reader gives back unchanged.
    static std::string QuoteToken(std::string_view token);

    TClientID GetClientID() const;
    void SetClientID(TClientID value);
    uint32_t GetCommandID() const;
    void SetCommandID(uint32_t value);
    int32_t GetCustomID() const;
    void SetCustomID(int32_t value);
    uint32_t GetFlags() const;
    void SetFlags(uint32_t value);
    int32_t GetPhase() const;
    void SetPhase(int32_t value);
    char GetTokenSeparator() const;
    void SetTokenSeparator(char value); // blank or comma; anything else is ignored
    std::string GetCommandTerminator() const;

    // Request tokens. Raises "Cannot add request token after a response token has been set." once the
    // item holds a response.
    void AddRequestToken(std::string_view token, bool newCommand);

    // Commands and the cursor.
    int32_t GetCommandCount() const;
    int32_t GetCommandIndex() const;
    bool IsEndOfCommands() const;
    bool FirstCommand();
    bool NextCommand();             // at the end it stays there
    std::string GetCommand() const; // keyword in upper case
    std::string GetCommandOf(int32_t cmd) const;
    // Whether the command's keyword is this one in any case, without a copy of it.
    bool CommandIs(int32_t cmd, std::string_view keyword) const;
    int32_t GetLastTokenOfCommand(int32_t cmd) const;
    bool DeleteCommand(int32_t cmd);

    // Parameters of the current command (or of the command given).
    bool FirstParam(bool includeKeyword);
    bool NextParam();
    int32_t PeekNextParam() const;
    bool IsEndOfParams() const;
    bool IsLastParam() const;
    int32_t GetParamIndexOf(int32_t cmd) const;
    int32_t GetParamIndex() const;
    std::string GetParamOf(int32_t cmd, int32_t param) const;
    std::string GetParam(int32_t param) const;
    std::string GetString() const;
    std::string GetQuotedParamOf(int32_t cmd, int32_t param) const;
    std::string GetQuotedString() const;
    std::string PeekNextString() const;
    int32_t GetIntParamOf(int32_t cmd, int32_t param) const; // decimal or "$" hex; 0 when invalid
    int32_t GetIntParam(int32_t param) const;
    int32_t GetInteger() const;
    double GetFloatParamOf(int32_t cmd, int32_t param) const; // "." as decimal point; 0 when invalid
    double GetFloat() const;
    bool GetBoolean() const; // a non-zero integer or "TRUE" in any case
    bool IsIntParam(int32_t param) const;
    bool IsInteger() const;
    bool IsFloatParam(int32_t param) const;
    bool IsFloat() const;
    void SetParamOf(int32_t cmd, int32_t param, std::string_view value);
    void SetString(std::string_view value);

    // Client reading helpers.
    // Parameter tokens of the command after its keyword; -1 for an index outside the commands.
    int32_t GetParamCount(int32_t cmd) const;
    // Makes parameter `param` of the command (-1: its current one) the keyword of a new command right
    // after it, with the same tag; the tokens stay where they are. Responses of this and later commands
    // move on by one, and a cursor at or beyond the split moves into the new command. False, with
    // nothing changed, for the keyword or a parameter the command does not have.
    bool SplitCommand(int32_t cmd, int32_t param);
    // The next parameter of the current command without moving the cursor; 0 when there is none or it
    // is not a number.
    int32_t PeekNextInteger() const;
    double PeekNextFloat() const;
    // A number (0 false, anything else true) or TRUE or FALSE in any case.
    bool IsBoolParam(int32_t param) const;
    bool IsBoolean() const;

    // Tags, one per command.
    std::string GetTagOf(int32_t cmd) const;
    std::string GetTag() const;
    std::string GetQuotedTagOf(int32_t cmd) const;
    std::string GetQuotedTag() const;
    void SetTagOf(int32_t cmd, std::string_view tag);
    // Commands first to first + count - 1 (those that exist) take the tag, sharing one copy of it: a long
    // tag over many commands costs its length once.
    void SetTagOfCommands(int32_t first, int32_t count, std::string_view tag);
    // The command's tag without a copy of its text; null when it has none.
    std::shared_ptr<const std::string> GetSharedTagOf(int32_t cmd) const;

    // Responses. A new response is assigned to the command under the cursor, or to none (-1).
    void AddResponseToken(std::string_view token, bool newResponse);
    void AddResponseInt(int64_t value);
    void AddResponseBool(bool value);
    void AddResponseFloat(double value);
    // Inserts in front of the last response (nothing without a response); with newResponse the token
    // opens a response of its own, assigned like the last one.
    void InsertResponseToken(std::string_view token, bool newResponse);
    void InsertResponseInt(int64_t value);
    int32_t GetResponseCount() const;
    std::string GetResponse(int32_t resp) const; // keyword as stored
    int32_t GetLastTokenOfResponse(int32_t resp) const;
    int32_t GetResponseParamCount(int32_t resp) const;               // from the end
    std::string GetResponseParam(int32_t resp, int32_t param) const; // both from the end; 0 = keyword
    std::string GetQuotedResponseParam(int32_t resp, int32_t param) const;
    int32_t GetResponseAssignment(int32_t resp) const;
    std::string GetResponseTag(int32_t resp) const;     // quoted
    std::string GetResponseText(int32_t resp) const;    // from the end
    std::string GetCommandResponses(int32_t cmd) const; // all texts assigned to the command
    bool DeleteResponse(int32_t resp);                  // from the end
    bool DeleteCommandResponse(int32_t cmd);            // the first response assigned to it

    // Command processors by name, with the result code each returned (-1 = none yet).
    void SetCommandProcessor(std::string_view name, bool include);
    int32_t GetCommandProcessorStatus(std::string_view name) const;
    void SetCommandProcessorStatus(std::string_view name, int32_t status);
    TStringIterator GetCommandProcessors() const; // in ascending name order
    std::string GetActiveCP() const;
    void SetActiveCP(std::string_view name); // empty unless the name is one of the item's processors
    // Who sent the request, as the hub names the client's address or its user ("Origin" in the wire form,
    // written only when set): a processor counts what one sender may hold by it. Empty when unknown.
    std::string GetOrigin() const;
    void SetOrigin(std::string_view origin);

    // The wire form between the hub and a processor. Loading clears first; a text that is not a JSON
    // object, or whose lists do not describe a consistent item, leaves the item cleared.
    std::string SaveToJson() const;
    void LoadFromJson(std::string_view text);

private:
    // Token positions into one token list. Those before the gap are stored as they are, those behind it
    // counted from the list's end, so tokens removed or added at the gap move every later position without
    // touching it. Every change of the token list happens at the gap.
    class TPositions {
    public:
        size_t size() const { return list_.size(); }
        bool empty() const { return list_.empty(); }
        uint32_t Get(size_t i, size_t total) const {
            int64_t raw = list_[i];
            return static_cast<uint32_t>(i < list_.GapBegin() ? raw : raw + static_cast<int64_t>(total));
        }
        // Positions from index `i` on will follow changes of the token list from here on.
        void SplitAt(size_t i, size_t total) {
            const auto t = static_cast<int64_t>(total);
            list_.MoveGap(i, [t](int64_t& raw, bool toBack) { raw += toBack ? -t : t; });
        }
        void Erase(size_t i, size_t total) {
            SplitAt(i, total);
            list_.erase(i, 1);
        }
        void Insert(size_t i, uint32_t value, size_t total) {
            SplitAt(i, total);
            list_.insert(i, value);
        }
        void PushBack(uint32_t value, size_t total) { Insert(size(), value, total); }
        void Clear() { list_.clear(); }

    private:
        TGapList<int64_t> list_;
    };

    // The unlocked workers behind the public operations. Token indexes are those of the whole item:
    // request tokens first, then response tokens.
    void ClearTokensUnlocked();
    size_t TokenCount() const { return requestTokens_.size() + responseTokens_.size(); }
    std::string_view TokenAt(size_t index) const;
    int32_t ResolveCommand(int32_t cmd) const; // -1 when out of range
    int32_t ResolveResponseFromEnd(int32_t resp) const;
    uint32_t FirstTokenOfCommand(int32_t cmd) const;
    int32_t LastTokenOfCommand(int32_t cmd) const;
    uint32_t FirstTokenOfResponse(int32_t resp) const;
    int32_t LastTokenOfResponse(int32_t resp) const;
    bool CommandHasParameter(int32_t cmd) const;
    void SetCursorOn(int32_t cmd);
    int32_t ParamIndexOf(int32_t cmd) const;
    int64_t ParamTokenIndex(int32_t cmd, int32_t param) const; // -1 when there is no such token
    std::optional<std::string_view> ParamToken(int32_t cmd, int32_t param) const;
    std::string ResponseText(int32_t resp) const;
    void AppendRequestToken(std::string_view token, bool newCommand);
    void AddResponseTokenUnlocked(std::string_view token, bool newResponse);
    void InsertResponseTokenUnlocked(std::string_view token, bool newResponse);
    void DeleteResponseUnlocked(int32_t resp);

    mutable std::recursive_mutex mutex_;
    std::atomic<TClientID> clientID_{0};
    std::atomic<int32_t> customID_{0};
    TTokenList requestTokens_;
    TTokenList responseTokens_; // the first response starts at its first token
    TPositions commands_;       // into requestTokens_
    TPositions responses_;      // into responseTokens_
    TGapList<int32_t> responseAssignment_;
    // One tag may mark many commands; they share its text. Null is the empty tag.
    TGapList<std::shared_ptr<const std::string>> tags_;
    int32_t commandIndex_ = 0;
    int32_t paramIndex_ = 1;
    std::atomic<uint32_t> commandID_{0};
    std::map<std::string, int32_t, std::less<>> commandProcessors_;
    std::atomic<uint32_t> flags_{0};
    std::string activeCP_;
    std::string origin_;
    char tokenSeparator_ = ' ';
    std::atomic<int32_t> phase_{ipNew};
    std::string text_;
};

} // namespace tolvane
