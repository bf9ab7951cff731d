/*
 * Exercises the option store through its setters and getters: which writes create an option, what
 * later writes keep, when handlers run and which names are listed. Most tests use a fixture whose
 * store takes the time from a field, so a test moves the clock by assigning to it. The first value
 * written fixes the kind and the default text; later writes replace the value, stamp the time and
 * call the handler if the text differs. The final test overrides one by-key getter to show that
 * the getters by scope go through it.
 */
#include "model/Options.h"

#include "base/Error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

// One millisecond in days, the unit of TDateTime.
constexpr double kMs = 1.0 / kMillisecondsPerDay;

// Reads the iterator to its end, so tests can compare the complete list in order.
std::vector<std::string> All(TStringIterator it) {
    return it.TakeRest();
}

// The test framework makes a new fixture for every test, so each starts with an empty store and
// the same time.
class OptionsTest : public ::testing::Test {
protected:
    TDateTime now_ = 45000.5;
    // The lambda reads now_ on every call rather than copying it, so assigning to now_ affects the
    // next write.
    TOptions options_{[this] { return now_; }};
};

// The last two checks matter most: none of the reads before them may leave an entry behind.
TEST_F(OptionsTest, AbsentOptionReadsEmptyAndStaysAbsent) {
    EXPECT_FALSE(options_.GetBoolean("Nothing"));
    EXPECT_EQ(options_.GetInteger("Nothing"), 0);
    EXPECT_EQ(options_.GetFloat("Nothing"), 0.0);
    EXPECT_EQ(options_.GetString("Nothing"), "");
    EXPECT_TRUE(options_.GetBooleanArray("Nothing").empty());
    EXPECT_TRUE(options_.GetIntegerArray("Nothing").empty());
    EXPECT_TRUE(options_.GetFloatArray("Nothing").empty());
    // An absent option reports vkBoolean, while an existing one without a value reports vkNone, so
    // the kind alone does not tell whether an option exists.
    EXPECT_EQ(options_.GetValueKind("Nothing"), vkBoolean);
    EXPECT_EQ(options_.GetDefault("Nothing"), "");
    EXPECT_FALSE(options_.GetChangeHandler("Nothing"));
    EXPECT_FALSE(options_.Exists("Nothing"));
    EXPECT_TRUE(All(options_.GetNames()).empty());
}

// Later writes through another setter replace the value but not the kind.
TEST_F(OptionsTest, KindIsFixedByTheFirstWrite) {
    options_.SetSessionInteger(1, "TownConnectionBonus", 6);
    EXPECT_EQ(options_.GetSessionFloat(1, "TownConnectionBonus"), 6.0);
    EXPECT_EQ(options_.GetSessionValueKind(1, "TownConnectionBonus"), vkInteger);

    options_.SetSessionFloat(1, "InitialCredit", 20.0);
    options_.SetSessionInteger(1, "InitialCredit", 25);
    EXPECT_EQ(options_.GetSessionValueKind(1, "InitialCredit"), vkDouble);
    EXPECT_EQ(options_.GetSessionFloat(1, "InitialCredit"), 25.0);
    // The text is "25" and not "25.0": the integer setter made the new value, and only the kind
    // was carried over from the old one.
    EXPECT_EQ(options_.GetSessionString(1, "InitialCredit"), "25"); // every view comes from the new value

    options_.SetSessionString(1, "InitialCredit", "1;2");
    EXPECT_EQ(options_.GetSessionValueKind(1, "InitialCredit"), vkDouble);
    // A list can stand in an option of a scalar kind; the text is split into items whatever the
    // kind is.
    EXPECT_EQ(options_.GetSessionFloatArray(1, "InitialCredit"), (std::vector<double>{1.0, 2.0}));
}

TEST_F(OptionsTest, NamesAreMatchedWithoutCaseAndListedInLowerCase) {
    options_.SetBoolean("EndBuildingStage", true);
    EXPECT_TRUE(options_.GetBoolean("ENDBUILDINGSTAGE"));
    EXPECT_EQ(All(options_.GetNames()), std::vector<std::string>{"endbuildingstage"});

    // Longer than the stack buffer the lookup folds names into.
    const std::string longName(100, 'Q');
    options_.SetInteger(longName, 7);
    EXPECT_EQ(options_.GetInteger(std::string(100, 'q')), 7);
    EXPECT_EQ(All(options_.GetNames()),
              (std::vector<std::string>{"endbuildingstage", std::string(100, 'q')}));
}

TEST_F(OptionsTest, EveryLetterOfEveryLengthIsFolded) {
    // Names of every length around the eight-byte steps, with each letter in each case and the bytes
    // next to the letter ranges, which must stay as they are.
    const std::string pattern = "AZaz@[`{\xC1\xDA\x80QwErTy";
    // The pattern has 17 bytes, so the lengths run from 1 to 34 and cross the eight-byte steps
    // several times, with every possible remainder.
    for (size_t length = 1; length <= 2 * pattern.size(); ++length) {
        std::string name;
        // Stepping by 7 through 17 bytes reaches each of them once before it repeats, so letters
        // and their neighbours are mixed. A name of length 2 is "A{".
        for (size_t i = 0; i < length; ++i)
            name += pattern[(i * 7) % pattern.size()];
        // The expected name is folded one byte at a time, independently of the store. Bytes from
        // 0x80 up lie outside A to Z and stay unchanged.
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        SCOPED_TRACE(name);
        // Without this the names of earlier lengths would be listed too. It also means that every
        // length is stored as a new entry.
        options_.Clear();
        options_.SetSessionInteger(1, name, static_cast<int32_t>(length));
        EXPECT_EQ(All(options_.GetSessionNames(1)), std::vector<std::string>{lower});
        EXPECT_EQ(options_.GetSessionInteger(1, lower), static_cast<int32_t>(length));
        // This key is built by hand with the unfolded name, so the by-key getter has to fold it
        // itself.
        EXPECT_EQ(options_.GetIntegerByKey({name, osSession, 1}), static_cast<int32_t>(length));
        EXPECT_TRUE(options_.SessionExists(1, lower));
    }
    options_.SetString("\xC1", "x"); // a byte with the high bit set is no letter
    // 0xC1 and 0xE1 are 32 apart, just like "A" and "a", so folding by that distance alone would
    // wrongly make them equal.
    EXPECT_FALSE(options_.Exists("\xE1"));
}

// Each write stores a different number under "Rule", so a lookup in the wrong scope or id would
// return a wrong value.
TEST_F(OptionsTest, EachScopeAndIdHasItsOwnOptions) {
    options_.SetInteger("Rule", 1);
    options_.SetClientInteger(7, "Rule", 2);
    options_.SetClientInteger(7, "Alpha", 2);
    options_.SetClientInteger(8, "Rule", 3);
    options_.SetSessionInteger(7, "Rule", 4);
    options_.SetPlayerInteger(7, "Rule", 5);
    options_.SetMapInteger(7, "Rule", 6);

    EXPECT_EQ(options_.GetInteger("Rule"), 1);
    EXPECT_EQ(options_.GetClientInteger(7, "Rule"), 2);
    EXPECT_EQ(options_.GetClientInteger(8, "Rule"), 3);
    EXPECT_EQ(options_.GetSessionInteger(7, "Rule"), 4);
    EXPECT_EQ(options_.GetPlayerInteger(7, "Rule"), 5);
    EXPECT_EQ(options_.GetMapInteger(7, "Rule"), 6);
    // Id 8 exists for clients only; asking for session 8 must not find it.
    EXPECT_FALSE(options_.SessionExists(8, "Rule"));

    EXPECT_EQ(All(options_.GetNames()), std::vector<std::string>{"rule"});
    // The names come out in alphabetical order although Rule was written before Alpha.
    EXPECT_EQ(All(options_.GetClientNames(7)), (std::vector<std::string>{"alpha", "rule"}));
    EXPECT_EQ(All(options_.GetClientNames(8)), std::vector<std::string>{"rule"});
    EXPECT_EQ(All(options_.GetSessionNames(7)), std::vector<std::string>{"rule"});
    EXPECT_EQ(All(options_.GetPlayerNames(7)), std::vector<std::string>{"rule"});
    EXPECT_EQ(All(options_.GetMapNames(7)), std::vector<std::string>{"rule"});
    EXPECT_TRUE(All(options_.GetMapNames(8)).empty());

    // Unscoped options carry no id: a key with an id finds the same entry.
    EXPECT_EQ(options_.GetIntegerByKey({"rule", osNone, 99}), 1);
}

TEST_F(OptionsTest, HandlerRunsOnlyWhenTheTextChangesButEveryWriteStampsTheTime) {
    int calls = 0;
    // This creates an entry without a value, so there is nothing yet to call the handler for.
    options_.SetChangeHandler("Speed", [&] { ++calls; });
    EXPECT_EQ(calls, 0); // a placeholder is not announced
    options_.SetInteger("Speed", 5);
    EXPECT_EQ(calls, 1);

    const TDateTime second = now_ + 1.0;
    // The clock moves one day on, so the next write can be told from the first one.
    now_ = second;
    options_.SetInteger("Speed", 5);
    EXPECT_EQ(calls, 1);
    // The text was the same, so no handler ran, yet the option counts as modified at the new time.
    EXPECT_EQ(All(options_.GetModifiedNames(second)), std::vector<std::string>{"speed"});

    // The change from "5" to "TRUE" is the second call and the one to "true" the third. The last
    // write repeats "true" from another setter, which makes no difference.
    options_.SetString("Speed", "TRUE");
    options_.SetBoolean("Speed", true); // "TRUE" and "true" are different texts
    EXPECT_EQ(calls, 3);
    options_.SetString("Speed", "true");
    EXPECT_EQ(calls, 3);
}

// The handler reads the option through the store, which works only because the new value is stored
// before the call.
TEST_F(OptionsTest, HandlerSeesTheNewValueAndItsErrorReachesTheWriter) {
    options_.SetInteger("Limit", 1);
    std::vector<int32_t> seen;
    options_.SetChangeHandler("Limit", [&] {
        seen.push_back(options_.GetInteger("Limit"));
        // Only the value 3 is refused, so the registration and the write of 2 pass.
        if (options_.GetInteger("Limit") == 3) throw Error("refused");
    });
    EXPECT_EQ(seen, std::vector<int32_t>{1}); // called at once on an existing option

    options_.SetInteger("Limit", 2);
    // The error comes out of the setter itself; the caller learns of the refusal, although the
    // value is already in place.
    EXPECT_THROW(options_.SetInteger("Limit", 3), Error);
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(options_.GetInteger("Limit"), 3); // the value stays stored
}

// A store that held on to a reference to the entry across the call would be left with a dangling
// one here, both when the table grows and when the entry goes.
TEST_F(OptionsTest, HandlerMayRewriteTheStoreWhileItRuns) {
    int calls = 0;
    auto rewrite = [&] {
        ++calls;
        // Enough new entries to make the table grow, then the entry being written disappears.
        for (int i = 0; i < 200; ++i)
            options_.SetInteger("Filler" + std::to_string(i), i);
        // This removes the option whose handler is running at this moment, so the handler must
        // stay alive until it returns.
        options_.SetExists("Victim", false);
    };

    // Called at registration on an existing option.
    options_.SetInteger("Victim", 0);
    // Victim already has a value, so the call comes from inside SetChangeHandler, which must cope
    // with the entry being gone afterwards.
    options_.SetChangeHandler("Victim", rewrite);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(options_.Exists("Victim"));

    // Called by a write.
    options_.SetChangeHandler("Victim", rewrite);
    // Victim was removed, so the registration before this line made a placeholder and called
    // nothing. The second call comes from this write.
    options_.SetInteger("Victim", 1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(options_.Exists("Victim"));

    options_.SetChangeHandler("Victim", [&] {
        ++calls;
        // Clearing goes further than removing one entry: nothing the write was working on is left
        // when the handler returns.
        options_.Clear();
    });
    options_.SetInteger("Victim", 2);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(All(options_.GetNames()).empty());
}

TEST_F(OptionsTest, SetChangeHandlerOnAnAbsentOptionCreatesAPlaceholder) {
    int calls = 0;
    options_.SetSessionChangeHandler(2, "HomeTowns", [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(options_.SessionExists(2, "HomeTowns"));
    EXPECT_EQ(options_.GetSessionValueKind(2, "HomeTowns"), vkNone);
    // The handler is kept with the placeholder and waits there for the first value.
    EXPECT_TRUE(options_.GetSessionChangeHandler(2, "HomeTowns"));

    options_.SetSessionString(2, "HomeTowns", "");
    EXPECT_EQ(calls, 0); // the placeholder's text was empty too
    // The write was silent but still counted: it turned vkNone into vkString, and that kind is now
    // fixed.
    EXPECT_EQ(options_.GetSessionValueKind(2, "HomeTowns"), vkString);
    options_.SetSessionString(2, "HomeTowns", "11;12");
    EXPECT_EQ(calls, 1);

    // An empty handler takes the old one away, so the next change of text is stored without a
    // call.
    options_.SetSessionChangeHandler(2, "HomeTowns", {});
    options_.SetSessionString(2, "HomeTowns", "13");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(options_.GetSessionChangeHandler(2, "HomeTowns"));
}

TEST_F(OptionsTest, RemovingAnOptionDropsItsHandler) {
    int calls = 0;
    options_.SetPlayerInteger(4, "Colour", 1);
    options_.SetPlayerChangeHandler(4, "Colour", [&] { ++calls; });
    // The one call comes from the registration; the later check expects the same number.
    ASSERT_EQ(calls, 1);
    options_.SetPlayerExists(4, "Colour", false);
    EXPECT_FALSE(options_.PlayerExists(4, "Colour"));
    // This makes a new entry, which knows nothing of the handler that its predecessor had.
    options_.SetPlayerInteger(4, "Colour", 2);
    EXPECT_EQ(calls, 1);

    // Setting existence to true makes the same kind of placeholder that registering a handler
    // does.
    options_.SetPlayerExists(4, "Other", true);
    EXPECT_EQ(options_.GetPlayerValueKind(4, "Other"), vkNone);
    options_.SetPlayerExists(4, "Missing", false); // nothing to remove
    EXPECT_FALSE(options_.PlayerExists(4, "Missing"));
}

TEST_F(OptionsTest, DefaultTextIsTheFirstValueWrittenUnlessSetAfterwards) {
    // A default is only stored in an existing option; on an absent one the call has no effect and
    // raises no error.
    options_.SetDefault("Absent", "x");
    EXPECT_FALSE(options_.Exists("Absent"));

    options_.SetExists("Placeholder", true);
    options_.SetDefault("Placeholder", "lost");
    EXPECT_EQ(options_.GetDefault("Placeholder"), "lost");
    options_.SetInteger("Placeholder", 3);
    // A placeholder has no value yet, so the first write puts its own text over the default given
    // before.
    EXPECT_EQ(options_.GetDefault("Placeholder"), "3");

    options_.SetInteger("Rule", 4);
    options_.SetInteger("Rule", 5);
    // The second write changes the value only; the default is still the first one.
    EXPECT_EQ(options_.GetDefault("Rule"), "4");
    int calls = 0;
    options_.SetChangeHandler("Rule", [&] { ++calls; });
    // Moving the clock first makes a new time stamp visible, if setting the default were to write
    // one.
    now_ += 1.0;
    options_.SetDefault("Rule", "7");
    EXPECT_EQ(calls, 1);                                       // only the registration called it
    EXPECT_TRUE(All(options_.GetModifiedNames(now_)).empty()); // the time did not move
    options_.SetInteger("Rule", 9);
    // The option had a value when the default was set, so later writes leave "7" alone.
    EXPECT_EQ(options_.GetDefault("Rule"), "7");
    EXPECT_EQ(options_.GetInteger("Rule"), 9);

    // An entry made by setting its kind keeps the empty default text.
    options_.SetValueKind("Typed", vkDouble);
    EXPECT_TRUE(options_.Exists("Typed"));
    options_.SetFloat("Typed", 2.5);
    EXPECT_EQ(options_.GetValueKind("Typed"), vkDouble);
    // Setting the kind first means that the write of 2.5 is not taken as the first one, so it does
    // not fill in the default.
    EXPECT_EQ(options_.GetDefault("Typed"), "");
}

TEST_F(OptionsTest, SetValueKindChangesOnlyTheKind) {
    options_.SetString("Mode", "3");
    // The option keeps its text and default text; the stored value is not converted to the new
    // kind.
    options_.SetValueKind("Mode", vkInteger);
    EXPECT_EQ(options_.GetValueKind("Mode"), vkInteger);
    EXPECT_EQ(options_.GetString("Mode"), "3");
    EXPECT_EQ(options_.GetDefault("Mode"), "3");
    options_.SetFloat("Mode", 4.0);
    // A kind set by hand is as firm as one set by the first write: the double 4.0 does not change
    // it.
    EXPECT_EQ(options_.GetValueKind("Mode"), vkInteger);
}

TEST_F(OptionsTest, ModifiedSinceCountsTimesWithinAMillisecondAsEqual) {
    options_.SetClientInteger(7, "Beta", 1);
    options_.SetClientInteger(7, "Alpha", 1);
    options_.SetClientInteger(8, "Gamma", 1);
    // All three options share this time, because the clock has not moved since the fixture was
    // made.
    const TDateTime written = now_;

    EXPECT_EQ(All(options_.GetModifiedClientNames(7, written)), (std::vector<std::string>{"alpha", "beta"}));
    // 0.9 milliseconds after the write still counts as the same time, so both names are listed. At
    // 2 milliseconds they are older than the limit and drop out.
    EXPECT_EQ(All(options_.GetModifiedClientNames(7, written + 0.9 * kMs)).size(), 2u);
    EXPECT_TRUE(All(options_.GetModifiedClientNames(7, written + 2 * kMs)).empty());
    // A limit a day before the write lists it as well: the limit is the earliest time wanted, not
    // an exact match.
    EXPECT_EQ(All(options_.GetModifiedClientNames(8, written - 1.0)), std::vector<std::string>{"gamma"});

    now_ = written + 1.0;
    options_.SetClientInteger(7, "Beta", 1); // same value, new time
    // Alpha keeps its old time and is no longer listed, though both options were written together
    // at first.
    EXPECT_EQ(All(options_.GetModifiedClientNames(7, now_)), std::vector<std::string>{"beta"});
    // Only clients were written, so the unscoped options and session 7 have nothing to report,
    // even for the earlier time.
    EXPECT_TRUE(All(options_.GetModifiedNames(written)).empty());
    EXPECT_TRUE(All(options_.GetModifiedSessionNames(7, written)).empty());
}

TEST_F(OptionsTest, ClearRemovesEverythingAndCallsNoHandler) {
    int calls = 0;
    options_.SetInteger("A", 1);
    options_.SetChangeHandler("A", [&] { ++calls; });
    options_.SetMapInteger(3, "B", 1);
    options_.Clear();
    // The single call was made by the registration. Clearing removes values without announcing it.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(All(options_.GetNames()).empty());
    EXPECT_TRUE(All(options_.GetMapNames(3)).empty());
    // The handler went with its option, so writing the name again calls nothing.
    options_.SetInteger("A", 2);
    EXPECT_EQ(calls, 1);
}

// An override of a by-key operation changes the whole family, and sees the lower-cased name.
class RecordingOptions : public TOptions {
public:
    // Records the key as it arrives here, as name/scope/id, and adds 1 to the result, so a test
    // can see both that the override was reached and that its result was used.
    double GetFloatByKey(const TOptionKeyView& key) const override {
        seen.push_back(std::string(key.Name) + "/" + std::to_string(key.Scope) + "/" +
                       std::to_string(key.ID));
        return TOptions::GetFloatByKey(key) + 1;
    }
    // Mutable because the getter is const and still has to record its call.
    mutable std::vector<std::string> seen;
};

TEST(OptionsFamily, MembersByScopeCallTheByKeyOperation) {
    RecordingOptions options;
    options.SetSessionFloat(3, "RaceBonus", 1.5);
    // The stored 1.5 plus the 1 from the override.
    EXPECT_EQ(options.GetSessionFloat(3, "RaceBonus"), 2.5);
    // StepCost was never written, so this is 0.0 plus 1; absent options take the same way through
    // the override.
    EXPECT_EQ(options.GetFloat("StepCost"), 1.0);
    EXPECT_EQ(options.GetMapFloat(4, "X"), 1.0);
    // The names are lower-cased before the by-key getter sees them. An unscoped read arrives with
    // scope 0 and id 0.
    EXPECT_EQ(options.seen, (std::vector<std::string>{"racebonus/2/3", "stepcost/0/0", "x/4/4"}));
}

} // namespace
} // namespace tolvane
