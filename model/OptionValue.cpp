/*
 * Builds option keys and option values, where one input is converted at once into a text, a
 * Boolean, an integer and a double view. Each Create fills the three arrays and the Text, then
 * TakeScalarsFromArrays derives the scalars, and Finish sets the kind, default text and timestamp;
 * that order matters because the later steps copy what the earlier ones made. Texts are split at
 * ';' and converted item by item, while arrays are joined with ';' into a text.
 */
#include "model/OptionValue.h"

#include "base/Numbers.h"
#include "base/Strings.h"

#include <cmath>
#include <limits>
#include <optional>

namespace tolvane {

namespace {

constexpr int32_t kIntegerMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntegerMin = std::numeric_limits<int32_t>::min();

// Changes ASCII letters only and ignores the locale; bytes of a multi-byte character stay as they
// are.
inline char FoldCase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

TOptionKey MakeKey(TOptionScope scope, uint32_t id, std::string_view name) {
    TOptionKey key;
    key.Name = LowerCase(name);
    key.Scope = scope;
    key.ID = id;
    return key;
}

std::string BooleanText(bool value) {
    return value ? "true" : "false";
}

// The integer extremes stand for the infinities.
double IntegerToDouble(int32_t value) {
    if (value == kIntegerMax) return std::numeric_limits<double>::infinity();
    if (value == kIntegerMin) return -std::numeric_limits<double>::infinity();
    return value;
}

// NaN counts as True: it is not within 1E-12 of zero.
bool DoubleToBoolean(double value) {
    // The negated test is what lets NaN through, since a comparison with NaN is false. 1e-13 gives
    // False and 1e-9 gives True.
    return !(std::fabs(value) <= 1e-12);
}

// Clamps, rounds half to even, and gives 0 for NaN.
int32_t DoubleToInteger(double value) {
    return RoundToInt32(value);
}

std::string FloatText(double value) {
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    std::string text = FloatToStr(value); // "Nan" for NaN
    bool plainInteger = !text.empty();
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A '-' passes only in front of something else. "5" becomes "5.0" and "-3" becomes "-3.0",
        // while a point, an exponent or a letter stops the loop and leaves the text alone.
        if (!((c >= '0' && c <= '9') || (c == '-' && i == 0 && text.size() > 1))) {
            plainInteger = false;
            break;
        }
    }
    if (plainInteger) text += ".0";
    return text;
}

// A decimal number, or the text of an infinity as FloatText writes it ("+Inf", "-Inf"): a rule holding +Inf
// is handed on as text (map rules store an unlimited value as "+inf"), and must not read back as 0. "Nan"
// stays no number: a rule must never turn credits and costs into NaN.
std::optional<double> TextToNumber(std::string_view item) {
    // The infinity words are tried only after the decimal reading has failed.
    if (const auto number = ParseFloat(item)) return number;
    std::string_view word = Trim(item);
    bool negative = false;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    // The sign is optional, so "inf" reads as plus infinity.
    if (SameText(word, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return std::nullopt;
}

bool TextToBoolean(std::string_view item) {
    if (SameText(item, "true")) return true;
    if (SameText(item, "false")) return false;
    // An item that is no number gives False. The test against zero is exact here, without the
    // 1e-12 margin of DoubleToBoolean.
    const auto number = TextToNumber(item);
    return number && *number != 0;
}

// Anything unreadable counts as 0, including "true": a text value "true" has AsBoolean True but
// AsInteger 0 and AsDouble 0.0.
double TextToDouble(std::string_view item) {
    return TextToNumber(item).value_or(0.0);
}

// No values give "", one value gives its bare text, and 1, 2, 3 give "1;2;3".
template <class T>
std::string JoinTexts(const std::vector<T>& values, std::string (*text)(T)) {
    std::string result;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) result += ';';
        result += text(values[i]);
    }
    return result;
}

// Gives std::to_string a single signature that JoinTexts can take as a function pointer.
std::string IntegerText(int32_t value) {
    return std::to_string(value);
}

// The scalars are element 0 of the arrays, or False, 0 and 0.0 when they are empty.
void TakeScalarsFromArrays(TOptionValue& v) {
    v.AsBoolean = !v.BooleanArray.empty() && v.BooleanArray[0];
    v.AsInteger = v.IntegerArray.empty() ? 0 : v.IntegerArray[0];
    v.AsDouble = v.DoubleArray.empty() ? 0.0 : v.DoubleArray[0];
}

// Must run last, because the default is a copy of the finished Text.
TOptionValue Finish(TOptionValue v, TOptionValueKind kind, TDateTime now) {
    v.Kind = kind;
    v.DefaultText = v.Text;
    v.Timestamp = now;
    return v;
}

} // namespace

TOptionKey TOptionKey::Create(std::string_view name) {
    return MakeKey(osNone, 0, name);
}
TOptionKey TOptionKey::CreateForClient(TClientID clientID, std::string_view name) {
    return MakeKey(osClient, clientID, name);
}
TOptionKey TOptionKey::CreateForSession(TSessionID sessionID, std::string_view name) {
    return MakeKey(osSession, sessionID, name);
}
TOptionKey TOptionKey::CreateForPlayer(TPlayerID playerID, std::string_view name) {
    return MakeKey(osPlayer, playerID, name);
}
TOptionKey TOptionKey::CreateForMap(TMapID mapID, std::string_view name) {
    return MakeKey(osMap, mapID, name);
}

std::optional<double> ReadOptionNumber(std::string_view item) {
    return TextToNumber(item);
}

bool SameOptionKey(TOptionKeyView a, TOptionKeyView b) noexcept {
    if (a.Scope != b.Scope) return false;
    // For osNone the ids are not compared, so keys that differ only there are the same key.
    if (a.Scope != osNone && a.ID != b.ID) return false;
    // Equal lengths are also what makes one index valid for both names in the loop below.
    if (a.Name.size() != b.Name.size()) return false;
    for (size_t i = 0; i < a.Name.size(); ++i)
        if (FoldCase(a.Name[i]) != FoldCase(b.Name[i])) return false;
    return true;
}

// The arrays stay empty whatever the kind, unlike Create(""), which puts one item into each array.
TOptionValue TOptionValue::CreateEmpty(TOptionValueKind kind, TDateTime now) {
    return Finish(TOptionValue{}, kind, now);
}

TOptionValue TOptionValue::Create(bool value, TDateTime now) {
    TOptionValue v;
    v.Text = BooleanText(value);
    v.BooleanArray = {value};
    v.IntegerArray = {value ? 1 : 0};
    v.DoubleArray = {value ? 1.0 : 0.0};
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkBoolean, now);
}

// For 2147483647 the Text keeps the digits while AsDouble is infinite.
TOptionValue TOptionValue::Create(int32_t value, TDateTime now) {
    TOptionValue v;
    v.Text = IntegerText(value);
    v.BooleanArray = {value != 0};
    v.IntegerArray = {value};
    v.DoubleArray = {IntegerToDouble(value)};
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkInteger, now);
}

// Example: 2.5 gives AsBoolean True, AsInteger 2 by rounding half to even, and AsDouble 2.5.
TOptionValue TOptionValue::Create(double value, TDateTime now) {
    TOptionValue v;
    v.Text = FloatText(value);
    v.BooleanArray = {DoubleToBoolean(value)};
    v.IntegerArray = {DoubleToInteger(value)};
    v.DoubleArray = {value};
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkDouble, now);
}

// Example: "1;x;2.5" gives the Booleans True, False, True, the integers 1, 0, 2 and the doubles 1,
// 0, 2.5; the scalars come from the "1".
TOptionValue TOptionValue::Create(std::string_view text, TDateTime now) {
    TOptionValue v;
    v.Text = std::string(text);
    // "" is one empty item and "a;" the items "a" and "".
    size_t start = 0;
    while (true) {
        const size_t end = text.find(';', start);
        const std::string_view item =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        const double number = TextToDouble(item);
        v.BooleanArray.push_back(TextToBoolean(item));
        v.DoubleArray.push_back(number);
        v.IntegerArray.push_back(DoubleToInteger(number));
        // The test comes after the item is stored, so the last item counts and the arrays are
        // never empty.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkString, now);
}

// An empty vector gives an empty Text and leaves the scalars at False, 0 and 0.0.
TOptionValue TOptionValue::Create(const std::vector<bool>& values, TDateTime now) {
    TOptionValue v;
    v.BooleanArray = values;
    for (bool b : values) {
        v.IntegerArray.push_back(b ? 1 : 0);
        v.DoubleArray.push_back(b ? 1.0 : 0.0);
    }
    v.Text = JoinTexts<bool>(values, BooleanText);
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkBooleanArray, now);
}

TOptionValue TOptionValue::Create(const std::vector<int32_t>& values, TDateTime now) {
    TOptionValue v;
    v.IntegerArray = values;
    for (int32_t i : values) {
        v.BooleanArray.push_back(i != 0);
        v.DoubleArray.push_back(IntegerToDouble(i));
    }
    v.Text = JoinTexts<int32_t>(values, IntegerText);
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkIntegerArray, now);
}

TOptionValue TOptionValue::Create(const std::vector<double>& values, TDateTime now) {
    TOptionValue v;
    v.DoubleArray = values;
    for (double d : values) {
        v.BooleanArray.push_back(DoubleToBoolean(d));
        v.IntegerArray.push_back(DoubleToInteger(d));
    }
    v.Text = JoinTexts<double>(values, FloatText);
    TakeScalarsFromArrays(v);
    return Finish(std::move(v), vkDoubleArray, now);
}

} // namespace tolvane
