// The game options dialog: rules into the fields and back, the "disallowed" costs, leapfrog, the end of
// the operating stage, start towns and help.

#include "client/ui/SessionOptions.h"
#include "client/ui/tests/DialogTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>

#include <filesystem>
#include <memory>
#include <set>
#include <utility>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using Lines = std::vector<std::string>;

// Checks the game options dialog in both directions: rules stored in the client have to appear in
// the fields, and Apply has to turn the fields back into rules. The fixture sets up session 7 with
// four players and three town tiles. A test stores its rules, calls Open, edits fields found by
// object name and calls ButtonApplyClick. Rules have to be stored before Open, because the fields
// are filled by the time it returns. Results are read back from the client's rules or from sent,
// the recorded commands.
constexpr TSessionID kSession = 7;
const TTileID kAlpha = HexTile(1, 1); // town 11
const TTileID kBeta = HexTile(3, 3);  // town 35
// Two numbers on one tile make one entry in the start town lists, "22/24 Delta", and choosing it
// writes both numbers, "22;24".
const TTileID kDelta = HexTile(2, 0); // towns 22 and 24

// The tests count on this baseline. Three town tiles give UnconnectedTownsLeft its maximum of 2,
// and the threshold of 1000 is what a cost at its field's maximum is stored as.
class SessionOptionsTest : public TDialogTest {
protected:
    // The number of players matters to later tests: "HomeTowns4" is the start town rule they store
    // for this game, and the leapfrog results 4 and 5 are derived from it.
    SessionOptionsTest() {
        ActiveSession(kSession, {1, 2, 3, 4}, true);
        AddTown(kAlpha, {tn11}, "Alpha");
        AddTown(kBeta, {tn35}, "Beta");
        // The numbers go in as 24, 22 while StartTownLists expects "22/24 Delta", so the rising
        // order does not come from this line.
        AddTown(kDelta, {tn24, tn22}, "Delta");
        Rule("Infinity", "1000");
        Rule("BuildingCostLand", "0.5");
    }

    // A list entry is built from the numbers and the name set here, so a test that needs more
    // towns adds them before it opens the dialog.
    void AddTown(TTileID tileID, std::initializer_list<TTileNumber> numbers, const char* name) {
        client.SetMapSideTerrain(kPatch, tileID, mdNone, TTerrainTypes{ttLand, ttTown});
        client.SetMapTileNumbers(kPatch, tileID, TTileNumbers(numbers));
        client.SetMapTileName(kPatch, tileID, name);
    }

    // As the server's rules reply stores them.
    void Rule(const char* name, const char* text) { client.DoSetSessionRuleString(kSession, name, text); }
    // Reads from the client and not from the dialog, so a value counts only once Apply has stored
    // it.
    double RuleDouble(const char* name) { return client.GetSessionRuleDouble(kSession, name); }
    // The text tells a rule left as it stood from one rewritten: "-3" kept is different from the 0
    // its field shows.
    std::string RuleText(const char* name) { return client.GetSessionRuleString(kSession, name); }

    // A dialog just opened on the active session.
    std::unique_ptr<TSessionOptions> Open() {
        // FormShow is called directly in place of showing the window. A test that changes rules
        // afterwards and wants to see them in the fields has to call Open again.
        auto dialog = std::make_unique<TSessionOptions>(client);
        dialog->FormShow();
        return dialog;
    }
    // Finds a field by object name and type. findChild also matches subclasses, so a field can be
    // asked for as a base class, down to QWidget, when only its place in the dialog matters.
    template <class T>
    static T* Field(TSessionOptions& dialog, const char* name) {
        // A name that is not found is reported with that name, since the failed comparison alone
        // would only say null.
        T* field = dialog.findChild<T*>(name);
        EXPECT_NE(field, nullptr) << name;
        return field;
    }
};

// A building cost at its maximum stands for "not allowed" and is stored as the rule "Infinity"; a cost the
// user left alone keeps what the rules hold unless that is the threshold or beyond.
TEST_F(SessionOptionsTest, BuildingCostsAndTheirThreshold) {
    // SetValue goes through the number and Type through the text. Only the text can carry input
    // such as "abc" that is no number.
    enum TAction { Untouched, SetValue, Type };
    // Value counts only for SetValue and Typed only for Type. A null Infinity leaves the threshold
    // rule unset. Expected is the rule after Apply, not the number in the field.
    struct Case {
        const char* Name;
        const char* Stored;
        const char* Infinity;
        TAction Action;
        double Value;
        const char* Typed;
        const char* Shown;
        double Expected;
    };
    // The field's maximum is 12, and from there on it reads "disallowed". With a threshold of
    // 1000, an untouched 20 reads "disallowed" but stays 20, while 5000 lies beyond the threshold
    // and becomes 1000. Setting the field to 12 is a change, so it writes the threshold even where
    // the rule was 0.5.
    const Case cases[] = {
        {"+Inf untouched", "+Inf", "1000", Untouched, 0, "", "disallowed", 1000},
        {"+Inf with another threshold", "+Inf", "250", Untouched, 0, "", "disallowed", 250},
        {"at the threshold", "1000", "1000", Untouched, 0, "", "disallowed", 1000},
        {"beyond the threshold", "5000", "1000", Untouched, 0, "", "disallowed", 1000},
        {"between maximum and threshold keeps", "20", "1000", Untouched, 0, "", "disallowed", 20},
        {"at the maximum untouched keeps", "12", "1000", Untouched, 0, "", "disallowed", 12},
        {"ordinary untouched", "0.5", "1000", Untouched, 0, "", "0.5", 0.5},
        {"set to the maximum", "0.5", "1000", SetValue, 12, "", "disallowed", 1000},
        {"set to a number", "20", "1000", SetValue, 3.5, "", "3.5", 3.5},
        {"typed a number", "0.5", "1000", Type, 0, "4.5", "4.5", 4.5},
        {"typed no number", "0.5", "1000", Type, 0, "abc", "disallowed", 1000},
        {"typed no number over a kept value", "20", "1000", Type, 0, "xyz", "disallowed", 1000},
        // Without a threshold rule, or with one that is no cost, the threshold is 1000.
        {"+Inf without a threshold", "+Inf", nullptr, Untouched, 0, "", "disallowed", 1000},
        {"beyond a missing threshold", "5000", nullptr, Untouched, 0, "", "disallowed", 1000},
        {"between maximum and a missing threshold keeps", "20", nullptr, Untouched, 0, "", "disallowed", 20},
        {"set to the maximum without a threshold", "0.5", nullptr, SetValue, 12, "", "disallowed", 1000},
        {"typed no number without a threshold", "0.5", nullptr, Type, 0, "abc", "disallowed", 1000},
        {"a threshold of 0", "+Inf", "0", Untouched, 0, "", "disallowed", 1000},
        {"a negative threshold", "0.5", "-5", SetValue, 12, "", "disallowed", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes the fixture's rules as well as those of the case before, so a case with a null
        // Infinity really runs without a threshold.
        client.ClearSessionRules(kSession);
        // With the fixture's 1000 still in place, the cases without a threshold would pass without
        // testing the fallback, so the test stops here.
        ASSERT_FALSE(client.HasSessionRule(kSession, "Infinity"));
        Rule("BuildingCostLand", c.Stored);
        if (c.Infinity) Rule("Infinity", c.Infinity);
        auto dialog = Open();
        auto* land = Field<TCostSpinBox>(*dialog, "BuildingCostLand");
        if (c.Action == SetValue) land->setValue(c.Value);
        if (c.Action == Type) TypeText(land, c.Typed);
        dialog->ButtonApplyClick();
        // The text is read after Apply, so typed input that is no number has to have turned into
        // "disallowed" by then.
        EXPECT_EQ(land->text().toStdString(), c.Shown);
        EXPECT_DOUBLE_EQ(RuleDouble("BuildingCostLand"), c.Expected);
    }
}

// Every field shows its rule, and Apply without changes writes the same values back.
TEST_F(SessionOptionsTest, FieldsShowTheirRulesAndApplyKeepsThem) {
    // Field is the object name and Rule the name in the session. They can differ, as with
    // BuildingCostFerry and PurchaseFerry. Shown is the number expected in the field and again in
    // the rule after Apply; for a check box it is 1 for checked.
    struct Case {
        const char* Field;
        const char* Rule;
        const char* Text;
        double Shown;
    };
    // Each value fits its field's range and decimals, so showing it loses nothing.
    // UnconnectedTownsLeft is at its limit: 2 is the most that three towns allow. Values that do
    // not fit are tested in OperatingCostsKeepTheirRuleUntilChanged.
    const Case cases[] = {
        {"BuildingCostHill", "BuildingCostHill", "2.5", 2.5},
        {"BuildingCostSwamp", "BuildingCostSwamp", "1.5", 1.5},
        {"BuildingCostStream", "BuildingCostStream", "4", 4},
        {"BuildingCostFerry", "PurchaseFerry", "60", 60},
        {"BuildingCostAlongside", "InterconnectionCostAlongside", "0.5", 0.5},
        {"TownConnectionBonus", "TownConnectionBonus", "7", 7},
        {"SaveBuildingAllowance", "AllowSavingBuildingAllowance", "3", 3},
        {"UnconnectedTownsLeft", "EndBuildingStageTownsLeft", "2", 2},
        {"IdleRounds", "EndBuildingStageIdleRounds", "5", 5},
        {"OperatingCostRegular", "RegularOperatingCost", "1", 1},
        {"OperatingCostSlightCurve", "SlightCurveOperatingCost", "1.5", 1.5},
        {"OperatingCostSharpCurve", "SharpCurveOperatingCost", "2.5", 2.5},
        {"OperatingCostUphill", "UphillOperatingCost", "3", 3},
        {"OperatingCostFerry", "FerryOperatingCost", "4", 4},
        {"OperatingCostForeignTracks", "ForeignTracksFee", "0.5", 0.5},
        {"FerryFee", "ForeignFerriesFee", "5.5", 5.5},
        {"SaveMotionAllowance", "AllowSavingMotionAllowance", "6", 6},
        {"InitialCredit", "InitialCredit", "35", 35},
        {"LeapfrogLength", "LeapfrogLength", "8", 8},
        {"LeapfrogCount", "LeapfrogCount", "2", 2},
        {"MinRouteLength", "MinRouteLength", "9", 9},
        {"MaxForeignTracks", "MaxUsageOfForeignTracks", "11", 11},
        {"SpecialTransport", "SpecialTransport", "4", 4},
        {"SingleDiceRollForAllPlayers", "SingleDiceRollForAllPlayers", "1", 1},
        {"EndBuildingStageRequireDeclaration", "EndBuildingStageRequireDeclare", "1", 1},
        {"DistinctSmallTowns", "DistinctSmallTowns", "1", 1},
        {"NextRaceStartsAtPreviousEnd", "NextRaceStartsAtPreviousEndTerminal", "1", 1},
        {"EqualTerminalDistribution", "EqualTerminalDistribution", "1", 1},
        {"EnableSpecialTransports", "EnableSpecialTransports", "1", 1},
    };
    for (const Case& c : cases)
        Rule(c.Rule, c.Text);
    // Places count from 0 and get 20, 19, 18, 17 and 16. The third place is index 2 and therefore
    // shows 18; as all five differ, a field tied to the wrong place would be noticed.
    for (uint32_t place = 0; place < 5; ++place)
        client.SetRaceBonus(kSession, static_cast<int32_t>(place), 20 - place);
    client.SetEndOperatingStageCredit(kSession, 4, 300);

    auto dialog = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Field);
        // findChild gives null when the name exists with another type, so the chain tries check
        // box, integer field and decimal field in turn. Only the last step goes through Field,
        // which reports a name that fits none of them.
        if (auto* box = dialog->findChild<QCheckBox*>(c.Field))
            EXPECT_EQ(box->isChecked(), c.Shown != 0);
        else if (auto* integer = dialog->findChild<QSpinBox*>(c.Field))
            EXPECT_EQ(integer->value(), c.Shown);
        else
            EXPECT_DOUBLE_EQ(Field<QDoubleSpinBox>(*dialog, c.Field)->value(), c.Shown);
    }
    EXPECT_EQ(Field<QSpinBox>(*dialog, "ThirdPlaceBonus")->value(), 18);
    EXPECT_EQ(Field<QSpinBox>(*dialog, "EndAccountBalance")->value(), 300);
    // No rule in the table ticks this box; the stored credit of 300 has to do it.
    EXPECT_TRUE(Field<QCheckBox>(*dialog, "EndAccountBalanceCheckbox")->isChecked());
    EXPECT_TRUE(Field<QSpinBox>(*dialog, "SpecialTransport")->isEnabled());

    // Sets the rules to 0 behind the open dialog. Otherwise the check after Apply would also pass
    // if Apply wrote nothing; now the values have to come from the fields.
    for (const Case& c : cases)
        client.SetSessionRuleString(kSession, c.Rule, "0");
    dialog->ButtonApplyClick();
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RuleDouble(c.Rule), c.Shown) << c.Rule;
    // The bonuses and the credit were not set to 0 above, so these checks show that Apply leaves
    // them as they were.
    for (uint32_t place = 0; place < 5; ++place)
        EXPECT_EQ(client.GetRaceBonus(kSession, static_cast<int32_t>(place)), 20 - place) << place;
    EXPECT_EQ(client.GetEndOperatingStageCredit(kSession, 4), 300u);
}

// The field holds twice the rule: 1.5 shows as 3.0, and 2.5 in the field is stored as 1.25. The
// untouched Apply in between makes sure that a round trip neither doubles nor halves the rule
// again.
TEST_F(SessionOptionsTest, JunctionIsShownDoubledAndStoredHalved) {
    Rule("InterconnectionCostJunction", "1.5");
    auto dialog = Open();
    auto* junction = Field<TCostSpinBox>(*dialog, "BuildingCostJunction");
    EXPECT_DOUBLE_EQ(junction->value(), 3.0);
    dialog->ButtonApplyClick();
    EXPECT_DOUBLE_EQ(RuleDouble("InterconnectionCostJunction"), 1.5);
    junction->setValue(2.5);
    dialog->ButtonApplyClick();
    EXPECT_DOUBLE_EQ(RuleDouble("InterconnectionCostJunction"), 1.25);
    // The maximum means "not allowed" and is no amount to be halved, so the rule becomes the full
    // threshold of 1000 and not 6 or 500.
    junction->setValue(12);
    dialog->ButtonApplyClick();
    EXPECT_DOUBLE_EQ(RuleDouble("InterconnectionCostJunction"), 1000);
}

// One field stands for both loading and unloading a ferry, so a single edit has to put two rules
// into the same command. The command carries rule names in lower case, with names and values in
// quotes.
TEST_F(SessionOptionsTest, ApplySendsTheRulesInOneCommand) {
    // Differs from the 1.5 set below, so the edit is a real change. The unload rule is not stored
    // at all and still has to be written.
    Rule("FerryLoadOperatingCost", "2.0");
    auto dialog = Open();
    Field<QDoubleSpinBox>(*dialog, "OperatingCostFerryLoad")->setValue(1.5);
    // Drops whatever the setup and the opening sent, so the count below covers Apply alone.
    sent.clear();
    dialog->ButtonApplyClick();
    // Stops the test when nothing was sent, as the lines below read sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(SentStartingWith("SID 7 RULES ").size(), 1u);
    EXPECT_NE(sent[0].find("\"ferryloadoperatingcost\" \"1.5\""), std::string::npos) << sent[0];
    EXPECT_NE(sent[0].find("\"ferryunloadoperatingcost\" \"1.5\""), std::string::npos) << sent[0];
    EXPECT_EQ(sent[0].find("\"buildingcostland\" "), std::string::npos) << "left alone, not sent";
    EXPECT_EQ(sent[0].back(), ';');
    EXPECT_DOUBLE_EQ(RuleDouble("FerryLoadOperatingCost"), 1.5);
    EXPECT_DOUBLE_EQ(RuleDouble("FerryUnloadOperatingCost"), 1.5);
}

// The server's rules as a new game has them (leapfrogging off, a credit and a bonus beyond the fields'
// ranges): OK on an untouched dialog changes nothing and sends nothing; one change sends that rule only.
TEST_F(SessionOptionsTest, OnlyWhatThePlayerChangedIsSent) {
    Rule("LeapfrogPlayers", "0");
    Rule("InitialCredit", "150");
    Rule("TownConnectionBonus", "75");
    // Both ferry rules are stored alike because one field writes both. With only the load rule
    // present, an untouched Apply fills in the unload rule, as
    // OperatingCostsKeepTheirRuleUntilChanged expects, and sent would not stay empty.
    Rule("FerryLoadOperatingCost", "1");
    Rule("FerryUnloadOperatingCost", "1");
    auto dialog = Open();
    sent.clear();
    // Having nothing to send still counts as success; the refusal in
    // ApplyForAGameThatWentIsRefused is what returns false.
    EXPECT_TRUE(dialog->ButtonApplyClick());
    EXPECT_EQ(sent, Lines{}) << "untouched";
    EXPECT_EQ(RuleText("LeapfrogPlayers"), "0");
    EXPECT_DOUBLE_EQ(RuleDouble("InitialCredit"), 150);
    EXPECT_DOUBLE_EQ(RuleDouble("TownConnectionBonus"), 75);

    Field<QSpinBox>(*dialog, "IdleRounds")->setValue(4);
    dialog->ButtonApplyClick();
    ASSERT_EQ(sent.size(), 1u);
    // The whole line is compared, so a credit of 150 or a bonus of 75 cut down to its field's
    // range and sent along would fail here.
    EXPECT_EQ(sent[0], "SID 7 RULES \"endbuildingstageidlerounds\" \"4\" ;");
}

// The building stage ends with this many towns left unconnected: as many as the map has is never reached,
// and the stage could never be declared closed. The field stops one short, and says why.
TEST_F(SessionOptionsTest, TownsLeftStopOneShortOfTheMapsTowns) {
    Rule("EndBuildingStageTownsLeft", "3"); // the map has three towns
    auto dialog = Open();
    QSpinBox* field = Field<QSpinBox>(*dialog, "UnconnectedTownsLeft");
    EXPECT_EQ(field->maximum(), 2);
    // The stored 3 is above the maximum, so the field opens at 2 while the rule still says 3.
    EXPECT_EQ(field->value(), 2);
    EXPECT_EQ(field->toolTip().toStdString(),
              "At most 2: the map has 3 towns, and with as many towns left unconnected the building stage "
              "could never be declared closed.");
    // interpretText makes the spin box read the typed text at once, without waiting for the end of
    // editing. 7 is above the maximum, so the field stays at 2.
    TypeText(field, "7");
    field->interpretText();
    EXPECT_EQ(field->value(), 2);
    // The field ends at the same 2 it opened with, yet Apply has to replace the stored 3. This
    // differs from the credit and bonus in OnlyWhatThePlayerChangedIsSent, which keep a rule
    // outside their field's range.
    sent.clear();
    EXPECT_TRUE(dialog->ButtonApplyClick());
    EXPECT_EQ(sent, Lines{"SID 7 RULES \"endbuildingstagetownsleft\" \"2\" ;"}) << "the value shown is kept";

    Rule("EndBuildingStageTownsLeft", "1");
    // The new rule needs a new dialog, since the fields are filled on opening. The old dialog is
    // destroyed here, and field, which belonged to it, must not be used after this line.
    dialog = Open();
    sent.clear();
    EXPECT_TRUE(dialog->ButtonApplyClick());
    EXPECT_EQ(sent, Lines{}) << "a reachable number untouched";
}

// The game went while its options were open: nothing goes to the server for a session that is not there.
TEST_F(SessionOptionsTest, ApplyForAGameThatWentIsRefused) {
    auto dialog = Open();
    // A real change, so the empty list below means that Apply refused and not that there was
    // nothing to send.
    Field<QSpinBox>(*dialog, "IdleRounds")->setValue(4);
    // The session goes after the dialog has been filled, so the dialog still holds the edit when
    // Apply is called.
    client.DoSetSessionExists(kSession, false);
    client.FlushGameEvents();
    sent.clear();
    EXPECT_FALSE(dialog->ButtonApplyClick());
    EXPECT_EQ(sent, Lines{});
    // isHidden asks for the label's own state. isVisible would also need the window on screen, and
    // Open only calls FormShow.
    EXPECT_FALSE(Field<QLabel>(*dialog, "SessionGoneLabel")->isHidden());
    EXPECT_FALSE(Field<QPushButton>(*dialog, "ButtonOK")->isEnabled());
}

// Four players: the rule counts the fewest players for which leapfrogging is allowed.
TEST_F(SessionOptionsTest, LeapfrogPlayers) {
    // Stored and Expected are the rule before and after Apply. ShownChecked is how the box opens,
    // Check how the test leaves it.
    struct Case {
        int32_t Stored;
        bool ShownChecked;
        bool Check;
        int32_t Expected;
    };
    // With four players the box opens checked for 3 but not for 6, which asks for more players
    // than there are, nor for 0, which is off. Checking it turns 0 into 1 and 6 into 4, the
    // present number of players. Clearing it turns 3 into 5, one more than are playing. A box left
    // as it opened keeps the stored number, so 6 stays 6.
    const Case cases[] = {
        {0, false, false, 0}, {0, false, true, 1}, {6, false, false, 6},
        {6, false, true, 4},  {3, true, true, 3},  {3, true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Stored << (c.Check ? " checked" : " unchecked"));
        Rule("LeapfrogPlayers", std::to_string(c.Stored).c_str());
        auto dialog = Open();
        auto* enabled = Field<QCheckBox>(*dialog, "LeapfrogEnabled");
        EXPECT_EQ(enabled->isChecked(), c.ShownChecked);
        EXPECT_EQ(Field<QSpinBox>(*dialog, "LeapfrogLength")->isEnabled(), c.ShownChecked);
        // Setting the state the box already has emits no toggled signal, so the cases where
        // ShownChecked equals Check stand for an untouched box.
        enabled->setChecked(c.Check);
        // The fields follow the box at once, before Apply.
        EXPECT_EQ(Field<QSpinBox>(*dialog, "LeapfrogCount")->isEnabled(), c.Check);
        dialog->ButtonApplyClick();
        EXPECT_EQ(client.GetSessionRuleInteger(kSession, "LeapfrogPlayers"), c.Expected);
    }
}

// 0 races stands for no such end. An unchecked box therefore stores 0 even with 12 in the field,
// and a checked box with 0 in the field stores the same.
TEST_F(SessionOptionsTest, EndAfterRacesOnlyWhileChecked) {
    struct Case {
        bool Check;
        int Value;
        int32_t Expected;
    };
    const Case cases[] = {{false, 12, 0}, {true, 0, 0}, {true, 12, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Check << " " << c.Value);
        // Set again for each case because the Apply of the case before overwrote it. 36 differs
        // from each expected result, so an Apply that writes nothing would fail.
        client.SetEndOperatingStageRaces(kSession, 36);
        auto dialog = Open();
        auto* check = Field<QCheckBox>(*dialog, "EndNumberOfRacesCheckbox");
        auto* races = Field<QSpinBox>(*dialog, "EndNumberOfRaces");
        EXPECT_TRUE(check->isChecked());
        EXPECT_EQ(races->value(), 36);
        check->setChecked(c.Check);
        EXPECT_EQ(races->isEnabled(), c.Check);
        // setValue also works on a disabled field, so in the first case 12 really is in the field
        // when Apply has to ignore it.
        races->setValue(c.Value);
        dialog->ButtonApplyClick();
        EXPECT_EQ(client.GetEndOperatingStageRaces(kSession), c.Expected);
    }
}

// "Every n-th race" counts from 1: a rule below that shows as 0, and stays as it is until the player
// changes the field.
TEST_F(SessionOptionsTest, SpecialTransportBelowOneShowsAsZero) {
    // The last text is the lowest 32-bit integer, which can be neither negated nor lowered by one
    // without overflow.
    const std::pair<const char*, int> cases[] = {{"3", 3}, {"1", 1}, {"0", 0}, {"-3", 0}, {"-2147483648", 0}};
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        Rule("SpecialTransport", stored);
        auto dialog = Open();
        auto* field = Field<QSpinBox>(*dialog, "SpecialTransport");
        EXPECT_EQ(field->value(), shown);
        dialog->ButtonApplyClick();
        // Compared as text: "-3" shows as 0, and an Apply that wrote the shown number would leave
        // "0" here.
        EXPECT_EQ(RuleText("SpecialTransport"), stored);
        // One more than shown is a change for each case: with -3 stored the field goes from 0 to
        // 1, and 1 is written.
        field->setValue(shown + 1);
        dialog->ButtonApplyClick();
        EXPECT_EQ(client.GetSessionRuleInteger(kSession, "SpecialTransport"), shown + 1);
    }
}

TEST_F(SessionOptionsTest, TerrainMissingFromTheMapDisablesItsCostButApplyStillWritesIt) {
    // Adds hill to a map whose towns lie on land, so the hill cost is enabled while swamp and
    // river stay disabled.
    client.SetMapSideTerrain(kPatch, HexTile(0, 4), mdNone, TTerrainTypes{ttHill});
    Rule("BuildingCostRiver", "2.0");
    // The rule renames the terrain, and the label beside the cost has to follow with a colon
    // added, "Marsh:". The label is searched for by that text, not by an object name.
    Rule("SwampName", "Marsh");
    auto dialog = Open();
    EXPECT_TRUE(Field<QDoubleSpinBox>(*dialog, "BuildingCostHill")->isEnabled());
    EXPECT_FALSE(Field<QDoubleSpinBox>(*dialog, "BuildingCostSwamp")->isEnabled());
    auto* river = Field<QDoubleSpinBox>(*dialog, "BuildingCostRiver");
    EXPECT_FALSE(river->isEnabled());
    bool marsh = false;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        marsh = marsh || label->text() == "Marsh:";
    EXPECT_TRUE(marsh);
    // The field is disabled but can still be set from code. Apply writes it all the same, unlike
    // the start town lists, which are not written once the game has started.
    river->setValue(3.0);
    dialog->ButtonApplyClick();
    EXPECT_DOUBLE_EQ(RuleDouble("BuildingCostRiver"), 3.0);
}

// The entries are ordered by town number after a leading "(none)". The stored towns fill the lists
// in that order and not in the rule's: "35;11" puts Alpha first and Beta second, and the lists
// left over stay on entry 0.
TEST_F(SessionOptionsTest, StartTownLists) {
    Rule("HomeTowns4", "35;11");
    auto dialog = Open();
    auto* first = Field<QComboBox>(*dialog, "Hometown1");
    QStringList entries;
    for (int i = 0; i < first->count(); ++i)
        entries << first->itemText(i);
    EXPECT_EQ(entries, (QStringList{"(none)", "11 Alpha", "22/24 Delta", "35 Beta"}));
    EXPECT_EQ(Field<QComboBox>(*dialog, "Hometown6")->count(), first->count());
    EXPECT_EQ(first->currentText(), "11 Alpha");
    EXPECT_EQ(Field<QComboBox>(*dialog, "Hometown2")->currentText(), "35 Beta");
    for (const char* rest : {"Hometown3", "Hometown4", "Hometown5", "Hometown6"})
        EXPECT_EQ(Field<QComboBox>(*dialog, rest)->currentIndex(), 0) << rest;
    // No number in the rule carries ":-6", so the box is clear.
    EXPECT_FALSE(Field<QCheckBox>(*dialog, "LeaveHometownInDifferentDirections")->isChecked());
    EXPECT_TRUE(first->isEnabled());

    // The stage is set while the first dialog is open; the disabled state is checked on a dialog
    // opened afterwards.
    client.SetBuildingStage(kSession, true);
    auto started = Open();
    EXPECT_FALSE(Field<QComboBox>(*started, "Hometown1")->isEnabled());
    EXPECT_FALSE(Field<QCheckBox>(*started, "LeaveHometownInDifferentDirections")->isEnabled());
}

// The rule is written only for a changed choice; then it replaces the rules for each player count.
TEST_F(SessionOptionsTest, StartTownRule) {
    // First, Second and Leave are what the test puts into the dialog. Hometowns and Hometowns4 are
    // the texts expected in the general rule and in the one for four players; an empty text means
    // nothing is stored there.
    struct Case {
        const char* Name;
        const char* Stored;
        const char* First;
        const char* Second;
        bool Leave;
        const char* Hometowns;
        const char* Hometowns4;
    };
    // A changed choice moves from "HomeTowns4" to "HomeTowns". Choosing Delta alone writes "22;24"
    // and empties the rule for four players. With the box ticked each number gets ":-6", so 11 and
    // 35 become "11:-6;35:-6". The same towns in another order are no change.
    const Case cases[] = {
        {"unchanged", "35;11", "11 Alpha", "35 Beta", false, "", "35;11"},
        {"same towns in another order", "35;11", "35 Beta", "11 Alpha", false, "", "35;11"},
        {"other towns", "35;11", "22/24 Delta", "(none)", false, "22;24", ""},
        {"leaving in different directions", "35;11", "11 Alpha", "35 Beta", true, "11:-6;35:-6", ""},
        {"one town fewer", "35;11", "(none)", "35 Beta", false, "35", ""},
        {"one town more", "11", "11 Alpha", "35 Beta", false, "11;35", ""},
        // Only some towns carry the flag: the box shows it, and left so it changes nothing.
        {"some towns left in different directions", "35:-6;11", "11 Alpha", "35 Beta", true, "", "35:-6;11"},
        {"the flag taken from all of them", "35:-6;11", "11 Alpha", "35 Beta", false, "11;35", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The case before may have written this rule, and an unchanged case expects it empty.
        Rule("HomeTowns", "");
        Rule("HomeTowns4", c.Stored);
        auto dialog = Open();
        // When the order is reversed, both lists hold Beta between this line and the next. Only
        // what they hold at Apply may count.
        Field<QComboBox>(*dialog, "Hometown1")->setCurrentText(c.First);
        Field<QComboBox>(*dialog, "Hometown2")->setCurrentText(c.Second);
        Field<QCheckBox>(*dialog, "LeaveHometownInDifferentDirections")->setChecked(c.Leave);
        dialog->ButtonApplyClick();
        EXPECT_EQ(RuleText("HomeTowns"), c.Hometowns);
        EXPECT_EQ(RuleText("HomeTowns4"), c.Hometowns4);
    }
}

// A session can have more start tiles than there are lists: the lists left as they were filled change
// nothing, and once the game has started nothing the disabled lists show is written.
TEST_F(SessionOptionsTest, StartTownsBeyondTheSixthListSurviveAnUntouchedApply) {
    // Four more towns make seven start tiles for six lists.
    AddTown(HexTile(0, 2), {tn13}, "Gamma");
    AddTown(HexTile(1, 3), {tn14}, "Epsilon");
    AddTown(HexTile(2, 2), {tn15}, "Zeta");
    AddTown(HexTile(3, 1), {tn16}, "Eta");
    // Delta is named by 22 alone, while its list entry would write 22 and 24, so rewriting this
    // rule from the lists would show.
    const char* stored = "11;13;14;15;16;22;35";
    const struct {
        const char* Name;
        bool Started;
        const char* First; // nullptr: left alone
    } unchanged[] = {
        {"untouched", false, nullptr},
        {"started, a list changed behind the disabled page", true, "(none)"},
    };
    for (const auto& c : unchanged) {
        SCOPED_TRACE(c.Name);
        // Nothing sets the stage back, so a case that needs a game not yet started has to stand
        // before this one.
        if (c.Started) client.SetBuildingStage(kSession, true);
        Rule("HomeTowns", "");
        Rule("HomeTowns4", stored);
        auto dialog = Open();
        if (c.First != nullptr) Field<QComboBox>(*dialog, "Hometown1")->setCurrentText(c.First);
        dialog->ButtonApplyClick();
        EXPECT_EQ(RuleText("HomeTowns"), "");
        EXPECT_EQ(RuleText("HomeTowns4"), stored);
    }
}

// A real change writes what the six lists show.
TEST_F(SessionOptionsTest, StartTownsChangedWithMoreTilesThanListsWriteTheLists) {
    AddTown(HexTile(0, 2), {tn13}, "Gamma");
    AddTown(HexTile(1, 3), {tn14}, "Epsilon");
    AddTown(HexTile(2, 2), {tn15}, "Zeta");
    AddTown(HexTile(3, 1), {tn16}, "Eta");
    Rule("HomeTowns4", "11;13;14;15;16;22;35");
    auto dialog = Open();
    // Which of the seven tiles the lists leave out is not fixed here. The test reads the five
    // lists it keeps and builds the expected rule from them.
    std::set<std::string> towns;
    for (const char* name : {"Hometown1", "Hometown2", "Hometown3", "Hometown4", "Hometown5"})
        towns.insert(Field<QComboBox>(*dialog, name)->currentText().toStdString());
    // Five different entries, none of them "(none)", show that the lists were filled without
    // repeating a town.
    EXPECT_EQ(towns.size(), 5u);
    EXPECT_EQ(towns.count("(none)"), 0u);
    // This is the real change: the sixth town goes, and with it the seventh, which no list showed.
    Field<QComboBox>(*dialog, "Hometown6")->setCurrentText("(none)");
    dialog->ButtonApplyClick();
    // The towns' numbers stand before the blank of each entry ("22/24 Delta").
    std::set<std::string> written;
    // "22/24 Delta" is cut at the first blank to "22/24" and then split at the slash, so such a
    // town adds both of its numbers.
    for (const std::string& town : towns)
        for (const QString& number : QString::fromStdString(town).section(' ', 0, 0).split('/'))
            written.insert(number.toStdString());
    // The set orders the numbers as text. That equals their order as numbers only because all
    // towns here have two digits; a town with one digit would need another comparison.
    std::string expected;
    for (const std::string& number : written)
        expected += (expected.empty() ? "" : ";") + number;
    EXPECT_EQ(RuleText("HomeTowns"), expected);
    EXPECT_EQ(RuleText("HomeTowns4"), "");
}

// The operating costs and fees show one decimal and stop at their maximum; only the user's change of a
// field changes its rule.
TEST_F(SessionOptionsTest, OperatingCostsKeepTheirRuleUntilChanged) {
    // Stored is the text before the dialog opens and Written the rule after Apply. Where Typed is
    // below 0 the two have to be the same number.
    struct Case {
        const char* Field;
        const char* Rule;
        const char* Stored;
        double Typed; // < 0: left alone
        double Written;
    };
    // Each untouched value loses something when shown: 0.25, 2.05 and 0.35 have a second decimal,
    // and 10 is above the field's maximum of 6. Writing the shown number back would change the
    // rule. The edited fields take the new number exactly.
    const Case cases[] = {
        {"OperatingCostRegular", "RegularOperatingCost", "0.25", -1, 0.25},
        {"OperatingCostSlightCurve", "SlightCurveOperatingCost", "0.75", 1.5, 1.5},
        {"OperatingCostFerry", "FerryOperatingCost", "10", -1, 10},
        {"OperatingCostSharpCurve", "SharpCurveOperatingCost", "10", 5.5, 5.5},
        {"FerryFee", "ForeignFerriesFee", "2.05", -1, 2.05},
        {"OperatingCostFerryLoad", "FerryLoadOperatingCost", "0.35", -1, 0.35},
    };
    for (const Case& c : cases)
        Rule(c.Rule, c.Stored);
    auto dialog = Open();
    for (const Case& c : cases)
        if (c.Typed >= 0) Field<QDoubleSpinBox>(*dialog, c.Field)->setValue(c.Typed);
    EXPECT_DOUBLE_EQ(Field<QDoubleSpinBox>(*dialog, "OperatingCostFerry")->value(), 6);
    dialog->ButtonApplyClick();
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(RuleDouble(c.Rule), c.Written) << c.Rule;
    // The unload rule was never stored. It gets the load rule's 0.35 and not the single decimal
    // its field can show.
    EXPECT_DOUBLE_EQ(RuleDouble("FerryUnloadOperatingCost"), 0.35);
}

// Ctrl+Tab and Ctrl+Shift+Tab switch pages wherever the focus is, also on the buttons below the pages.
TEST_F(SessionOptionsTest, ControlTabSwitchesPages) {
    auto dialog = Open();
    auto* pages = Field<QTabWidget>(*dialog, "PageControl1");
    // sendEvent hands the key straight to the widget, so neither focus nor a window on screen is
    // needed. A key the widget does not accept goes on to its parents, which is how it can get
    // from a button to the dialog.
    const auto press = [](QWidget* at, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(at, &event);
    };
    struct Case {
        const char* From;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Before, After;
    };
    // There are four pages, 0 to 3, and both directions wrap: forward from 3 to 0, back from 0 to
    // 3. Qt reports Shift+Tab as Key_Backtab, so that is the key sent with both modifiers.
    const Case cases[] = {
        {"BuildingCostLand", Qt::Key_Tab, Qt::ControlModifier, 0, 1},
        {"ButtonOK", Qt::Key_Tab, Qt::ControlModifier, 1, 2},
        {"ButtonApply", Qt::Key_Tab, Qt::ControlModifier, 3, 0},
        {"ButtonCancel", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.From);
        pages->setCurrentIndex(c.Before);
        press(Field<QWidget>(*dialog, c.From), c.Key, c.Modifiers);
        EXPECT_EQ(pages->currentIndex(), c.After);
    }
}

TEST_F(SessionOptionsTest, HelpContextsAndTheirPages) {
    // Declared before the dialog so that it outlives it, as OnHelp keeps a reference to it.
    std::vector<int> opened;
    auto dialog = Open();
    dialog->OnHelp = [&](int context) { opened.push_back(context); };
    auto* pages = Field<QTabWidget>(*dialog, "PageControl1");
    // Found by its type alone, so a second shortcut added to the dialog could be picked up here
    // instead.
    auto* f1 = dialog->findChild<QShortcut*>();
    ASSERT_NE(f1, nullptr);
    EXPECT_EQ(f1->key(), QKeySequence(QKeySequence::HelpContents));
    for (int page = 0; page < pages->count(); ++page) {
        pages->setCurrentIndex(page);
        // The signal is emitted directly, because a real key press would need an active window.
        emit f1->activated();
    }
    // The contexts do not simply count up with the pages: pages 0 to 2 give 126 to 128, and the
    // last page gives 125.
    EXPECT_EQ(opened, (std::vector<int>{126, 127, 128, 125}));

    const std::filesystem::path folder = ClientDataFolder();
    // Each context opened above needs its own file in the data folder, for example
    // help/tolvane_126.htm for the first page.
    for (int context = 125; context <= 128; ++context)
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / "help" /
                                                     ("tolvane_" + std::to_string(context) + ".htm")))
            << context;
}

} // namespace
} // namespace tolvane
