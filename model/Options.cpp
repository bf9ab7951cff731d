/*
 * Keeps options in one table keyed by lower-case name, scope and id, and offers them as typed
 * values, name lists, change handlers and JSON. The calls by scope fold the name, build a key view
 * and hand it to a ByKey method; typed writes then build a full TOptionValue for Store, which
 * merges it with the entry and calls the entry's handler if the text changed. Whatever alters the
 * table must raise changes_, because ToJsonByKey reuses its texts while that count stands still,
 * and new timestamps must reach latestWrite_, on which HasModifiedSessionNames relies.
 */
#include "model/Options.h"

#include "base/JsonText.h"
#include "base/Numbers.h"
#include "base/Strings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tolvane {

namespace {

// What a JSON null is read as, matching the null that ValueToJson writes for a Double of +Inf.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Eight name bytes at a time: 0x80 in each byte that holds an ASCII upper-case letter.
constexpr uint64_t kBytes = 0x0101010101010101ull;
inline uint64_t UpperCaseBytes(uint64_t word) {
    // With the top bit of each byte cleared, the sums below reach at most 0x7F + 0x3F = 0xBE, so
    // no byte carries into its neighbour.
    const uint64_t low7 = word & (0x7F * kBytes);
    const uint64_t atLeastA = low7 + (0x3F * kBytes); // 0x80 set from 'A' (0x41) up
    const uint64_t beyondZ = low7 + (0x25 * kBytes);  // 0x80 set from '[' (0x5B) up
    // '@' gives 0x7F in the first sum and 'A' gives 0x80; 'Z' gives 0x7F in the second and '['
    // gives 0x80. ~word drops bytes above 0x7F: 0xC1 would otherwise look like 'A' once its top
    // bit is masked off.
    return atLeastA & ~beyondZ & ~word & (0x80 * kBytes);
}

// Up to eight bytes, the first in the lowest byte; assembled in registers, as a partial copy through
// memory would stall the load that follows it.
inline uint64_t LoadBytes(const char* p, size_t n) {
    // At most eight bytes are read even if n is larger, and no byte past n is touched when it is
    // smaller.
    if (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        return word;
    }
    uint64_t word = 0;
    // The cast to unsigned char matters: a negative char would be sign-extended and set all the
    // higher bytes of the word.
    for (size_t i = 0; i < n; ++i)
        word |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return word;
}

// A name in lower case: the caller's own text when it holds no upper-case letter, else a copy folded on
// the stack (or, for an unusually long name, on the heap). Names are folded on every read, so this works
// on eight bytes at a time, and short names never allocate.
class TFoldedName {
public:
    // The first pass only looks for upper-case letters. When there are none, view_ goes on
    // pointing at the caller's text, which must then outlive this object.
    explicit TFoldedName(std::string_view name) : view_(name) {
        const char* in = name.data();
        const size_t size = name.size();
        uint64_t upper = 0;
        for (size_t i = 0; i < size; i += 8)
            upper |= UpperCaseBytes(LoadBytes(in + i, std::min<size_t>(8, size - i)));
        if (upper == 0) return;
        char* out = buffer_;
        // Names of up to 64 bytes fit the buffer inside the object; a longer one gets heap_
        // resized to its full length before anything is written.
        if (size > sizeof buffer_) {
            heap_.resize(size);
            out = heap_.data();
        }
        for (size_t i = 0; i < size; i += 8) {
            const size_t n = std::min<size_t>(8, size - i);
            uint64_t word = LoadBytes(in + i, n);
            word |= UpperCaseBytes(word) >> 2; // 'A' + 0x20 is 'a'
            if (n == 8) {
                // A full word is stored the same way it was loaded, so the bytes keep their order
                // on any platform.
                std::memcpy(out + i, &word, 8);
            } else {
                // The last bytes go out one by one, because a full eight-byte copy could run past
                // the end of the name. A 10-byte name takes one copy and then two single bytes.
                for (size_t j = 0; j < n; ++j)
                    out[i + j] = static_cast<char>(word >> (8 * j));
            }
        }
        // From here on the view points into this object, at buffer_ or heap_.
        view_ = std::string_view(out, size);
    }
    // A copied object would carry a view into the buffer of the one it was copied from, so copying
    // is ruled out.
    TFoldedName(const TFoldedName&) = delete;
    TFoldedName& operator=(const TFoldedName&) = delete;

    // The implicit conversion lets a folded name stand directly in a key such as {n, osNone, 0}.
    // The key then borrows the text, so the folded name has to stay alive as long as the key is
    // used.
    operator std::string_view() const { return view_; }

private:
    std::string_view view_;
    // Left unset until a name needs folding, so a lower-case name costs no clearing of the buffer.
    char buffer_[64];
    std::string heap_;
};

// The key under which a new entry is kept: its own lower-case name, and no id for osNone.
TOptionKey StoredKey(const TOptionKeyView& key) {
    // The view's name may sit in a caller's stack buffer, so the table gets a string of its own.
    // Dropping the id for osNone gives all unscoped entries the same form.
    return TOptionKey{LowerCase(key.Name), key.Scope, key.Scope == osNone ? 0 : key.ID};
}

// The name is not compared: Select and HasModifiedSessionNames use this to pick out all entries of
// one scope and id.
bool InScope(const TOptionKey& entry, TOptionKeyView key) {
    return entry.Scope == key.Scope && (key.Scope == osNone || entry.ID == key.ID);
}

// A JSON integer outside the signed 32-bit range reads as 0.
int32_t JsonInteger(const Json& node) {
    if (node.is_number_unsigned()) {
        const auto value = node.get<uint64_t>();
        return value <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                   ? static_cast<int32_t>(value)
                   : 0;
    }
    const auto value = node.get<int64_t>();
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()
               ? static_cast<int32_t>(value)
               : 0;
}

// Keeps integers beyond 32 bits, which JsonInteger would turn into 0; this matters in arrays that
// end up as doubles.
double JsonIntegerAsDouble(const Json& node) {
    return node.is_number_unsigned() ? static_cast<double>(node.get<uint64_t>())
                                     : static_cast<double>(node.get<int64_t>());
}

// Keeps the digits of a 64-bit integer for arrays that end up as a text.
std::string JsonIntegerText(const Json& node) {
    return node.is_number_unsigned() ? std::to_string(node.get<uint64_t>())
                                     : std::to_string(node.get<int64_t>());
}

// The kind picks which view is written, not the type of the last write: an option of kind
// vkBoolean that was set to the integer 5 is written as true.
Json ValueToJson(const TOptionValue& v) {
    switch (v.Kind) {
    case vkBoolean:
        return v.AsBoolean;
    case vkInteger:
        return v.AsInteger;
    case vkDouble:
        // +Inf is written null, which stored defaults rely on; -Inf keeps its sign as -1E999.
        if (std::isinf(v.AsDouble) && v.AsDouble > 0) return nullptr;
        return v.AsDouble;
    case vkString:
        return v.Text;
    case vkBooleanArray: {
        Json array = Json::array();
        for (bool b : v.BooleanArray)
            array.push_back(b);
        return array;
    }
    case vkIntegerArray: {
        Json array = Json::array();
        for (int32_t i : v.IntegerArray)
            array.push_back(i);
        return array;
    }
    case vkDoubleArray: {
        Json array = Json::array();
        for (double d : v.DoubleArray)
            array.push_back(d);
        return array;
    }
    case vkNone:
        // ToJsonByKey leaves vkNone entries out. If it wrote this null, FromJsonByKey would read
        // the placeholder back as an infinite Double.
        break;
    }
    return nullptr;
}

} // namespace

TOptions::TOptions(TClock clock) : clock_(std::move(clock)) {}

TOptions::~TOptions() = default;

// The handlers go with their entries, uncalled. latestWrite_ keeps its value, which is harmless
// because it only has to be no earlier than the timestamps in the table; a later check may scan
// once for nothing.
void TOptions::Clear() {
    ++changes_;
    table_.clear();
}

void TOptions::NoteWrite(const TOptionValue& value) {
    // Taking the maximum keeps the mark from falling when the clock hands out an earlier time than
    // before.
    latestWrite_ = std::max(latestWrite_, value.Timestamp);
}

// Folds the name itself, so a ByKey method can be called with any letter case. When a caller has
// folded already, the second pass finds no upper-case letter and makes no copy.
TOptions::TTable::iterator TOptions::Lookup(const TOptionKeyView& key) {
    // Must be a named local: the view handed to find borrows its text until the search is done.
    const TFoldedName name(key.Name);
    return table_.find(TOptionKeyView(name, key.Scope, key.ID));
}

TOptions::TTable::const_iterator TOptions::Lookup(const TOptionKeyView& key) const {
    const TFoldedName name(key.Name);
    return table_.find(TOptionKeyView(name, key.Scope, key.ID));
}

// The pointer leads into the table and is null for a missing entry. The getters copy out what they
// need at once; do not keep it across a write.
const TOptionValue* TOptions::Find(const TOptionKeyView& key) const {
    const auto it = Lookup(key);
    return it == table_.end() ? nullptr : &it->second;
}

// Walks the whole table, so the cost grows with all entries and not just with those of the scope.
// Only scope and id of the key count, which is why callers pass an empty name. The pointers
// returned must not be used after the table changes.
std::vector<const TOptions::TTable::value_type*> TOptions::Select(const TOptionKeyView& key) const {
    std::vector<const TTable::value_type*> entries;
    for (const auto& entry : table_)
        if (InScope(entry.first, key)) entries.push_back(&entry);
    // Sorting by name gives name lists and JSON an order that does not depend on how the table is
    // laid out.
    std::sort(entries.begin(), entries.end(), [](auto a, auto b) { return a->first.Name < b->first.Name; });
    return entries;
}

// The path of all typed writes. It replaces the views, text and timestamp of an entry but keeps
// its handler and, unless it was a placeholder, its kind and default text.
void TOptions::Store(const TOptionKeyView& key, TOptionValue value) {
    // Raised before a handler can run, so a handler that asks for JSON gets a text made from the
    // new value.
    ++changes_;
    NoteWrite(value);
    const auto it = Lookup(key);
    if (it == table_.end()) {
        // A new entry has no handler to call.
        table_.emplace(StoredKey(key), std::move(value));
        return;
    }
    TOptionValue& stored = it->second;
    // The first real write fixes the kind and the default. An Integer option later set to "abc"
    // stays vkInteger with its old default, while a vkNone placeholder takes both from the new
    // value.
    if (stored.Kind != vkNone) {
        value.Kind = stored.Kind;
        value.DefaultText = std::move(stored.DefaultText);
    }
    // Has to move over before the swap, or the entry would lose its handler together with the old
    // record.
    value.OnChange = std::move(stored.OnChange);
    std::swap(stored, value); // `value` now holds the old record
    // Writing the same text again renews the timestamp, so the option counts as modified, but its
    // handler stays silent.
    if (!stored.OnChange || stored.Text == value.Text) return;
    // The handler may write to the store or remove this very entry: call a copy, and touch no entry after.
    const TOptionChangeHandler handler = stored.OnChange;
    handler();
}

// Names

namespace {

// Without a limit everything passes. The limit itself is included, and SameDateTime also admits a
// timestamp that it holds equal to the limit although the plain comparison fails.
bool WrittenSince(TDateTime timestamp, std::optional<TDateTime> since) {
    return !since || timestamp >= *since || SameDateTime(timestamp, *since);
}

bool WrittenSince(const TOptionValue& value, std::optional<TDateTime> since) {
    return WrittenSince(value.Timestamp, since);
}

} // namespace

// The names are copied out of the entries, so the iterator does not lead into the table.
// Placeholders of kind vkNone are listed too, although JSON leaves them out.
TStringIterator TOptions::Names(const TOptionKeyView& key, std::optional<TDateTime> since) const {
    std::vector<std::string> names;
    for (const auto* entry : Select(key))
        if (WrittenSince(entry->second, since)) names.push_back(entry->first.Name);
    return TStringIterator(std::move(names));
}

TStringIterator TOptions::GetNames() const {
    return Names({"", osNone, 0}, std::nullopt);
}
// Only entries with exactly this client id are listed; unscoped options are not mixed in.
TStringIterator TOptions::GetClientNames(TClientID clientID) const {
    return Names({"", osClient, clientID}, std::nullopt);
}
TStringIterator TOptions::GetSessionNames(TSessionID sessionID) const {
    return Names({"", osSession, sessionID}, std::nullopt);
}
TStringIterator TOptions::GetPlayerNames(TPlayerID playerID) const {
    return Names({"", osPlayer, playerID}, std::nullopt);
}
TStringIterator TOptions::GetMapNames(TMapID mapID) const {
    return Names({"", osMap, mapID}, std::nullopt);
}

// Default text

std::string TOptions::GetDefault(std::string_view name) const {
    // The folded name must live until the ByKey call returns, because the key only borrows it. The
    // other calls by scope keep a local of this kind for the same reason.
    const TFoldedName n(name);
    return GetDefaultByKey({n, osNone, 0});
}
void TOptions::SetDefault(std::string_view name, std::string_view text) {
    const TFoldedName n(name);
    SetDefaultByKey({n, osNone, 0}, text);
}
std::string TOptions::GetClientDefault(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetDefaultByKey({n, osClient, clientID});
}
// Has no effect when the client has no such option yet, because SetDefaultByKey creates no entry.
void TOptions::SetClientDefault(TClientID clientID, std::string_view name, std::string_view text) {
    const TFoldedName n(name);
    SetDefaultByKey({n, osClient, clientID}, text);
}
std::string TOptions::GetSessionDefault(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetDefaultByKey({n, osSession, sessionID});
}
void TOptions::SetSessionDefault(TSessionID sessionID, std::string_view name, std::string_view text) {
    const TFoldedName n(name);
    SetDefaultByKey({n, osSession, sessionID}, text);
}
std::string TOptions::GetPlayerDefault(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetDefaultByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerDefault(TPlayerID playerID, std::string_view name, std::string_view text) {
    const TFoldedName n(name);
    SetDefaultByKey({n, osPlayer, playerID}, text);
}
std::string TOptions::GetMapDefault(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetDefaultByKey({n, osMap, mapID});
}
void TOptions::SetMapDefault(TMapID mapID, std::string_view name, std::string_view text) {
    const TFoldedName n(name);
    SetDefaultByKey({n, osMap, mapID}, text);
}

// A missing option and one with an empty default both give "".
std::string TOptions::GetDefaultByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->DefaultText : std::string();
}

// Changes only the default of an existing entry: value, kind and timestamp stay, no handler is
// called, and the option does not count as modified.
void TOptions::SetDefaultByKey(const TOptionKeyView& key, std::string_view text) {
    // Raised even when no entry is found; the only price is that cached JSON texts are built
    // again.
    ++changes_;
    const auto it = Lookup(key);
    if (it != table_.end()) it->second.DefaultText = std::string(text);
}

// Existence

bool TOptions::Exists(std::string_view name) const {
    const TFoldedName n(name);
    return ExistsByKey({n, osNone, 0});
}
// With False this removes the option, its default and its handler; with True on an existing option
// nothing in the entry changes.
void TOptions::SetExists(std::string_view name, bool value) {
    const TFoldedName n(name);
    SetExistsByKey({n, osNone, 0}, value);
}
bool TOptions::ClientExists(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return ExistsByKey({n, osClient, clientID});
}
void TOptions::SetClientExists(TClientID clientID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetExistsByKey({n, osClient, clientID}, value);
}
bool TOptions::SessionExists(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return ExistsByKey({n, osSession, sessionID});
}
void TOptions::SetSessionExists(TSessionID sessionID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetExistsByKey({n, osSession, sessionID}, value);
}
bool TOptions::PlayerExists(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return ExistsByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerExists(TPlayerID playerID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetExistsByKey({n, osPlayer, playerID}, value);
}
bool TOptions::MapExists(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return ExistsByKey({n, osMap, mapID});
}
void TOptions::SetMapExists(TMapID mapID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetExistsByKey({n, osMap, mapID}, value);
}

// A placeholder made by SetExistsByKey or SetChangeHandlerByKey counts as existing, though its
// views are empty.
bool TOptions::ExistsByKey(const TOptionKeyView& key) const {
    return Find(key) != nullptr;
}

void TOptions::SetExistsByKey(const TOptionKeyView& key, bool value) {
    ++changes_;
    const auto it = Lookup(key);
    if (value && it == table_.end()) {
        // The placeholder carries a timestamp like any other entry, so it has to be noted, or
        // HasModifiedSessionNames could answer False too early.
        NoteWrite(table_.emplace(StoredKey(key), TOptionValue::CreateEmpty(vkNone, Now())).first->second);
    } else if (!value && it != table_.end()) {
        // The handler goes with the entry, uncalled.
        table_.erase(it);
    }
}

// Value kind

TOptionValueKind TOptions::GetValueKind(std::string_view name) const {
    const TFoldedName n(name);
    return GetValueKindByKey({n, osNone, 0});
}
// Relabels the option without converting it; see SetValueKindByKey for what that does to JSON and
// to later writes.
void TOptions::SetValueKind(std::string_view name, TOptionValueKind kind) {
    const TFoldedName n(name);
    SetValueKindByKey({n, osNone, 0}, kind);
}
TOptionValueKind TOptions::GetClientValueKind(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetValueKindByKey({n, osClient, clientID});
}
void TOptions::SetClientValueKind(TClientID clientID, std::string_view name, TOptionValueKind kind) {
    const TFoldedName n(name);
    SetValueKindByKey({n, osClient, clientID}, kind);
}
TOptionValueKind TOptions::GetSessionValueKind(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetValueKindByKey({n, osSession, sessionID});
}
void TOptions::SetSessionValueKind(TSessionID sessionID, std::string_view name, TOptionValueKind kind) {
    const TFoldedName n(name);
    SetValueKindByKey({n, osSession, sessionID}, kind);
}
TOptionValueKind TOptions::GetPlayerValueKind(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetValueKindByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerValueKind(TPlayerID playerID, std::string_view name, TOptionValueKind kind) {
    const TFoldedName n(name);
    SetValueKindByKey({n, osPlayer, playerID}, kind);
}
TOptionValueKind TOptions::GetMapValueKind(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetValueKindByKey({n, osMap, mapID});
}
void TOptions::SetMapValueKind(TMapID mapID, std::string_view name, TOptionValueKind kind) {
    const TFoldedName n(name);
    SetValueKindByKey({n, osMap, mapID}, kind);
}

// A missing option reports vkBoolean, not vkNone. Use ExistsByKey to tell it from a real Boolean
// option; vkNone comes only from an entry of that kind.
TOptionValueKind TOptions::GetValueKindByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->Kind : vkBoolean;
}

void TOptions::SetValueKindByKey(const TOptionKeyView& key, TOptionValueKind kind) {
    ++changes_;
    const auto it = Lookup(key);
    if (it == table_.end()) {
        // An entry made here with a real kind keeps that kind and its empty default on the first
        // write, unlike a vkNone placeholder.
        NoteWrite(table_.emplace(StoredKey(key), TOptionValue::CreateEmpty(kind, Now())).first->second);
    } else {
        // Only the label changes, while Text, views and timestamp stay. A String option "5" set to
        // vkInteger is written to JSON as 5 instead of "5"; set to vkNone, it disappears from JSON
        // and its next write chooses kind and default anew.
        it->second.Kind = kind;
    }
}

// Typed views by key

bool TOptions::GetBooleanByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v && v->AsBoolean;
}
// The setters differ only in the overload of Create they pick, which sets the kind that a new
// entry gets. The handler, if any, has run by the time they return.
void TOptions::SetBooleanByKey(const TOptionKeyView& key, bool value) {
    Store(key, TOptionValue::Create(value, Now()));
}

// Reads the integer view whatever the kind: an option holding the double 2.5 gives 2.
int32_t TOptions::GetIntegerByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->AsInteger : 0;
}
void TOptions::SetIntegerByKey(const TOptionKeyView& key, int32_t value) {
    Store(key, TOptionValue::Create(value, Now()));
}

double TOptions::GetFloatByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->AsDouble : 0.0;
}
void TOptions::SetFloatByKey(const TOptionKeyView& key, double value) {
    Store(key, TOptionValue::Create(value, Now()));
}

// Returns the whole text, so an array option gives its items joined with ';'.
std::string TOptions::GetStringByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->Text : std::string();
}
// The text is also split at ';' for the arrays, while GetStringByKey still returns it unsplit.
void TOptions::SetStringByKey(const TOptionKeyView& key, std::string_view value) {
    Store(key, TOptionValue::Create(value, Now()));
}

// An option written as one value gives an array of one element; a missing option and a placeholder
// both give an empty one.
std::vector<bool> TOptions::GetBooleanArrayByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->BooleanArray : std::vector<bool>();
}
void TOptions::SetBooleanArrayByKey(const TOptionKeyView& key, const std::vector<bool>& value) {
    Store(key, TOptionValue::Create(value, Now()));
}

std::vector<int32_t> TOptions::GetIntegerArrayByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->IntegerArray : std::vector<int32_t>();
}
void TOptions::SetIntegerArrayByKey(const TOptionKeyView& key, const std::vector<int32_t>& value) {
    Store(key, TOptionValue::Create(value, Now()));
}

std::vector<double> TOptions::GetFloatArrayByKey(const TOptionKeyView& key) const {
    const TOptionValue* v = Find(key);
    return v ? v->DoubleArray : std::vector<double>();
}
// An empty vector is a value too: the option exists afterwards, with an empty text and 0.0 as its
// scalar.
void TOptions::SetFloatArrayByKey(const TOptionKeyView& key, const std::vector<double>& value) {
    Store(key, TOptionValue::Create(value, Now()));
}

// Boolean by scope

bool TOptions::GetBoolean(std::string_view name) const {
    // Works for texts as well: an option written as "true" or "1;0" gives True, as the first item
    // decides.
    const TFoldedName n(name);
    return GetBooleanByKey({n, osNone, 0});
}
void TOptions::SetBoolean(std::string_view name, bool value) {
    const TFoldedName n(name);
    SetBooleanByKey({n, osNone, 0}, value);
}
// A missing client option gives False; there is no fallback to the unscoped option of the same
// name. The other scopes behave alike.
bool TOptions::GetClientBoolean(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanByKey({n, osClient, clientID});
}
void TOptions::SetClientBoolean(TClientID clientID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetBooleanByKey({n, osClient, clientID}, value);
}
bool TOptions::GetSessionBoolean(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanByKey({n, osSession, sessionID});
}
void TOptions::SetSessionBoolean(TSessionID sessionID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetBooleanByKey({n, osSession, sessionID}, value);
}
bool TOptions::GetPlayerBoolean(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerBoolean(TPlayerID playerID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetBooleanByKey({n, osPlayer, playerID}, value);
}
// Map options are told apart by map id, so the same name can hold a different value on each map.
bool TOptions::GetMapBoolean(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanByKey({n, osMap, mapID});
}
void TOptions::SetMapBoolean(TMapID mapID, std::string_view name, bool value) {
    const TFoldedName n(name);
    SetBooleanByKey({n, osMap, mapID}, value);
}

// Integer by scope

int32_t TOptions::GetInteger(std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerByKey({n, osNone, 0});
}
// Setting 3 on an option of kind vkDouble leaves it a Double: all views take the 3, but JSON is
// written from the double view.
void TOptions::SetInteger(std::string_view name, int32_t value) {
    const TFoldedName n(name);
    SetIntegerByKey({n, osNone, 0}, value);
}
// An infinite double reads as the nearest integer extreme, and an array option gives its first
// element.
int32_t TOptions::GetClientInteger(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerByKey({n, osClient, clientID});
}
void TOptions::SetClientInteger(TClientID clientID, std::string_view name, int32_t value) {
    const TFoldedName n(name);
    SetIntegerByKey({n, osClient, clientID}, value);
}
int32_t TOptions::GetSessionInteger(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerByKey({n, osSession, sessionID});
}
void TOptions::SetSessionInteger(TSessionID sessionID, std::string_view name, int32_t value) {
    const TFoldedName n(name);
    SetIntegerByKey({n, osSession, sessionID}, value);
}
int32_t TOptions::GetPlayerInteger(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerInteger(TPlayerID playerID, std::string_view name, int32_t value) {
    const TFoldedName n(name);
    SetIntegerByKey({n, osPlayer, playerID}, value);
}
int32_t TOptions::GetMapInteger(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerByKey({n, osMap, mapID});
}
void TOptions::SetMapInteger(TMapID mapID, std::string_view name, int32_t value) {
    const TFoldedName n(name);
    SetIntegerByKey({n, osMap, mapID}, value);
}

// Double by scope

double TOptions::GetFloat(std::string_view name) const {
    // An option written as the integer 2147483647 reads as plus infinity here, and -2147483648 as
    // minus infinity.
    const TFoldedName n(name);
    return GetFloatByKey({n, osNone, 0});
}
// An infinity can be stored: it is written to JSON as null when positive and comes back as the
// same value.
void TOptions::SetFloat(std::string_view name, double value) {
    const TFoldedName n(name);
    SetFloatByKey({n, osNone, 0}, value);
}
double TOptions::GetClientFloat(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatByKey({n, osClient, clientID});
}
void TOptions::SetClientFloat(TClientID clientID, std::string_view name, double value) {
    const TFoldedName n(name);
    SetFloatByKey({n, osClient, clientID}, value);
}
double TOptions::GetSessionFloat(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatByKey({n, osSession, sessionID});
}
void TOptions::SetSessionFloat(TSessionID sessionID, std::string_view name, double value) {
    const TFoldedName n(name);
    SetFloatByKey({n, osSession, sessionID}, value);
}
double TOptions::GetPlayerFloat(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerFloat(TPlayerID playerID, std::string_view name, double value) {
    const TFoldedName n(name);
    SetFloatByKey({n, osPlayer, playerID}, value);
}
double TOptions::GetMapFloat(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatByKey({n, osMap, mapID});
}
void TOptions::SetMapFloat(TMapID mapID, std::string_view name, double value) {
    const TFoldedName n(name);
    SetFloatByKey({n, osMap, mapID}, value);
}

// Texts and arrays by scope

std::string TOptions::GetString(std::string_view name) const {
    // Gives "true" or "false" for an option written as a Boolean, and "" for a missing one.
    const TFoldedName n(name);
    return GetStringByKey({n, osNone, 0});
}
// A text such as "3;4" becomes readable as an array too: GetIntegerArray then gives 3 and 4, and
// GetInteger gives 3.
void TOptions::SetString(std::string_view name, std::string_view value) {
    const TFoldedName n(name);
    SetStringByKey({n, osNone, 0}, value);
}
std::vector<bool> TOptions::GetBooleanArray(std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanArrayByKey({n, osNone, 0});
}
void TOptions::SetBooleanArray(std::string_view name, const std::vector<bool>& value) {
    const TFoldedName n(name);
    SetBooleanArrayByKey({n, osNone, 0}, value);
}
std::vector<int32_t> TOptions::GetIntegerArray(std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerArrayByKey({n, osNone, 0});
}
// The values 1 and 2 are kept as the text "1;2", and that text decides whether the handler is
// called.
void TOptions::SetIntegerArray(std::string_view name, const std::vector<int32_t>& value) {
    const TFoldedName n(name);
    SetIntegerArrayByKey({n, osNone, 0}, value);
}
std::vector<double> TOptions::GetFloatArray(std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatArrayByKey({n, osNone, 0});
}
// The integer and Boolean views are derived from the doubles, so 2.5 also reads as 2 and as True.
void TOptions::SetFloatArray(std::string_view name, const std::vector<double>& value) {
    const TFoldedName n(name);
    SetFloatArrayByKey({n, osNone, 0}, value);
}
std::string TOptions::GetClientString(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetStringByKey({n, osClient, clientID});
}
void TOptions::SetClientString(TClientID clientID, std::string_view name, std::string_view value) {
    const TFoldedName n(name);
    SetStringByKey({n, osClient, clientID}, value);
}
std::string TOptions::GetSessionString(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetStringByKey({n, osSession, sessionID});
}
// Renews the timestamp even if the text is unchanged, so HasModifiedSessionNames reports the
// session for earlier limits.
void TOptions::SetSessionString(TSessionID sessionID, std::string_view name, std::string_view value) {
    const TFoldedName n(name);
    SetStringByKey({n, osSession, sessionID}, value);
}
std::vector<bool> TOptions::GetSessionBooleanArray(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanArrayByKey({n, osSession, sessionID});
}
void TOptions::SetSessionBooleanArray(TSessionID sessionID, std::string_view name,
                                      const std::vector<bool>& value) {
    const TFoldedName n(name);
    SetBooleanArrayByKey({n, osSession, sessionID}, value);
}
std::vector<int32_t> TOptions::GetSessionIntegerArray(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerArrayByKey({n, osSession, sessionID});
}
void TOptions::SetSessionIntegerArray(TSessionID sessionID, std::string_view name,
                                      const std::vector<int32_t>& value) {
    const TFoldedName n(name);
    SetIntegerArrayByKey({n, osSession, sessionID}, value);
}
// Returns a copy, so changing the result does not touch the stored option.
std::vector<double> TOptions::GetSessionFloatArray(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatArrayByKey({n, osSession, sessionID});
}
void TOptions::SetSessionFloatArray(TSessionID sessionID, std::string_view name,
                                    const std::vector<double>& value) {
    const TFoldedName n(name);
    SetFloatArrayByKey({n, osSession, sessionID}, value);
}
std::string TOptions::GetPlayerString(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetStringByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerString(TPlayerID playerID, std::string_view name, std::string_view value) {
    const TFoldedName n(name);
    SetStringByKey({n, osPlayer, playerID}, value);
}
std::string TOptions::GetMapString(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetStringByKey({n, osMap, mapID});
}
// An item "+inf" is read as a number, so GetMapFloat gives plus infinity for it while GetMapString
// returns the text as it was set.
void TOptions::SetMapString(TMapID mapID, std::string_view name, std::string_view value) {
    const TFoldedName n(name);
    SetStringByKey({n, osMap, mapID}, value);
}
std::vector<bool> TOptions::GetMapBooleanArray(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetBooleanArrayByKey({n, osMap, mapID});
}
void TOptions::SetMapBooleanArray(TMapID mapID, std::string_view name, const std::vector<bool>& value) {
    const TFoldedName n(name);
    SetBooleanArrayByKey({n, osMap, mapID}, value);
}
std::vector<int32_t> TOptions::GetMapIntegerArray(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetIntegerArrayByKey({n, osMap, mapID});
}
void TOptions::SetMapIntegerArray(TMapID mapID, std::string_view name, const std::vector<int32_t>& value) {
    const TFoldedName n(name);
    SetIntegerArrayByKey({n, osMap, mapID}, value);
}
// Items that are no number read as 0.0, so the array has as many elements as the text has items.
std::vector<double> TOptions::GetMapFloatArray(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetFloatArrayByKey({n, osMap, mapID});
}
void TOptions::SetMapFloatArray(TMapID mapID, std::string_view name, const std::vector<double>& value) {
    const TFoldedName n(name);
    SetFloatArrayByKey({n, osMap, mapID}, value);
}

// Modified names

TStringIterator TOptions::GetModifiedNamesByKey(const TOptionKeyView& key, TDateTime since) const {
    // Passing the time makes Names filter by it; nothing else differs from the plain name lists.
    // Removed options are not reported, as their timestamps went with them.
    return Names(key, since);
}
TStringIterator TOptions::GetModifiedNames(TDateTime since) const {
    return GetModifiedNamesByKey({"", osNone, 0}, since);
}
TStringIterator TOptions::GetModifiedClientNames(TClientID clientID, TDateTime since) const {
    return GetModifiedNamesByKey({"", osClient, clientID}, since);
}
TStringIterator TOptions::GetModifiedSessionNames(TSessionID sessionID, TDateTime since) const {
    return GetModifiedNamesByKey({"", osSession, sessionID}, since);
}
TStringIterator TOptions::GetModifiedPlayerNames(TPlayerID playerID, TDateTime since) const {
    return GetModifiedNamesByKey({"", osPlayer, playerID}, since);
}
TStringIterator TOptions::GetModifiedMapNames(TMapID mapID, TDateTime since) const {
    return GetModifiedNamesByKey({"", osMap, mapID}, since);
}
// Answers the same question as an entry from GetModifiedSessionNames would, but without sorting or
// copying names, and stops at the first match.
bool TOptions::HasModifiedSessionNames(TSessionID sessionID, TDateTime since) const {
    const TOptionKeyView key("", osSession, sessionID);
    // latestWrite_ covers writes of all scopes. If even the newest is too old, the table need not
    // be walked; if it is recent, it may belong to another scope, so the scan has to decide.
    if (!WrittenSince(latestWrite_, since)) return false;
    for (const auto& entry : table_)
        if (InScope(entry.first, key) && WrittenSince(entry.second, since)) return true;
    return false;
}

// JSON

std::string TOptions::ToJsonByKey(const TOptionKeyView& key) const {
    // Matches InScope, which ignores the id for osNone, so that unscoped requests share one cached
    // text.
    const uint32_t id = key.Scope == osNone ? 0 : key.ID;
    {
        // The lock guards the cached texts and their change count. It is released while the JSON
        // is built and taken again to keep the result.
        std::lock_guard lock(jsonLock_);
        // Any change since the texts were made drops all of them, whichever scope it touched.
        if (jsonChanges_ != changes_) {
            jsonTexts_.clear();
            jsonChanges_ = changes_;
        }
        for (const TJsonText& made : jsonTexts_)
            if (made.Scope == key.Scope && made.ID == id) return made.Text;
    }
    Json root = Json::object();
    const std::vector<const TTable::value_type*> entries = Select(key);
    for (const auto* entry : entries)
        if (entry->second.Kind != vkNone) root[entry->first.Name] = ValueToJson(entry->second);
    std::string text = JsonToText(root);
    // Only a scope with entries is kept, so that the texts are at most as many as the scopes in the table.
    if (!entries.empty()) {
        std::lock_guard lock(jsonLock_);
        // If the count has moved on since the check above, the text may describe an older state
        // and is returned without being kept.
        if (jsonChanges_ == changes_) jsonTexts_.push_back({key.Scope, id, text});
    }
    return text;
}

// Merges into the scope: members overwrite or create options, and options not named in the text
// stay. A text that is no JSON object changes nothing.
void TOptions::FromJsonByKey(const TOptionKeyView& key, std::string_view text) {
    if (text.empty()) return;
    const std::optional<Json> root = ParseJsonText(text);
    if (!root || !root->is_object()) return;
    for (auto member = root->begin(); member != root->end(); ++member) {
        // The key view below borrows this string, so it has to live for the whole pass. "Speed"
        // and "speed" lead to the same option, and the one visited later wins.
        const std::string name = LowerCase(member.key());
        const TOptionKeyView memberKey(name, key.Scope, key.ID);
        const Json& value = member.value();
        switch (value.type()) {
        case Json::value_t::boolean:
            // Each member goes through the ordinary setters, so existing options keep their kind
            // and handlers run between members. A handler may change the table here, because the
            // loop walks the parsed JSON and not the table.
            SetBooleanByKey(memberKey, value.get<bool>());
            break;
        case Json::value_t::null:
            // Reverses ValueToJson, which writes a Double of +Inf as null.
            SetFloatByKey(memberKey, kInfinity);
            break;
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            // An integer of more than 32 bits is stored as 0, whereas 3000000000.0 is a float in
            // JSON and keeps its value.
            SetIntegerByKey(memberKey, JsonInteger(value));
            break;
        case Json::value_t::number_float:
            SetFloatByKey(memberKey, value.get<double>());
            break;
        case Json::value_t::string:
            SetStringByKey(memberKey, value.get_ref<const std::string&>());
            break;
        case Json::value_t::array: {
            // Every element contributes to each view; the last element that is no Boolean decides the
            // kind written, except that an array holding any float or infinity stays a Double array.
            std::vector<bool> booleans;
            // Four forms are collected side by side because the kind is known only after the last
            // element. Just one of them is stored, and Create derives the other views from it.
            std::vector<int32_t> integers;
            std::vector<double> doubles;
            std::string texts;
            bool anyText = false;
            bool anyFloat = false;
            // Stands if no element changes it, so [] is stored as an empty Boolean array.
            TOptionValueKind kind = vkBooleanArray;
            auto addText = [&](std::string_view part) {
                // The flag is needed because the text may still be empty after a first empty item:
                // ["","a"] has to give ";a".
                if (anyText) texts += ';';
                texts += part;
                anyText = true;
            };
            for (const Json& element : value) {
                switch (element.type()) {
                case Json::value_t::boolean: {
                    const bool b = element.get<bool>();
                    booleans.push_back(b);
                    // Booleans leave the kind alone, so [5, true] becomes the integers 5 and 1.
                    integers.push_back(b ? 1 : 0);
                    doubles.push_back(b ? 1.0 : 0.0);
                    addText(b ? "true" : "false");
                    break;
                }
                case Json::value_t::null:
                    booleans.push_back(false);
                    integers.push_back(0);
                    doubles.push_back(kInfinity);
                    addText("inf");
                    // An infinity fits only the double form, so null counts as a float: [null, 5]
                    // becomes the doubles infinity and 5.
                    kind = vkDoubleArray;
                    anyFloat = true;
                    break;
                case Json::value_t::number_integer:
                case Json::value_t::number_unsigned:
                    booleans.push_back(false);
                    integers.push_back(JsonInteger(element));
                    // The full size is kept here: [3000000000, 1.5] stores 3000000000 as a double,
                    // while [3000000000, 1] becomes the integers 0 and 1.
                    doubles.push_back(JsonIntegerAsDouble(element));
                    addText(JsonIntegerText(element));
                    kind = vkIntegerArray;
                    break;
                case Json::value_t::number_float: {
                    const double d = element.get<double>();
                    booleans.push_back(false);
                    integers.push_back(0);
                    doubles.push_back(d);
                    addText(FloatToStr(d));
                    kind = vkDoubleArray;
                    anyFloat = true;
                    break;
                }
                case Json::value_t::string:
                    booleans.push_back(false);
                    integers.push_back(0);
                    doubles.push_back(0.0);
                    addText(element.get_ref<const std::string&>());
                    // A text decides the kind only if no number or null follows: [1, "a"] is
                    // stored as "1;a", but ["a", 1] as the integers 0 and 1.
                    kind = vkString;
                    break;
                default:
                    // Nested arrays and objects count as False or 0 and do not affect the kind:
                    // [true, {}] becomes True, False.
                    booleans.push_back(false);
                    integers.push_back(0);
                    doubles.push_back(0.0);
                    break;
                }
            }
            // In [2.5, 3] the last element asks for integers, which would lose the 2.5; the flag
            // turns the result into the doubles 2.5 and 3.
            if (kind == vkIntegerArray && anyFloat) kind = vkDoubleArray;
            switch (kind) {
            case vkIntegerArray:
                SetIntegerArrayByKey(memberKey, integers);
                break;
            case vkDoubleArray:
                SetFloatArrayByKey(memberKey, doubles);
                break;
            case vkString:
                SetStringByKey(memberKey, texts);
                break;
            // Reached only when no number, null or text was seen, so the placeholders pushed to
            // booleans for those never get stored.
            default:
                SetBooleanArrayByKey(memberKey, booleans);
                break;
            }
            break;
        }
        default: // objects are not options
            break;
        }
    }
}

std::string TOptions::ToJson() const {
    return ToJsonByKey({"", osNone, 0});
}
// Reads into the unscoped options only, even if the text came from another scope; the JSON itself
// carries neither scope nor id.
void TOptions::FromJson(std::string_view text) {
    FromJsonByKey({"", osNone, 0}, text);
}
std::string TOptions::ClientToJson(TClientID clientID) const {
    return ToJsonByKey({"", osClient, clientID});
}
void TOptions::ClientFromJson(TClientID clientID, std::string_view text) {
    FromJsonByKey({"", osClient, clientID}, text);
}
// Repeated calls without a change in between return the cached text, provided the session has
// entries; otherwise it is built anew.
std::string TOptions::SessionToJson(TSessionID sessionID) const {
    return ToJsonByKey({"", osSession, sessionID});
}
void TOptions::SessionFromJson(TSessionID sessionID, std::string_view text) {
    FromJsonByKey({"", osSession, sessionID}, text);
}
std::string TOptions::PlayerToJson(TPlayerID playerID) const {
    return ToJsonByKey({"", osPlayer, playerID});
}
void TOptions::PlayerFromJson(TPlayerID playerID, std::string_view text) {
    FromJsonByKey({"", osPlayer, playerID}, text);
}
std::string TOptions::MapToJson(TMapID mapID) const {
    return ToJsonByKey({"", osMap, mapID});
}
// Can be used on a map that already has options: existing ones keep their kind and default, and
// new ones take both from the JSON value.
void TOptions::MapFromJson(TMapID mapID, std::string_view text) {
    FromJsonByKey({"", osMap, mapID}, text);
}

// Change handlers

TOptionChangeHandler TOptions::GetChangeHandlerByKey(const TOptionKeyView& key) const {
    // Returns a copy of the handler, or an empty one if the option is missing or nobody listens,
    // so test it before calling.
    const TOptionValue* v = Find(key);
    return v ? v->OnChange : TOptionChangeHandler();
}

// Replaces any handler already set, as an entry holds just one. The timestamp of an existing entry
// stays, so attaching a listener does not make the option count as modified.
void TOptions::SetChangeHandlerByKey(const TOptionKeyView& key, TOptionChangeHandler handler) {
    ++changes_;
    const auto it = Lookup(key);
    if (it == table_.end()) {
        // A placeholder is not announced.
        TOptionValue placeholder = TOptionValue::CreateEmpty(vkNone, Now());
        placeholder.OnChange = std::move(handler);
        // Happens even for an empty handler, so the option exists afterwards. The first real write
        // fills the placeholder, keeps the handler and calls it if the text is no longer empty.
        NoteWrite(table_.emplace(StoredKey(key), std::move(placeholder)).first->second);
        return;
    }
    // Copied and not moved, because the parameter is still needed for the call below.
    it->second.OnChange = handler;
    // Our own copy: the listener may change the table while it takes up the current value.
    if (handler) handler();
}

TOptionChangeHandler TOptions::GetChangeHandler(std::string_view name) const {
    const TFoldedName n(name);
    return GetChangeHandlerByKey({n, osNone, 0});
}
// On an existing option the handler runs once before this returns, even though no value has
// changed. An empty handler detaches the listener without a call.
void TOptions::SetChangeHandler(std::string_view name, TOptionChangeHandler handler) {
    const TFoldedName n(name);
    SetChangeHandlerByKey({n, osNone, 0}, std::move(handler));
}
TOptionChangeHandler TOptions::GetClientChangeHandler(TClientID clientID, std::string_view name) const {
    const TFoldedName n(name);
    return GetChangeHandlerByKey({n, osClient, clientID});
}
void TOptions::SetClientChangeHandler(TClientID clientID, std::string_view name,
                                      TOptionChangeHandler handler) {
    const TFoldedName n(name);
    SetChangeHandlerByKey({n, osClient, clientID}, std::move(handler));
}
TOptionChangeHandler TOptions::GetSessionChangeHandler(TSessionID sessionID, std::string_view name) const {
    const TFoldedName n(name);
    return GetChangeHandlerByKey({n, osSession, sessionID});
}
// The listener belongs to this one option of this session; removing the option with
// SetSessionExists drops it, and it has to be set again afterwards.
void TOptions::SetSessionChangeHandler(TSessionID sessionID, std::string_view name,
                                       TOptionChangeHandler handler) {
    const TFoldedName n(name);
    SetChangeHandlerByKey({n, osSession, sessionID}, std::move(handler));
}
TOptionChangeHandler TOptions::GetPlayerChangeHandler(TPlayerID playerID, std::string_view name) const {
    const TFoldedName n(name);
    return GetChangeHandlerByKey({n, osPlayer, playerID});
}
void TOptions::SetPlayerChangeHandler(TPlayerID playerID, std::string_view name,
                                      TOptionChangeHandler handler) {
    const TFoldedName n(name);
    SetChangeHandlerByKey({n, osPlayer, playerID}, std::move(handler));
}
TOptionChangeHandler TOptions::GetMapChangeHandler(TMapID mapID, std::string_view name) const {
    const TFoldedName n(name);
    return GetChangeHandlerByKey({n, osMap, mapID});
}
// The handler receives no arguments, so one that serves several options has to read them back to
// learn what changed.
void TOptions::SetMapChangeHandler(TMapID mapID, std::string_view name, TOptionChangeHandler handler) {
    const TFoldedName n(name);
    SetChangeHandlerByKey({n, osMap, mapID}, std::move(handler));
}

} // namespace tolvane
