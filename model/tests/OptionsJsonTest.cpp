/*
 * Writes options out as JSON, reads JSON back in, and checks the exact text in one direction and
 * the kinds and values in the other. Each scope and id has its own JSON object, made by a ToJson
 * member and merged in by the matching FromJson member. Reading goes through the ordinary setters,
 * so kinds that are already fixed, change handlers and errors behave as they do for direct writes.
 * Most tables give every row a new TOptions, because the first write to a name decides its kind
 * and would affect later rows.
 */
#include "model/Options.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Drains the iterator into a vector, so that a whole list of names, its order included, can be
// compared at once.
std::vector<std::string> All(TStringIterator it) {
    return it.TakeRest();
}

// The session defaults as the game database hands them out.
constexpr const char* kSessionDefaults =
    R"({"MaxPlayers":6,"StartDelay":0.0,"InitialCredit":20.0,"HomeTowns":"",)"
    R"("BuildingStageDice":[1,2,3,4,5,6],"RaceBonus2":[20,10],"TownConnectionBonus":6})";

TEST(OptionsJson, WritesOneScopeCompactlyInNameOrder) {
    TOptions options;
    options.SetSessionString(1, "RaceBonus", "");
    options.SetSessionInteger(1, "MaxPlayers", 6);
    options.SetSessionInteger(2, "MaxPlayers", 4);
    options.SetPlayerInteger(1, "MaxPlayers", 3);
    options.SetSessionExists(1, "Placeholder", true); // no value, no member
    // Members are sorted by their lower-cased name, not by the order of writing: RaceBonus was set
    // first and comes last.
    EXPECT_EQ(options.SessionToJson(1), R"({"maxplayers":6,"racebonus":""})");
    // An id that was never written gives an empty object, not an error.
    EXPECT_EQ(options.SessionToJson(3), "{}");
    // The unscoped text does not gather what the sessions and players hold.
    EXPECT_EQ(options.ToJson(), "{}");
}

TEST(OptionsJson, WritesEachKindInItsJsonForm) {
    struct Case {
        const char* label;
        // A plain function pointer, so the lambdas in the table can capture nothing and must get
        // the store as an argument.
        void (*write)(TOptions&);
        const char* json;
    };
    // The JSON form follows the kind. A double loses its ".0" and is cut to 15 digits, so
    // 0.29999999999999998889 is written as 0.3. A single +Inf becomes null, but inside an array it
    // is 1E999; -Inf is -1E999 in both places. In the last row the first write makes the option a
    // double, so the later text "4.25" is written as a number without quotes.
    const Case cases[] = {
        {"Boolean", [](TOptions& o) { o.SetBoolean("X", true); }, R"({"x":true})"},
        {"Integer", [](TOptions& o) { o.SetInteger("X", -7); }, R"({"x":-7})"},
        {"integral Double", [](TOptions& o) { o.SetFloat("X", 2.0); }, R"({"x":2})"},
        {"15 digits", [](TOptions& o) { o.SetFloat("X", 0.29999999999999998889); }, R"({"x":0.3})"},
        {"large Double", [](TOptions& o) { o.SetFloat("X", 3e9); }, R"({"x":3E9})"},
        {"+Inf", [](TOptions& o) { o.SetFloat("X", kInf); }, R"({"x":null})"},
        {"-Inf", [](TOptions& o) { o.SetFloat("X", -kInf); }, R"({"x":-1E999})"},
        {"text", [](TOptions& o) { o.SetString("X", "a;\"b\""); }, R"({"x":"a;\"b\""})"},
        {"Boolean array",
         [](TOptions& o) {
             o.SetBooleanArray("X", {true, false});
         },
         R"({"x":[true,false]})"},
        {"Integer array",
         [](TOptions& o) {
             o.SetIntegerArray("X", {1, -2});
         },
         R"({"x":[1,-2]})"},
        {"Double array",
         [](TOptions& o) {
             // Both infinities stand in an array here, where +Inf has another form than it has as
             // a single value.
             o.SetFloatArray("X", {1.0, 2.5, kInf, -kInf});
         },
         R"({"x":[1,2.5,1E999,-1E999]})"},
        {"empty array", [](TOptions& o) { o.SetIntegerArray("X", {}); }, R"({"x":[]})"},
        {"kind kept", [](TOptions& o) { o.SetFloat("X", 1.5), o.SetString("X", "4.25"); }, R"({"x":4.25})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each row writes to the same name, so a shared store would keep the kind of the first row
        // for all of them.
        TOptions options;
        c.write(options);
        EXPECT_EQ(options.ToJson(), c.json);
    }
}

// The doubles here are chosen so that their kind survives. A plain 2.0 would not do: it is written
// as 2, and an empty store reads that as an integer.
TEST(OptionsJson, WrittenValuesReadBack) {
    TOptions written;
    written.SetFloat("PlusInf", kInf);
    written.SetFloat("MinusInf", -kInf);
    written.SetFloat("Big", 3e9);
    written.SetFloat("Tenth", 0.1);
    written.SetFloatArray("Mixed", {1.0, kInf});
    written.SetFloatArray("Fractions", {2.5, 3.0});
    written.SetIntegerArray("Counts", {4, 5});
    written.SetBooleanArray("Flags", {false, true});
    written.SetString("Name", "x;y");

    // A second, empty store is needed to show that kinds come from the JSON alone and not from
    // earlier writes.
    TOptions read;
    read.FromJson(written.ToJson());
    EXPECT_EQ(read.GetFloat("PlusInf"), kInf);
    // The option was written as null, and null reads as a double.
    EXPECT_EQ(read.GetValueKind("PlusInf"), vkDouble);
    EXPECT_EQ(read.GetFloat("MinusInf"), -kInf);
    EXPECT_EQ(read.GetFloat("Big"), 3e9);
    // 3E9 does not fit 32 bits. The exponent marks it as a double, so it is not treated as an
    // integer out of range.
    EXPECT_EQ(read.GetValueKind("Big"), vkDouble);
    // 15 digits are enough for 0.1 to come back as the same double.
    EXPECT_EQ(read.GetFloat("Tenth"), 0.1);
    EXPECT_EQ(read.GetFloatArray("Mixed"), (std::vector<double>{1.0, kInf}));
    EXPECT_EQ(read.GetValueKind("Mixed"), vkDoubleArray);
    EXPECT_EQ(read.GetFloatArray("Fractions"), (std::vector<double>{2.5, 3.0}));
    // The text is [2.5,3]. The one fraction makes the whole array a double array, although 3 has
    // lost its decimal point.
    EXPECT_EQ(read.GetValueKind("Fractions"), vkDoubleArray);
    EXPECT_EQ(read.GetIntegerArray("Counts"), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(read.GetBooleanArray("Flags"), (std::vector<bool>{false, true}));
    // The semicolon stays part of one JSON string; items are split only in the array views.
    EXPECT_EQ(read.GetString("Name"), "x;y");
    // Writing again what was read gives the same text, so nothing drifts when options are saved
    // repeatedly.
    EXPECT_EQ(read.ToJson(), written.ToJson());
}

TEST(OptionsJson, ReadsEachJsonValueThroughTheMatchingSetter) {
    struct Case {
        const char* json;
        TOptionValueKind kind;
        std::string text;
    };
    // A number with a point or an exponent is a double. Any other number is an integer, and one
    // beyond 32 bits is stored as 0 rather than clamped. An array takes one kind that holds all
    // its elements: [true,5] becomes the integers 1;5, a fraction, null or infinity makes it a
    // double array, and a text turns everything into one string, as in 1;a;true. An empty array
    // shows no element type and counts as Boolean.
    const Case cases[] = {
        {R"({"x":true})", vkBoolean, "true"},
        {R"({"x":null})", vkDouble, "+Inf"},
        {R"({"x":-1E999})", vkDouble, "-Inf"},
        {R"({"x":7})", vkInteger, "7"},
        {R"({"x":2.0})", vkDouble, "2.0"},
        {R"({"x":"2.0"})", vkString, "2.0"},
        {R"({"x":4294967296})", vkInteger, "0"},  // beyond 32 bits
        {R"({"x":-2147483649})", vkInteger, "0"}, // beyond 32 bits
        {R"({"x":18446744073709551615})", vkInteger, "0"},
        {R"({"x":-2147483648})", vkInteger, "-2147483648"},
        {R"({"x":[1,2]})", vkIntegerArray, "1;2"},
        {R"({"x":[1.5,2.5]})", vkDoubleArray, "1.5;2.5"},
        {R"({"x":[true,false]})", vkBooleanArray, "true;false"},
        {R"({"x":["x","y"]})", vkString, "x;y"},
        {R"({"x":[]})", vkBooleanArray, ""},
        {R"({"x":[2.5,3]})", vkDoubleArray, "2.5;3.0"},
        {R"({"x":[3,2.5]})", vkDoubleArray, "3.0;2.5"},
        {R"({"x":[null,1]})", vkDoubleArray, "+Inf;1.0"},
        {R"({"x":[1,+Inf]})", vkDoubleArray, "1.0;+Inf"},
        {R"({"x":[1,1E999,-Inf]})", vkDoubleArray, "1.0;+Inf;-Inf"},
        {R"({"x":[true,5]})", vkIntegerArray, "1;5"},
        {R"({"x":[1,"a",true]})", vkString, "1;a;true"},
        {R"({"x":[4294967296,1]})", vkIntegerArray, "0;1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        TOptions options;
        options.FromJson(c.json);
        // The store is new in each pass, so this is the kind that the JSON value itself led to.
        EXPECT_EQ(options.GetValueKind("x"), c.kind);
        EXPECT_EQ(options.GetString("x"), c.text);
    }
}

TEST(OptionsJson, ExistingKindsSurviveReading) {
    TOptions options;
    // Both options get a double kind before any JSON is read; the checks below depend on this
    // order.
    options.SetFloat("Credit", 1.5);
    options.SetFloatArray("Costs", {1.5});
    // Reading back a store's own text leaves the kinds alone too.
    options.FromJson(options.ToJson());
    // The 2 would create an integer option in an empty store. Here the kind is already fixed, so
    // only the value changes.
    options.FromJson(R"({"credit":2,"costs":[2.5,3]})");
    EXPECT_EQ(options.GetValueKind("Credit"), vkDouble);
    EXPECT_EQ(options.GetFloat("Credit"), 2.0);
    EXPECT_EQ(options.GetValueKind("Costs"), vkDoubleArray);
    EXPECT_EQ(options.GetFloatArray("Costs"), (std::vector<double>{2.5, 3.0}));
}

TEST(OptionsJson, InputThatIsNoObjectChangesNothing) {
    // The last two texts begin with a well-formed member. It must not be stored either, so the
    // whole text has to be accepted before the first write.
    for (const char* text : {"", "[1,2]", "{", "\"x\"", "null", "7", "{\"a\":1,}", "{\"a\":1}{"}) {
        SCOPED_TRACE(text);
        TOptions options;
        options.SetInteger("Keep", 1);
        options.FromJson(text);
        // The full list of names shows that no "a" has slipped in and that the old option is still
        // there.
        EXPECT_EQ(All(options.GetNames()), std::vector<std::string>{"keep"});
        EXPECT_EQ(options.GetInteger("Keep"), 1);
    }
}

TEST(OptionsJson, ReadingMergesLowerCasedMembersAndSkipsObjects) {
    TOptions options;
    options.SetInteger("Kept", 1);
    // The nested object is passed over without an error, and the member after it is still read.
    options.FromJson(R"({"EndBuildingStage":true,"Nested":{"a":1},"Kept2":2})");
    EXPECT_TRUE(options.GetBoolean("EndBuildingStage"));
    // Reading adds to the store: Kept is not in the text and stays.
    EXPECT_EQ(All(options.GetNames()), (std::vector<std::string>{"endbuildingstage", "kept", "kept2"}));
}

TEST(OptionsJson, ReadingCallsHandlersLikeAnyWriteAndStopsAtAnError) {
    TOptions options;
    options.SetInteger("Same", 1);
    options.SetInteger("Changed", 1);
    options.SetInteger("Refusing", 1);
    int same = 0, changed = 0;
    // Setting a handler on an existing option calls it at once, so the flag keeps this handler
    // quiet until the setup is done.
    bool refuse = false;
    options.SetChangeHandler("Same", [&] { ++same; });
    options.SetChangeHandler("Changed", [&] { ++changed; });
    options.SetChangeHandler("Refusing", [&] {
        if (refuse) throw Error("refused");
    });
    // The two registrations have already counted one call each, which must not mix with the calls
    // made by reading.
    same = changed = 0;
    refuse = true;
    // Members are written in the order of the text, so two writes succeed before the third one
    // throws, and the fourth is not reached.
    EXPECT_THROW(options.FromJson(R"({"same":1,"changed":2,"refusing":2,"after":1})"), Error);
    // The text "1" did not change, so there was nothing to announce.
    EXPECT_EQ(same, 0);
    EXPECT_EQ(changed, 1);
    // A value is stored before its handler runs, and the error does not take it back. What was
    // written before it stays as well.
    EXPECT_EQ(options.GetInteger("Refusing"), 2);
    EXPECT_FALSE(options.Exists("After"));
}

TEST(OptionsJson, ScopesAndIdsAreWrittenAndReadSeparately) {
    TOptions options;
    // The same name is used under two map ids and one client id, so any mixing of them would show
    // as a wrong number.
    options.SetMapInteger(1, "Width", 10);
    options.SetMapInteger(2, "Width", 20);
    options.SetClientInteger(1, "Width", 30);
    EXPECT_EQ(options.MapToJson(1), R"({"width":10})");
    EXPECT_EQ(options.MapToJson(2), R"({"width":20})");
    // The name is folded on reading, so "Width" changes the existing entry and does not add a
    // second one.
    options.MapFromJson(2, R"({"Width":21,"Height":5})");
    EXPECT_EQ(options.GetMapInteger(1, "Width"), 10);
    EXPECT_EQ(options.GetMapInteger(2, "Width"), 21);
    EXPECT_FALSE(options.MapExists(1, "Height"));
    EXPECT_EQ(options.ClientToJson(1), R"({"width":30})");
    // The same name now goes to a player, a client and the unscoped options, with different values
    // where a mix-up would matter.
    options.PlayerFromJson(5, R"({"Ready":true})");
    options.ClientFromJson(6, R"({"Ready":false})");
    options.FromJson(R"({"Ready":true})");
    EXPECT_EQ(options.PlayerToJson(5), R"({"ready":true})");
    EXPECT_EQ(options.ClientToJson(6), R"({"ready":false})");
    EXPECT_EQ(options.ToJson(), R"({"ready":true})");
    EXPECT_EQ(options.SessionToJson(5), "{}");
}

// The texts are kept between changes, since a save asks for them at every turn's end: each kind of change
// shows in the next text of its scope, and a change in another scope leaves that text as it was.
TEST(OptionsJson, EveryChangeShowsInTheNextTextAndOnlyInItsOwnScope) {
    struct Case {
        const char* label;
        void (*change)(TOptions&);
        // The text expected for session 1 after the change; session 1 starts with MaxPlayers 6 and
        // StartDelay 0.0.
        const char* session;
    };
    const Case cases[] = {
        {"a value", [](TOptions& o) { o.SetSessionInteger(1, "MaxPlayers", 4); },
         R"({"maxplayers":4,"startdelay":0})"},
        {"a new option", [](TOptions& o) { o.SetSessionBoolean(1, "Ferries", true); },
         R"({"ferries":true,"maxplayers":6,"startdelay":0})"},
        {"an option removed", [](TOptions& o) { o.SetSessionExists(1, "StartDelay", false); },
         R"({"maxplayers":6})"},
        {"a kind", [](TOptions& o) { o.SetSessionValueKind(1, "MaxPlayers", vkString); },
         R"({"maxplayers":"6","startdelay":0})"},
        {"read from JSON", [](TOptions& o) { o.SessionFromJson(1, R"({"StartDelay":2.5})"); },
         R"({"maxplayers":6,"startdelay":2.5})"},
        {"by a handler",
         [](TOptions& o) {
             // The handler belongs to a player option but writes to session 1, so a write in one
             // scope can change the text of another.
             o.SetPlayerChangeHandler(7, "Ready", [&o] { o.SetSessionInteger(1, "MaxPlayers", 2); });
             // Ready was true, so the text really changes and the handler runs.
             o.SetPlayerBoolean(7, "Ready", false);
         },
         R"({"maxplayers":2,"startdelay":0})"},
        {"all cleared", [](TOptions& o) { o.Clear(); }, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TOptions options;
        options.SessionFromJson(1, R"({"MaxPlayers":6,"StartDelay":0.0})");
        options.SetPlayerBoolean(7, "Ready", true);
        // Asking for both texts first matters: only then is there a kept text that the change has
        // to replace.
        ASSERT_EQ(options.SessionToJson(1), R"({"maxplayers":6,"startdelay":0})");
        ASSERT_EQ(options.PlayerToJson(7), R"({"ready":true})");
        c.change(options);
        EXPECT_EQ(options.SessionToJson(1), c.session);
        // The second request may be served from the kept text, which must equal the one just made.
        EXPECT_EQ(options.SessionToJson(1), c.session);
    }
    TOptions options;
    options.SetSessionInteger(1, "MaxPlayers", 6);
    options.SetPlayerBoolean(7, "Ready", true);
    ASSERT_EQ(options.SessionToJson(1), R"({"maxplayers":6})");
    // Only the player changes here; both scopes must still answer correctly, each with its own
    // text.
    options.SetPlayerBoolean(7, "Ready", false);
    EXPECT_EQ(options.PlayerToJson(7), R"({"ready":false})");
    EXPECT_EQ(options.SessionToJson(1), R"({"maxplayers":6})");
}

TEST(OptionsJson, SessionDefaultsReadThroughEveryView) {
    TOptions options;
    // Id 0 is a session like any other and is not the same as having no scope.
    options.SessionFromJson(0, kSessionDefaults);
    EXPECT_EQ(All(options.GetSessionNames(0)),
              (std::vector<std::string>{"buildingstagedice", "hometowns", "initialcredit", "maxplayers",
                                        "racebonus2", "startdelay", "townconnectionbonus"}));

    // One option with everything that its getters should return, from the kind to the three
    // arrays.
    struct Row {
        const char* name;
        TOptionValueKind kind;
        bool boolean;
        int32_t integer;
        double dbl;
        std::string text;
        std::vector<bool> booleans;
        std::vector<int32_t> integers;
        std::vector<double> doubles;
    };
    // The kind follows the spelling in the JSON: 6 is an integer, while 0.0 and 20.0 are doubles.
    // The empty HomeTowns is a string whose arrays hold one zero item each. BuildingStageDice
    // reads as 1 in the single views, its first item.
    const Row rows[] = {
        {"MaxPlayers", vkInteger, true, 6, 6.0, "6", {true}, {6}, {6.0}},
        {"StartDelay", vkDouble, false, 0, 0.0, "0.0", {false}, {0}, {0.0}},
        {"InitialCredit", vkDouble, true, 20, 20.0, "20.0", {true}, {20}, {20.0}},
        {"HomeTowns", vkString, false, 0, 0.0, "", {false}, {0}, {0.0}},
        {"BuildingStageDice",
         vkIntegerArray,
         true,
         1,
         1.0,
         "1;2;3;4;5;6",
         std::vector<bool>(6, true),
         {1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6}},
        {"RaceBonus2", vkIntegerArray, true, 20, 20.0, "20;10", {true, true}, {20, 10}, {20.0, 10.0}},
        {"TownConnectionBonus", vkInteger, true, 6, 6.0, "6", {true}, {6}, {6.0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(options.GetSessionValueKind(0, r.name), r.kind);
        EXPECT_EQ(options.GetSessionBoolean(0, r.name), r.boolean);
        EXPECT_EQ(options.GetSessionInteger(0, r.name), r.integer);
        EXPECT_EQ(options.GetSessionFloat(0, r.name), r.dbl);
        EXPECT_EQ(options.GetSessionString(0, r.name), r.text);
        // The first value written also becomes the default, and each option was written just once.
        EXPECT_EQ(options.GetSessionDefault(0, r.name), r.text);
        EXPECT_EQ(options.GetSessionBooleanArray(0, r.name), r.booleans);
        EXPECT_EQ(options.GetSessionIntegerArray(0, r.name), r.integers);
        EXPECT_EQ(options.GetSessionFloatArray(0, r.name), r.doubles);
    }
    // This is not the input text again: names are lower-cased and sorted, and 0.0 and 20.0 have
    // become 0 and 20.
    EXPECT_EQ(options.SessionToJson(0),
              R"({"buildingstagedice":[1,2,3,4,5,6],"hometowns":"","initialcredit":20,"maxplayers":6,)"
              R"("racebonus2":[20,10],"startdelay":0,"townconnectionbonus":6})");
}

} // namespace
} // namespace tolvane
