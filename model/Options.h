#pragma once
// The typed option store: named settings of every scope, their default texts, change handlers and JSON form.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "base/Iterator.h"
#include "model/OptionValue.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

// No lock of its own: the owner calls it under the owner's lock. Every family has one by-key operation
// that does the work; the members by scope build the key and call it through the virtual table, so an
// override of a by-key operation changes the whole family. Names are matched without ASCII case and
// stored and handed out in lower case.
class TOptions {
public:
    // Hash and equality of the option table over keys whose names are already in lower case (the table
    // folds every key before it looks it up). Both take a borrowed key, so a read allocates nothing.
    struct TOptionKeyComparer {
        using is_transparent = void;
        size_t operator()(const TOptionKeyView& key) const noexcept {
            const uint64_t where = static_cast<uint64_t>(static_cast<uint32_t>(key.Scope)) << 32 |
                                   (key.Scope == osNone ? 0 : key.ID);
            const uint64_t hash = std::hash<std::string_view>{}(key.Name) ^ (where * 0x9E3779B97F4A7C15ull);
            return static_cast<size_t>(hash ^ (hash >> 29));
        }
        bool operator()(const TOptionKeyView& a, const TOptionKeyView& b) const noexcept {
            return a.Scope == b.Scope && (a.Scope == osNone || a.ID == b.ID) && a.Name == b.Name;
        }
    };

    // The clock stamps every write; empty means the system clock.
    explicit TOptions(TClock clock = {});
    virtual ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    // Removes every entry without calling any handler.
    virtual void Clear();

    // Names of one scope (and id), sorted.
    virtual TStringIterator GetNames() const;
    virtual TStringIterator GetClientNames(TClientID clientID) const;
    virtual TStringIterator GetSessionNames(TSessionID sessionID) const;
    virtual TStringIterator GetPlayerNames(TPlayerID playerID) const;
    virtual TStringIterator GetMapNames(TMapID mapID) const;

    // Default text: the text of the first value written, unless set here afterwards.
    virtual std::string GetDefault(std::string_view name) const;
    virtual void SetDefault(std::string_view name, std::string_view text);
    virtual std::string GetClientDefault(TClientID clientID, std::string_view name) const;
    virtual void SetClientDefault(TClientID clientID, std::string_view name, std::string_view text);
    virtual std::string GetSessionDefault(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionDefault(TSessionID sessionID, std::string_view name, std::string_view text);
    virtual std::string GetPlayerDefault(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerDefault(TPlayerID playerID, std::string_view name, std::string_view text);
    virtual std::string GetMapDefault(TMapID mapID, std::string_view name) const;
    virtual void SetMapDefault(TMapID mapID, std::string_view name, std::string_view text);
    virtual std::string GetDefaultByKey(const TOptionKeyView& key) const;
    virtual void SetDefaultByKey(const TOptionKeyView& key, std::string_view text);

    // Existence: a placeholder (kind vkNone) counts; removing drops the handler without calling it.
    virtual bool Exists(std::string_view name) const;
    virtual void SetExists(std::string_view name, bool value);
    virtual bool ClientExists(TClientID clientID, std::string_view name) const;
    virtual void SetClientExists(TClientID clientID, std::string_view name, bool value);
    virtual bool SessionExists(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionExists(TSessionID sessionID, std::string_view name, bool value);
    virtual bool PlayerExists(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerExists(TPlayerID playerID, std::string_view name, bool value);
    virtual bool MapExists(TMapID mapID, std::string_view name) const;
    virtual void SetMapExists(TMapID mapID, std::string_view name, bool value);
    virtual bool ExistsByKey(const TOptionKeyView& key) const;
    virtual void SetExistsByKey(const TOptionKeyView& key, bool value);

    // Value kind: vkBoolean for an absent option.
    virtual TOptionValueKind GetValueKind(std::string_view name) const;
    virtual void SetValueKind(std::string_view name, TOptionValueKind kind);
    virtual TOptionValueKind GetClientValueKind(TClientID clientID, std::string_view name) const;
    virtual void SetClientValueKind(TClientID clientID, std::string_view name, TOptionValueKind kind);
    virtual TOptionValueKind GetSessionValueKind(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionValueKind(TSessionID sessionID, std::string_view name, TOptionValueKind kind);
    virtual TOptionValueKind GetPlayerValueKind(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerValueKind(TPlayerID playerID, std::string_view name, TOptionValueKind kind);
    virtual TOptionValueKind GetMapValueKind(TMapID mapID, std::string_view name) const;
    virtual void SetMapValueKind(TMapID mapID, std::string_view name, TOptionValueKind kind);
    virtual TOptionValueKind GetValueKindByKey(const TOptionKeyView& key) const;
    virtual void SetValueKindByKey(const TOptionKeyView& key, TOptionValueKind kind);

    // Typed views by key. An absent option reads as False, 0, 0.0, "" or an empty array. A write keeps the
    // stored kind, default text and handler, and calls the handler when the text changed.
    virtual bool GetBooleanByKey(const TOptionKeyView& key) const;
    virtual void SetBooleanByKey(const TOptionKeyView& key, bool value);
    virtual int32_t GetIntegerByKey(const TOptionKeyView& key) const;
    virtual void SetIntegerByKey(const TOptionKeyView& key, int32_t value);
    virtual double GetFloatByKey(const TOptionKeyView& key) const;
    virtual void SetFloatByKey(const TOptionKeyView& key, double value);
    virtual std::string GetStringByKey(const TOptionKeyView& key) const;
    virtual void SetStringByKey(const TOptionKeyView& key, std::string_view value);
    virtual std::vector<bool> GetBooleanArrayByKey(const TOptionKeyView& key) const;
    virtual void SetBooleanArrayByKey(const TOptionKeyView& key, const std::vector<bool>& value);
    virtual std::vector<int32_t> GetIntegerArrayByKey(const TOptionKeyView& key) const;
    virtual void SetIntegerArrayByKey(const TOptionKeyView& key, const std::vector<int32_t>& value);
    virtual std::vector<double> GetFloatArrayByKey(const TOptionKeyView& key) const;
    virtual void SetFloatArrayByKey(const TOptionKeyView& key, const std::vector<double>& value);

    virtual bool GetBoolean(std::string_view name) const;
    virtual void SetBoolean(std::string_view name, bool value);
    virtual bool GetClientBoolean(TClientID clientID, std::string_view name) const;
    virtual void SetClientBoolean(TClientID clientID, std::string_view name, bool value);
    virtual bool GetSessionBoolean(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionBoolean(TSessionID sessionID, std::string_view name, bool value);
    virtual bool GetPlayerBoolean(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerBoolean(TPlayerID playerID, std::string_view name, bool value);
    virtual bool GetMapBoolean(TMapID mapID, std::string_view name) const;
    virtual void SetMapBoolean(TMapID mapID, std::string_view name, bool value);

    virtual int32_t GetInteger(std::string_view name) const;
    virtual void SetInteger(std::string_view name, int32_t value);
    virtual int32_t GetClientInteger(TClientID clientID, std::string_view name) const;
    virtual void SetClientInteger(TClientID clientID, std::string_view name, int32_t value);
    virtual int32_t GetSessionInteger(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionInteger(TSessionID sessionID, std::string_view name, int32_t value);
    virtual int32_t GetPlayerInteger(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerInteger(TPlayerID playerID, std::string_view name, int32_t value);
    virtual int32_t GetMapInteger(TMapID mapID, std::string_view name) const;
    virtual void SetMapInteger(TMapID mapID, std::string_view name, int32_t value);

    virtual double GetFloat(std::string_view name) const;
    virtual void SetFloat(std::string_view name, double value);
    virtual double GetClientFloat(TClientID clientID, std::string_view name) const;
    virtual void SetClientFloat(TClientID clientID, std::string_view name, double value);
    virtual double GetSessionFloat(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionFloat(TSessionID sessionID, std::string_view name, double value);
    virtual double GetPlayerFloat(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerFloat(TPlayerID playerID, std::string_view name, double value);
    virtual double GetMapFloat(TMapID mapID, std::string_view name) const;
    virtual void SetMapFloat(TMapID mapID, std::string_view name, double value);

    virtual std::string GetString(std::string_view name) const;
    virtual void SetString(std::string_view name, std::string_view value);
    virtual std::vector<bool> GetBooleanArray(std::string_view name) const;
    virtual void SetBooleanArray(std::string_view name, const std::vector<bool>& value);
    virtual std::vector<int32_t> GetIntegerArray(std::string_view name) const;
    virtual void SetIntegerArray(std::string_view name, const std::vector<int32_t>& value);
    virtual std::vector<double> GetFloatArray(std::string_view name) const;
    virtual void SetFloatArray(std::string_view name, const std::vector<double>& value);
    virtual std::string GetClientString(TClientID clientID, std::string_view name) const;
    virtual void SetClientString(TClientID clientID, std::string_view name, std::string_view value);
    virtual std::string GetSessionString(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionString(TSessionID sessionID, std::string_view name, std::string_view value);
    virtual std::vector<bool> GetSessionBooleanArray(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionBooleanArray(TSessionID sessionID, std::string_view name,
                                        const std::vector<bool>& value);
    virtual std::vector<int32_t> GetSessionIntegerArray(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionIntegerArray(TSessionID sessionID, std::string_view name,
                                        const std::vector<int32_t>& value);
    virtual std::vector<double> GetSessionFloatArray(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionFloatArray(TSessionID sessionID, std::string_view name,
                                      const std::vector<double>& value);
    virtual std::string GetPlayerString(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerString(TPlayerID playerID, std::string_view name, std::string_view value);
    virtual std::string GetMapString(TMapID mapID, std::string_view name) const;
    virtual void SetMapString(TMapID mapID, std::string_view name, std::string_view value);
    virtual std::vector<bool> GetMapBooleanArray(TMapID mapID, std::string_view name) const;
    virtual void SetMapBooleanArray(TMapID mapID, std::string_view name, const std::vector<bool>& value);
    virtual std::vector<int32_t> GetMapIntegerArray(TMapID mapID, std::string_view name) const;
    virtual void SetMapIntegerArray(TMapID mapID, std::string_view name, const std::vector<int32_t>& value);
    virtual std::vector<double> GetMapFloatArray(TMapID mapID, std::string_view name) const;
    virtual void SetMapFloatArray(TMapID mapID, std::string_view name, const std::vector<double>& value);

    // Names of one scope (and id) written at or after `since` (UTC; within 1 ms counts as the same time),
    // sorted. The key's name is not used.
    virtual TStringIterator GetModifiedNamesByKey(const TOptionKeyView& key, TDateTime since) const;
    virtual TStringIterator GetModifiedNames(TDateTime since) const;
    virtual TStringIterator GetModifiedClientNames(TClientID clientID, TDateTime since) const;
    virtual TStringIterator GetModifiedSessionNames(TSessionID sessionID, TDateTime since) const;
    virtual TStringIterator GetModifiedPlayerNames(TPlayerID playerID, TDateTime since) const;
    virtual TStringIterator GetModifiedMapNames(TMapID mapID, TDateTime since) const;
    // Whether GetModifiedSessionNames would name any, without collecting and sorting the names.
    virtual bool HasModifiedSessionNames(TSessionID sessionID, TDateTime since) const;

    // The options of one scope (and id) as one compact JSON object, members in ascending name order.
    // Reading merges the members into the store through the typed setters; text that is not a JSON
    // object changes nothing. The key's name is not used.
    virtual std::string ToJsonByKey(const TOptionKeyView& key) const;
    virtual void FromJsonByKey(const TOptionKeyView& key, std::string_view text);
    virtual std::string ToJson() const;
    virtual void FromJson(std::string_view text);
    virtual std::string ClientToJson(TClientID clientID) const;
    virtual void ClientFromJson(TClientID clientID, std::string_view text);
    virtual std::string SessionToJson(TSessionID sessionID) const;
    virtual void SessionFromJson(TSessionID sessionID, std::string_view text);
    virtual std::string PlayerToJson(TPlayerID playerID) const;
    virtual void PlayerFromJson(TPlayerID playerID, std::string_view text);
    virtual std::string MapToJson(TMapID mapID) const;
    virtual void MapFromJson(TMapID mapID, std::string_view text);

    // Setting a handler on an existing option calls it at once; on an absent one it creates a placeholder
    // and calls nothing. An empty handler removes the registration.
    virtual TOptionChangeHandler GetChangeHandlerByKey(const TOptionKeyView& key) const;
    virtual void SetChangeHandlerByKey(const TOptionKeyView& key, TOptionChangeHandler handler);
    virtual TOptionChangeHandler GetChangeHandler(std::string_view name) const;
    virtual void SetChangeHandler(std::string_view name, TOptionChangeHandler handler);
    virtual TOptionChangeHandler GetClientChangeHandler(TClientID clientID, std::string_view name) const;
    virtual void SetClientChangeHandler(TClientID clientID, std::string_view name,
                                        TOptionChangeHandler handler);
    virtual TOptionChangeHandler GetSessionChangeHandler(TSessionID sessionID, std::string_view name) const;
    virtual void SetSessionChangeHandler(TSessionID sessionID, std::string_view name,
                                         TOptionChangeHandler handler);
    virtual TOptionChangeHandler GetPlayerChangeHandler(TPlayerID playerID, std::string_view name) const;
    virtual void SetPlayerChangeHandler(TPlayerID playerID, std::string_view name,
                                        TOptionChangeHandler handler);
    virtual TOptionChangeHandler GetMapChangeHandler(TMapID mapID, std::string_view name) const;
    virtual void SetMapChangeHandler(TMapID mapID, std::string_view name, TOptionChangeHandler handler);

private:
    using TTable = std::unordered_map<TOptionKey, TOptionValue, TOptionKeyComparer, TOptionKeyComparer>;

    TDateTime Now() const { return NowUTC(clock_); }
    // Lookups fold the key's name first.
    TTable::iterator Lookup(const TOptionKeyView& key);
    TTable::const_iterator Lookup(const TOptionKeyView& key) const;
    const TOptionValue* Find(const TOptionKeyView& key) const;
    // The typed write shared by the seven setters.
    void Store(const TOptionKeyView& key, TOptionValue value);
    // Keeps latestWrite_ at or after the value's time; every entry written passes here.
    void NoteWrite(const TOptionValue& value);
    // Entries of the key's scope and, but for osNone, its id.
    std::vector<const TTable::value_type*> Select(const TOptionKeyView& key) const;
    // Their names, sorted; only those written at or after `since` when it is given.
    TStringIterator Names(const TOptionKeyView& key, std::optional<TDateTime> since) const;

    TClock clock_;
    TTable table_;
    // Counts the changes of the table: the JSON texts made since the last one still hold.
    uint64_t changes_ = 0;
    // A save asks for a session's rules and its players' options at every turn's end, and they seldom
    // change. Readers of the owner make texts at once: the texts have a lock of their own.
    struct TJsonText {
        TOptionScope Scope = osNone;
        uint32_t ID = 0;
        std::string Text;
    };
    mutable std::mutex jsonLock_;
    mutable uint64_t jsonChanges_ = 0;
    mutable std::vector<TJsonText> jsonTexts_;
    // No entry was written later: a session asks for every request whether its rules changed since the
    // request came, and most requests come after the last change.
    TDateTime latestWrite_ = 0;
};

} // namespace tolvane
