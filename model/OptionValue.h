#pragma once
// Option keys (name, scope, id) and option values that hold one setting in every typed view at once.

#include "base/DateTime.h"
#include "base/Ids.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum TOptionScope : int32_t { osNone, osClient, osSession, osPlayer, osMap };

// The type in which a value was written.
enum TOptionValueKind : int32_t {
    vkNone, // an empty placeholder
    vkBoolean,
    vkInteger,
    vkDouble,
    vkString,
    vkBooleanArray,
    vkIntegerArray,
    vkDoubleArray
};

inline constexpr std::array<std::string_view, 5> OptionScopeNames{"osNone", "osClient", "osSession",
                                                                  "osPlayer", "osMap"};
inline constexpr std::array<std::string_view, 8> OptionValueKindNames{
    "vkNone",   "vkBoolean",      "vkInteger",      "vkDouble",
    "vkString", "vkBooleanArray", "vkIntegerArray", "vkDoubleArray"};

// Called after an option's text has changed; empty means nobody listens.
using TOptionChangeHandler = std::function<void()>;

struct TOptionKey {
    std::string Name; // lower case
    TOptionScope Scope = osNone;
    uint32_t ID = 0; // the client, session, player or map named by Scope; unused for osNone

    // Each lower-cases the name (ASCII letters only).
    static TOptionKey Create(std::string_view name);
    static TOptionKey CreateForClient(TClientID clientID, std::string_view name);
    static TOptionKey CreateForSession(TSessionID sessionID, std::string_view name);
    static TOptionKey CreateForPlayer(TPlayerID playerID, std::string_view name);
    static TOptionKey CreateForMap(TMapID mapID, std::string_view name);
};

// A key that borrows its name, so that a lookup by name needs no text of its own.
struct TOptionKeyView {
    std::string_view Name;
    TOptionScope Scope = osNone;
    uint32_t ID = 0;

    constexpr TOptionKeyView() = default;
    constexpr TOptionKeyView(std::string_view name, TOptionScope scope, uint32_t id)
        : Name(name), Scope(scope), ID(id) {}
    TOptionKeyView(const TOptionKey& key) : Name(key.Name), Scope(key.Scope), ID(key.ID) {}
};

// Same scope, names equal without ASCII case, and the same id for every scope but osNone.
bool SameOptionKey(TOptionKeyView a, TOptionKeyView b) noexcept;

// The number an item of an option's text stands for: a decimal number, or an infinity as the texts of
// doubles write it ("+Inf", "-Inf"); none for anything else, "Nan" included.
std::optional<double> ReadOptionNumber(std::string_view item);

inline bool operator==(const TOptionKey& a, const TOptionKey& b) {
    return SameOptionKey(a, b);
}

struct TOptionValue {
    TOptionValueKind Kind = vkNone;
    std::string Text;
    bool AsBoolean = false;
    int32_t AsInteger = 0;
    double AsDouble = 0.0;
    std::vector<bool> BooleanArray;
    std::vector<int32_t> IntegerArray;
    std::vector<double> DoubleArray;
    std::string DefaultText;
    TDateTime Timestamp = 0; // UTC
    TOptionChangeHandler OnChange;

    // Every constructor fills all views from the one value it is given, sets DefaultText to the Text it
    // built, stamps the time `now` and leaves OnChange empty.
    static TOptionValue CreateEmpty(TOptionValueKind kind, TDateTime now = SystemNowUTC());
    static TOptionValue Create(bool value, TDateTime now = SystemNowUTC());
    static TOptionValue Create(int32_t value, TDateTime now = SystemNowUTC());
    static TOptionValue Create(double value, TDateTime now = SystemNowUTC());
    static TOptionValue Create(std::string_view text, TDateTime now = SystemNowUTC());
    // Without this a literal text would pick the Boolean constructor.
    static TOptionValue Create(const char* text, TDateTime now = SystemNowUTC()) {
        return Create(std::string_view(text), now);
    }
    static TOptionValue Create(const std::vector<bool>& values, TDateTime now = SystemNowUTC());
    static TOptionValue Create(const std::vector<int32_t>& values, TDateTime now = SystemNowUTC());
    static TOptionValue Create(const std::vector<double>& values, TDateTime now = SystemNowUTC());
};

// Values are equal when their texts are equal byte for byte; kinds and other views do not count.
inline bool operator==(const TOptionValue& a, const TOptionValue& b) {
    return a.Text == b.Text;
}

} // namespace tolvane
