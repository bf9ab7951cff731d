/*
 * Shows the rules of the client's active game session in four tabs and writes back what the user
 * changed. The Build functions create the fields and enter most of them in lists that pair a field
 * with its rule name; FormShow and ButtonApplyClick walk these lists, so a field entered there is
 * loaded and written without further code. FormShow also records what each control showed, since a
 * field may round or cut the rule behind it. ButtonApplyClick compares with that record, sets the
 * differing rules in the client and then passes their names to SetSessionRules in one call.
 */
#include "client/ui/SessionOptions.h"

#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/SidePanel.h"
#include "model/GameMap.h"
#include "model/TLTypes.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <set>

namespace tolvane {

namespace {

// Counts the lists on the start town page and also the numbered Hometowns rules that SetHomeTowns
// empties.
constexpr int kHomeTownLists = 6;
// The arrows move by half units, while one decimal also lets the user type a value such as 0.3.
constexpr double kFloatStep = 0.5;
constexpr int kFloatDecimals = 1;
// The field for the n-th race has no bound of its own in the rules.
constexpr int kSpecialTransportMax = 100;
// The most towns left the field offers; the towns of the session's map bound it further.
constexpr int kMaxTownsLeft = 50;

// Reads the literal as UTF-8 whatever the system's own encoding is.
QString Text(const char* text) {
    return QString::fromUtf8(text);
}

// Sets form to the new group's layout. The Build functions reuse one variable for it, so a field
// lands in the group added last before it, and the order of the calls is the order on the page.
QGroupBox* AddGroup(QVBoxLayout* page, const char* title, QFormLayout*& form) {
    auto* group = new QGroupBox(Text(title));
    form = new QFormLayout(group);
    page->addWidget(group);
    return group;
}

// A field that stays inside its range whatever the rule holds; NaN reads as 0.
double Clamped(double value, double maximum) {
    // NaN has to be caught first: it compares false with both bounds, so clamp would return it
    // unchanged. Infinity needs no such case and becomes the maximum.
    if (std::isnan(value)) return 0.0;
    return std::clamp(value, 0.0, maximum);
}

// The regular town numbers of the tile, ascending, as two-dice numbers.
std::vector<int32_t> TownNumbers(const TTileNumbers& numbers) {
    std::vector<int32_t> towns;
    for (const TTileNumber number : numbers)
        if (IsTown(number)) towns.push_back(ToNumber(number));
    return towns;
}

} // namespace

// ---- TCostSpinBox ---------------------------------------------------------------------------------

TCostSpinBox::TCostSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setDecimals(kFloatDecimals);
    setSingleStep(kFloatStep);
    setMinimum(0.0);
    // Two signals feed the flag. valueChanged covers the arrows, the wheel and typing that gives a
    // new number; textEdited covers typing that ends at the same number, which still counts as the
    // user's choice.
    connect(this, &QDoubleSpinBox::valueChanged, this, [this] { touched_ = true; });
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { touched_ = true; });
}

void TCostSpinBox::Load(double value) {
    // setValue would emit valueChanged and mark the field as touched. With the signal blocked and
    // the flag cleared afterwards, only the user's own input counts. The maximum must be set
    // before this call, because the value is cut to it.
    const QSignalBlocker blocker(this);
    setValue(Clamped(value, maximum()));
    touched_ = false;
}

QString TCostSpinBox::textFromValue(double value) const {
    // The maximum is not a price but the sign for "not allowed", so it is shown as the word.
    // valueFromText fails to read that word as a number and returns the maximum, which closes the
    // circle.
    if (value >= maximum()) return Text(kDisallowed);
    return QDoubleSpinBox::textFromValue(value);
}

double TCostSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    // The number is read in the widget's locale, the same way the base class writes it. With a
    // maximum of 12, "-3" gives 0, "20" gives 12 and "no" gives 12, so the last two both mean "not
    // allowed".
    const double value = locale().toDouble(text.trimmed(), &ok);
    if (!ok || std::isnan(value)) return maximum();
    return Clamped(value, maximum());
}

// Any text is taken: what is not a number stands for the maximum.
QValidator::State TCostSpinBox::validate(QString&, int&) const {
    // The base class would refuse letters as they are typed, and the word for "not allowed" could
    // not be entered or edited.
    return QValidator::Acceptable;
}

// Leaves the text alone, since validate accepts everything and valueFromText finds a value for any
// input.
void TCostSpinBox::fixup(QString&) const {}

// ---- TSessionOptions ------------------------------------------------------------------------------

TSessionOptions::TSessionOptions(TTolvaneClient& client, QWidget* parent) : QDialog(parent), client_(client) {
    setWindowTitle(Text("Game options"));
    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("PageControl1");
    // The tabs must stay in the order of kPageHelpContexts, which CurrentHelpContext indexes with
    // the number of the current tab.
    pages_->addTab(BuildBuildingPage(), Text("Building"));
    pages_->addTab(BuildOperatingPage(), Text("Operating"));
    pages_->addTab(BuildMiscPage(), Text("Misc"));
    pages_->addTab(BuildHomeTownPage(), Text("Start towns"));
    layout->addWidget(pages_);

    auto* buttons = new QDialogButtonBox(this);
    okButton_ = buttons->addButton(QDialogButtonBox::Ok);
    okButton_->setObjectName("ButtonOK");
    okButton_->setDefault(true);
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("ButtonCancel");
    applyButton_ = buttons->addButton(QDialogButtonBox::Apply);
    applyButton_->setObjectName("ButtonApply");
    connect(okButton_, &QPushButton::clicked, this, [this] {
        // OK closes the dialog only when applying succeeded. If the session is gone the dialog
        // stays open, so that the user can read the message below the tabs.
        if (ButtonApplyClick()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, &TSessionOptions::ButtonApplyClick);
    sessionGone_ = new QLabel(Text("This game no longer exists: its options can no longer be changed."));
    sessionGone_->setObjectName("SessionGoneLabel");
    sessionGone_->setWordWrap(true);
    sessionGone_->hide();
    layout->addWidget(sessionGone_);
    layout->addWidget(buttons);

    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    connect(help, &QShortcut::activated, this, [this] {
        // OnHelp is looked up when the key is pressed, not when the shortcut is made, because
        // Execute sets it after the constructor has run.
        if (OnHelp) OnHelp(CurrentHelpContext());
    });
}

int TSessionOptions::Execute(TTolvaneClient& client, QWidget* parent, THelpOpener help) {
    auto* dialog = new TSessionOptions(client, parent);
    // The dialog frees itself when exec is over, so only the returned result may be used
    // afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->OnHelp = std::move(help);
    return dialog->exec();
}

int TSessionOptions::CurrentHelpContext() const {
    const int page = pages_->currentIndex();
    // currentIndex is -1 when no tab is current. That, and a tab without an entry of its own,
    // leads to the help page of the whole dialog.
    if (page < 0 || page >= static_cast<int>(std::size(kPageHelpContexts))) return kHelpContext;
    return kPageHelpContexts[page];
}

void TSessionOptions::showEvent(QShowEvent* event) {
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. Loading again then would throw away what the user has typed.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TSessionOptions::keyPressEvent(QKeyEvent* event) {
    if (!SwitchPagesByControlTab(*pages_, *event)) QDialog::keyPressEvent(event);
}

// Adds a price field whose maximum means "not allowed". The field shows the rule times scale, and
// Apply divides by it again: with a scale of 2, a rule of 1.5 is shown as 3.0, and 3.0 entered by
// the user is stored as 1.5.
TCostSpinBox* TSessionOptions::AddCost(QFormLayout* form, const char* name, const QString& label,
                                       double maximum, const char* rule, double scale) {
    auto* field = new TCostSpinBox;
    field->setObjectName(name);
    field->setMaximum(maximum);
    form->addRow(label, field);
    costs_.push_back({field, rule, scale});
    return field;
}

// Adds a plain decimal field. Unlike a cost field, its maximum is an ordinary number, so the rule
// is written as it stands in the field.
QDoubleSpinBox* TSessionOptions::AddFloat(QFormLayout* form, const char* name, const QString& label,
                                          double maximum, const char* rule) {
    auto* field = new QDoubleSpinBox;
    field->setObjectName(name);
    field->setDecimals(kFloatDecimals);
    field->setSingleStep(kFloatStep);
    field->setRange(0.0, maximum);
    form->addRow(label, field);
    if (rule != nullptr) floats_.push_back({field, rule, 0.0, 0.0});
    return field;
}

QSpinBox* TSessionOptions::AddInteger(QFormLayout* form, const char* name, const QString& label, int maximum,
                                      const char* rule) {
    auto* field = new QSpinBox;
    field->setObjectName(name);
    field->setRange(0, maximum);
    form->addRow(label, field);
    // Without a rule name the field stays out of the list, and the caller has to load and write it
    // itself, as is done for the race bonuses and the initial credit.
    if (rule != nullptr) integers_.push_back({field, rule});
    return field;
}

QCheckBox* TSessionOptions::AddFlag(QFormLayout* form, const char* name, const QString& caption,
                                    const char* rule) {
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    form->addRow(box);
    if (rule != nullptr) flags_.push_back({box, rule});
    return box;
}

QWidget* TSessionOptions::BuildBuildingPage() {
    auto* page = new QWidget;
    page->setObjectName("TabBuildingStage");
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    AddGroup(layout, "Building costs (per half hexagon)", form);
    AddCost(form, "BuildingCostLand", Text("Land:"), 12, "BuildingCostLand");
    hillCost_ = AddCost(form, "BuildingCostHill", Text("Hill:"), 12, "BuildingCostHill");
    swampLabel_ = new QLabel(Text("Swamp:"));
    // The row is added with no label text, which leaves its label cell free for swampLabel_. The
    // label is kept in a member because FormShow may replace its text with the session's own name
    // for this terrain.
    swampCost_ = AddCost(form, "BuildingCostSwamp", QString(), 12, "BuildingCostSwamp");
    form->setWidget(form->rowCount() - 1, QFormLayout::LabelRole, swampLabel_);
    riverCost_ = AddCost(form, "BuildingCostRiver", Text("River:"), 12, "BuildingCostRiver");
    streamLabel_ = new QLabel(Text("Stream:"));
    // Labelled in the same way as the swamp row, since the session can rename streams too.
    streamCost_ = AddCost(form, "BuildingCostStream", QString(), 12, "BuildingCostStream");
    form->setWidget(form->rowCount() - 1, QFormLayout::LabelRole, streamLabel_);
    AddCost(form, "BuildingCostFerry", Text("Ferry:"), 100, "PurchaseFerry");
    form->addRow(QString(), new QLabel(Text("(one-time payment)")));

    AddGroup(layout, "Interconnection costs (per half hexagon)", form);
    AddCost(form, "BuildingCostJunction", Text("Junction:"), 12, "InterconnectionCostJunction", 2.0);
    AddCost(form, "BuildingCostAlongside", Text("Alongside:"), 12, "InterconnectionCostAlongside");

    AddGroup(layout, "Misc", form);
    // Radio buttons exclude each other within one parent. A container of its own keeps this pair
    // apart from any other, so exactly one of the two is checked once FormShow has set one.
    auto* dice = new QWidget;
    auto* diceRow = new QHBoxLayout(dice);
    diceRow->setContentsMargins(0, 0, 0, 0);
    buildingDice1_ = new QRadioButton(Text("1"));
    buildingDice1_->setObjectName("NumberOfDice1");
    buildingDice2_ = new QRadioButton(Text("2"));
    buildingDice2_->setObjectName("NumberOfDice2");
    diceRow->addWidget(buildingDice1_);
    diceRow->addWidget(buildingDice2_);
    form->addRow(Text("Number of dice to use:"), dice);
    AddFlag(form, "SingleDiceRollForAllPlayers", Text("One die roll per turn for all players"),
            "SingleDiceRollForAllPlayers");
    AddInteger(form, "TownConnectionBonus", Text("Bonus for connecting a town:"), 50, "TownConnectionBonus");
    AddInteger(form, "SaveBuildingAllowance", Text("Building allowance may be saved for next turn:"), 12,
               "AllowSavingBuildingAllowance");

    AddGroup(layout, "End of building stage", form);
    // Kept in a member because its maximum depends on the map: BoundTownsLeft lowers it before
    // each load.
    townsLeft_ = AddInteger(form, "UnconnectedTownsLeft",
                            Text("When there are this number of unconnected towns left:"), kMaxTownsLeft,
                            "EndBuildingStageTownsLeft");
    AddInteger(form, "IdleRounds", Text("And ... more rounds have been played:"), 50,
               "EndBuildingStageIdleRounds");
    AddFlag(form, "EndBuildingStageRequireDeclaration", Text("Only on any player's request"),
            "EndBuildingStageRequireDeclare");
    layout->addStretch();
    return page;
}

QWidget* TSessionOptions::BuildOperatingPage() {
    auto* page = new QWidget;
    page->setObjectName("TabOperatingStage");
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    AddGroup(layout, "Operating costs (per half hexagon)", form);
    AddFloat(form, "OperatingCostRegular", Text("Straight tracks:"), 6, "RegularOperatingCost");
    AddFloat(form, "OperatingCostSlightCurve", Text("Slight curve:"), 6, "SlightCurveOperatingCost");
    AddFloat(form, "OperatingCostSharpCurve", Text("Sharp curve:"), 6, "SharpCurveOperatingCost");
    AddFloat(form, "OperatingCostUphill", Text("Uphill:"), 6, "UphillOperatingCost");
    AddFloat(form, "OperatingCostFerry", Text("Ferry:"), 6, "FerryOperatingCost");
    AddFloat(form, "OperatingCostFerryLoad", Text("Ferry loading:"), 6, "FerryLoadOperatingCost");

    AddGroup(layout, "Fee for using other players' tracks", form);
    AddFloat(form, "OperatingCostForeignTracks", Text("Regular tracks:"), 6, "ForeignTracksFee");
    AddFloat(form, "FerryFee", Text("Ferry:"), 6, "ForeignFerriesFee");

    AddGroup(layout, "Race bonus", form);
    const char* const places[][2] = {{"FirstPlaceBonus", "1st:"},
                                     {"SecondPlaceBonus", "2nd:"},
                                     {"ThirdPlaceBonus", "3rd:"},
                                     {"FourthPlaceBonus", "4th:"},
                                     {"FifthPlaceBonus", "5th:"}};
    // A bonus is read and written by its place, not by a rule name, hence the null rule. The
    // position in raceBonuses_ is that place, counted from 0 for the first, so the rows must stay
    // in order.
    for (const auto& place : places)
        raceBonuses_.push_back(AddInteger(form, place[0], Text(place[1]), 50, nullptr));

    AddGroup(layout, "Misc", form);
    auto* dice = new QWidget;
    auto* diceRow = new QHBoxLayout(dice);
    diceRow->setContentsMargins(0, 0, 0, 0);
    operatingDice1_ = new QRadioButton(Text("1"));
    operatingDice1_->setObjectName("NumberOfDice3");
    operatingDice2_ = new QRadioButton(Text("2"));
    operatingDice2_->setObjectName("NumberOfDice4");
    diceRow->addWidget(operatingDice1_);
    diceRow->addWidget(operatingDice2_);
    form->addRow(Text("Number of dice to use:"), dice);
    AddFlag(form, "DistinctSmallTowns", Text("Distinct small towns"), "DistinctSmallTowns");
    AddInteger(form, "SaveMotionAllowance", Text("Motion allowance may be saved for next turn:"), 12,
               "AllowSavingMotionAllowance");

    AddGroup(layout, "End of operating stage", form);
    endRacesCheck_ = new QCheckBox(Text("After number of races:"));
    endRacesCheck_->setObjectName("EndNumberOfRacesCheckbox");
    endRaces_ = new QSpinBox;
    endRaces_->setObjectName("EndNumberOfRaces");
    endRaces_->setRange(0, 72);
    form->addRow(endRacesCheck_, endRaces_);
    endBalanceCheck_ = new QCheckBox(Text("At account balance:"));
    endBalanceCheck_->setObjectName("EndAccountBalanceCheckbox");
    endBalance_ = new QSpinBox;
    endBalance_->setObjectName("EndAccountBalance");
    endBalance_->setRange(0, 1000);
    form->addRow(endBalanceCheck_, endBalance_);
    // The number can be edited only while its box is checked. These connections react to changes
    // alone; UpdateEnabledFields sets the state after loading.
    connect(endRacesCheck_, &QCheckBox::toggled, endRaces_, &QWidget::setEnabled);
    connect(endBalanceCheck_, &QCheckBox::toggled, endBalance_, &QWidget::setEnabled);
    layout->addStretch();
    return page;
}

QWidget* TSessionOptions::BuildMiscPage() {
    auto* page = new QWidget;
    page->setObjectName("TabMisc");
    auto* layout = new QVBoxLayout(page);
    QFormLayout* form = nullptr;

    AddGroup(layout, "Player initialization", form);
    initialCredit_ = AddInteger(form, "InitialCredit", Text("Initial credit per player:"), 100, nullptr);

    AddGroup(layout, "Leapfrog", form);
    // No rule holds this switch as a flag. FormShow derives it from the LeapfrogPlayers rule and
    // the number of players, and ButtonApplyClick turns it back into such a number.
    leapfrogEnabled_ = AddFlag(form, "LeapfrogEnabled", Text("Enable leapfrog rule"), nullptr);
    leapfrogLength_ = AddInteger(form, "LeapfrogLength", Text("Maximal leap length:"), 50, "LeapfrogLength");
    leapfrogCount_ = AddInteger(form, "LeapfrogCount", Text("Maximal number of leaps:"), 50, "LeapfrogCount");
    form->addRow(QString(), new QLabel(Text("(per other player)")));
    connect(leapfrogEnabled_, &QCheckBox::toggled, leapfrogLength_, &QWidget::setEnabled);
    connect(leapfrogEnabled_, &QCheckBox::toggled, leapfrogCount_, &QWidget::setEnabled);

    AddGroup(layout, "Races", form);
    AddFlag(form, "NextRaceStartsAtPreviousEnd", Text("Next race starts at previous end terminal"),
            "NextRaceStartsAtPreviousEndTerminal");
    AddFlag(form, "EqualTerminalDistribution",
            Text("Each terminal is chosen only once as start and destination"), "EqualTerminalDistribution");
    AddInteger(form, "MinRouteLength", Text("Minimal length of shortest route between terminals:"), 50,
               "MinRouteLength");
    AddInteger(form, "MaxForeignTracks", Text("Maximum length of using foreign tracks:"), 50,
               "MaxUsageOfForeignTracks");
    specialTransports_ = new QCheckBox(Text("International transport as every n-th race:"));
    specialTransports_->setObjectName("EnableSpecialTransports");
    // AddFlag would give the box a row to itself, but here it serves as the label of the spin box.
    // Both are therefore entered in the lists by hand.
    flags_.push_back({specialTransports_, "EnableSpecialTransports"});
    specialTransport_ = new QSpinBox;
    specialTransport_->setObjectName("SpecialTransport");
    specialTransport_->setRange(0, kSpecialTransportMax);
    integers_.push_back({specialTransport_, "SpecialTransport"});
    form->addRow(specialTransports_, specialTransport_);
    connect(specialTransports_, &QCheckBox::toggled, specialTransport_, &QWidget::setEnabled);
    layout->addStretch();
    return page;
}

QWidget* TSessionOptions::BuildHomeTownPage() {
    auto* page = new QWidget;
    page->setObjectName("TabHometowns");
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    const char* const labels[kHomeTownLists] = {
        "First start town:",  "Second start town:", "Third start town:",
        "Fourth start town:", "Fifth start town:",  "Sixth start town:"};
    for (int i = 0; i < kHomeTownLists; ++i) {
        auto* list = new QComboBox;
        list->setObjectName(QString("Hometown%1").arg(i + 1));
        form->addRow(Text(labels[i]), list);
        // The order in homeTowns_ decides which start town a list shows: GetHomeTowns fills them
        // from the front and sets the rest to "(none)".
        homeTowns_.push_back(list);
    }
    leaveInDifferentDirections_ =
        new QCheckBox(Text("Players must leave start town(s) in different directions"));
    leaveInDifferentDirections_->setObjectName("LeaveHometownInDifferentDirections");
    layout->addWidget(leaveInDifferentDirections_);
    layout->addStretch();
    return page;
}

// The cost from which the session treats something as not allowed. A session without the rule, or
// with a value that is not positive, gets kDefaultInfinity.
double TSessionOptions::SessionInfinity(TSessionID sessionID) {
    const double infinity = client_.GetSessionRuleDouble(sessionID, "Infinity");
    return client_.HasSessionRule(sessionID, "Infinity") && infinity > 0.0 ? infinity : kDefaultInfinity;
}

double TSessionOptions::RuleCost(TSessionID sessionID, const char* rule) {
    // The string is kept in a local variable because the view made from it below points into it.
    const std::string stored = client_.GetSessionRuleString(sessionID, rule);
    const std::string_view text = Trim(stored);
    // The spelled-out forms are recognised here, so they reach the field as infinity, which Load
    // cuts to the maximum and thereby shows as "not allowed".
    if (SameText(text, "+Inf") || SameText(text, "Inf")) return std::numeric_limits<double>::infinity();
    return client_.GetSessionRuleDouble(sessionID, rule);
}

void TSessionOptions::ShowMapTerrainCosts() {
    const std::string mapName = client_.GetActiveMapName();
    const auto hasTerrain = [&](TTerrainType terrain) {
        // One step of the iteration is enough to learn whether the map has such a tile at all.
        return client_.GetMapTilesWithTerrain(mapName, terrain).MoveNext();
    };
    // A cost for terrain the map lacks has no effect, so its field is greyed out. It is still
    // loaded and takes part in Apply, which keeps its rule.
    hillCost_->setEnabled(hasTerrain(ttHill));
    swampCost_->setEnabled(hasTerrain(ttSwamp));
    riverCost_->setEnabled(hasTerrain(ttRiver));
    streamCost_->setEnabled(hasTerrain(ttStream));
}

void TSessionOptions::BoundTownsLeft() {
    const TGameMap* map = client_.FindMap(client_.GetActiveMapName());
    const int64_t towns = map ? CountItems(map->GetAllTownTiles()) : 0;
    // Without a map, or with a map that has no towns, there is nothing to derive a bound from. The
    // full range and an empty hint also undo what an earlier load for another map has set.
    if (towns <= 0) {
        townsLeft_->setMaximum(kMaxTownsLeft);
        townsLeft_->setToolTip(QString());
        return;
    }
    // One less than the number of towns, but never above the field's general limit: 30 towns allow
    // at most 29, and 80 towns allow 50.
    const int most = static_cast<int>(std::min<int64_t>(towns - 1, kMaxTownsLeft));
    townsLeft_->setMaximum(most);
    townsLeft_->setToolTip(QString::fromStdString(
        Format("At most %0:d: the map has %1:d towns, and with as many towns left unconnected the building "
               "stage could never be declared closed.",
               {most, towns})));
}

// Loads all controls from the active session. It runs at each non-spontaneous show, so it also
// resets what an earlier use of the dialog has left behind.
void TSessionOptions::FormShow() {
    const TSessionID s = client_.GetActiveSessionID();
    const int32_t playerCount = client_.GetSessionPlayerCount(s);

    for (TCostField& cost : costs_) {
        // The unscaled rule is kept beside the field, which can hold only one decimal and nothing
        // above its maximum.
        cost.Loaded = RuleCost(s, cost.Rule);
        cost.Field->Load(cost.Loaded * cost.Scale);
    }
    ShowMapTerrainCosts();
    const std::string swampName = client_.GetSessionRuleString(s, "SwampName");
    swampLabel_->setText(swampName.empty() ? Text("Swamp:") : QString::fromStdString(swampName + ":"));
    const std::string streamName = client_.GetSessionRuleString(s, "StreamName");
    streamLabel_->setText(streamName.empty() ? Text("Stream:") : QString::fromStdString(streamName + ":"));

    for (TFloatField& field : floats_) {
        // Both numbers are needed: a rule of 7.25 in a field that ends at 6 gives Loaded 7.25 and
        // Shown 6. As long as the field still says 6, Apply keeps 7.25.
        field.Loaded = client_.GetSessionRuleDouble(s, field.Rule);
        field.Field->setValue(Clamped(field.Loaded, field.Field->maximum()));
        field.Shown = field.Field->value();
    }
    // Must come before the integer fields are filled, because setValue cuts the rule to the
    // maximum in force at that moment.
    BoundTownsLeft();
    for (TRuleField<QSpinBox>& field : integers_) {
        field.Loaded = client_.GetSessionRuleInteger(s, field.Rule);
        field.Field->setValue(field.Loaded);
        // Read back from the field rather than copied from the rule, so it holds the number after
        // the range has cut it.
        field.Shown = field.Field->value();
        // As many towns left as the map has, or more, is never reached: the building stage could never
        // be declared closed. The field shows the most that can be reached, and that is what is kept.
        if (field.Field == townsLeft_ && field.Loaded > field.Field->maximum()) field.Shown = -1;
    }
    for (TRuleField<QCheckBox>& flag : flags_) {
        flag.Loaded = client_.GetSessionRuleBoolean(s, flag.Rule) ? 1 : 0;
        flag.Field->setChecked(flag.Loaded != 0);
        flag.Shown = flag.Loaded;
    }

    (client_.GetBuildingStageDiceCount(s) == 1 ? buildingDice1_ : buildingDice2_)->setChecked(true);
    (client_.GetOperatingStageDiceCount(s) == 1 ? operatingDice1_ : operatingDice2_)->setChecked(true);
    // The bonus is unsigned. It is limited before the cast because a number above the int range
    // would turn negative and be shown as 0 instead of as the field's maximum.
    for (size_t place = 0; place < raceBonuses_.size(); ++place)
        raceBonuses_[place]->setValue(static_cast<int>(std::min<uint32_t>(
            client_.GetRaceBonus(s, static_cast<int32_t>(place)), static_cast<uint32_t>(INT32_MAX))));
    const int32_t races = client_.GetEndOperatingStageRaces(s);
    endRaces_->setValue(races);
    // 0 stands for no such limit, so it unchecks the box instead of showing as a limit of zero
    // races.
    endRacesCheck_->setChecked(races != 0);
    // This limit is stored for a number of players; the one for the session's present number is
    // shown, and Apply writes to the same one.
    const uint32_t balance = client_.GetEndOperatingStageCredit(s, playerCount);
    endBalance_->setValue(static_cast<int>(std::min<uint32_t>(balance, static_cast<uint32_t>(INT32_MAX))));
    endBalanceCheck_->setChecked(balance != 0);
    loadedInitialCredit_ = client_.GetSessionInitialCredit(s);
    // The field takes whole numbers only. The exact credit stays in loadedInitialCredit_, so a
    // credit of 20.5 survives an Apply that leaves the field alone.
    initialCredit_->setValue(RoundToInt32(loadedInitialCredit_));

    loadedLeapfrogPlayers_ = client_.GetSessionRuleInteger(s, "LeapfrogPlayers");
    // The rule names the number of players from which leaping is allowed. With a rule of 3, the
    // box is checked in a session of 4 players and unchecked in a session of 2.
    leapfrogEnabled_->setChecked(loadedLeapfrogPlayers_ >= 1 && playerCount >= loadedLeapfrogPlayers_);
    // Needed although toggled is connected: setting a box to the state it already has emits
    // nothing, so a box that stays unchecked would leave its number field enabled.
    UpdateEnabledFields();
    GetHomeTowns();

    // What the controls without a rule of their own showed: only a control the user changed is written.
    shownAtLoad_.clear();
    std::vector<const QWidget*> controls = {buildingDice1_, operatingDice1_,  endRacesCheck_,
                                            endRaces_,      endBalanceCheck_, endBalance_,
                                            initialCredit_, leapfrogEnabled_};
    controls.insert(controls.end(), raceBonuses_.begin(), raceBonuses_.end());
    // Taken after all these controls have been filled, since a value recorded earlier would make
    // the loading itself look like a change by the user.
    for (const QWidget* control : controls)
        shownAtLoad_[control] = ControlValue(control);
    // An earlier Apply may have found its session gone and disabled the buttons; a new load starts
    // afresh.
    sessionGone_->hide();
    okButton_->setEnabled(true);
    applyButton_->setEnabled(true);
}

// Brings spin boxes, check boxes and radio buttons down to one number so that a single map can
// hold the state of them all: the value for a spin box, 1 or 0 for a button.
int32_t TSessionOptions::ControlValue(const QWidget* control) {
    if (const auto* box = qobject_cast<const QSpinBox*>(control)) return box->value();
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->isChecked() ? 1 : 0;
    return 0;
}

bool TSessionOptions::Touched(const QWidget* control) const {
    const auto found = shownAtLoad_.find(control);
    // A control that was not recorded counts as touched, so forgetting to add one to the list in
    // FormShow leads to its value being written rather than ignored.
    return found == shownAtLoad_.end() || found->second != ControlValue(control);
}

void TSessionOptions::UpdateEnabledFields() {
    endRaces_->setEnabled(endRacesCheck_->isChecked());
    endBalance_->setEnabled(endBalanceCheck_->isChecked());
    leapfrogLength_->setEnabled(leapfrogEnabled_->isChecked());
    leapfrogCount_->setEnabled(leapfrogEnabled_->isChecked());
    specialTransport_->setEnabled(specialTransports_->isChecked());
}

// Fills the lists with the map's towns and then selects the session's start towns. The entries
// have to come first, because the selection looks a town up by the tile number stored with its
// entry.
void TSessionOptions::GetHomeTowns() {
    const TSessionID s = client_.GetActiveSessionID();
    const std::string mapName = client_.GetSessionMapName(s);
    // Start towns can only be chosen before the game starts.
    const bool open = !(client_.IsSessionBuildingStage(s) || client_.IsSessionOperatingStage(s) ||
                        client_.IsSessionFinished(s) || mapName.empty());
    for (QComboBox* list : homeTowns_) {
        list->setEnabled(open);
        list->clear();
        // Entry 0 carries tile number 0, which stands for no town here and in SetHomeTowns.
        list->addItem(Text("(none)"), QVariant::fromValue<uint32_t>(0));
    }
    leaveInDifferentDirections_->setEnabled(open);
    // Remembered for SetHomeTowns, which must not write the towns of a game that was already
    // running when the lists were filled.
    homeTownsOpen_ = open;

    std::set<TTileID> listed;
    for (const TTerminal& terminal : client_.GetMapTownTerminals(mapName)) {
        // The towns come as terminals, and one tile can have several. Only the first of them adds
        // an entry; the numbers of all its towns are put in that one entry.
        if (!listed.insert(terminal.TileID).second) continue;
        std::string numbers;
        // A tile with the towns 23 and 24 is listed as "23/24" followed by the tile's name.
        for (const int32_t number : TownNumbers(client_.GetMapTileNumbers(mapName, terminal.TileID)))
            numbers += (numbers.empty() ? "" : "/") + std::to_string(number);
        const std::string text =
            Format("%0:s %1:s", {numbers, client_.GetMapTileName(mapName, terminal.TileID)});
        for (QComboBox* list : homeTowns_)
            list->addItem(QString::fromStdString(text), QVariant::fromValue<uint32_t>(terminal.TileID));
    }

    bool leave = false;
    size_t k = 0;
    std::set<TTileID> seen;
    loadedHomeTowns_.clear();
    for (const TTerminal& terminal : client_.GetHomeTownTerminals(s)) {
        if (!seen.insert(terminal.TileID).second) continue;
        if (k < homeTowns_.size()) {
            const int index = homeTowns_[k]->findData(QVariant::fromValue<uint32_t>(terminal.TileID));
            // findData returns -1 for a tile the lists do not offer; the list then shows "(none)".
            homeTowns_[k]->setCurrentIndex(std::max(index, 0));
            // Records what the list really shows, not the town that was looked up, so that
            // SetHomeTowns compares like with like.
            loadedHomeTowns_.insert(homeTowns_[k]->currentData().value<uint32_t>());
        }
        // Counts tiles beyond the last list as well. They are not shown, but their direction flag
        // below still counts for the check box.
        ++k;
        if (client_.GetTileLeaveInDifferentDirections(s, terminal.TileID)) leave = true;
    }
    for (; k < homeTowns_.size(); ++k)
        homeTowns_[k]->setCurrentIndex(0);
    // SetHomeTowns drops the 0 of "(none)" from its selection too; the two sets could not be equal
    // otherwise.
    loadedHomeTowns_.erase(0);
    leaveInDifferentDirections_->setChecked(leave);
    loadedLeave_ = leave;
}

// Writes the start towns into the client's rules if they differ, and tells whether it did. Towns
// are compared as sets of numbers, so neither the order of the lists nor a town chosen twice makes
// a difference.
bool TSessionOptions::SetHomeTowns() {
    // A started game's start towns stay as they are, whatever the disabled lists show.
    if (!homeTownsOpen_) return false;
    const TSessionID s = client_.GetActiveSessionID();
    const std::string mapName = client_.GetSessionMapName(s);
    const auto townsOf = [&](TTileID tileID) {
        return TownNumbers(client_.GetMapTileNumbers(mapName, tileID));
    };

    std::set<int32_t> before;
    for (const TTerminal& terminal : client_.GetHomeTownTerminals(s))
        for (const int32_t number : townsOf(terminal.TileID))
            before.insert(number);

    std::set<int32_t> after;
    std::set<TTileID> selected;
    const bool leave = leaveInDifferentDirections_->isChecked();
    for (QComboBox* list : homeTowns_) {
        const auto tileID = list->currentData().value<uint32_t>();
        selected.insert(tileID);
        // "(none)" adds no town numbers. With it in all the lists, the rule becomes an empty text.
        if (tileID == 0) continue;
        for (const int32_t number : townsOf(tileID))
            after.insert(number);
    }
    // The box shows whether any start town must be left in different directions. Compared with each
    // town, an untouched box would count as a change whenever only some towns carry the flag, and every
    // Apply would rewrite the towns for all of them and drop the rules per player count.
    // Tiles beyond the sixth list are not shown, so lists left as they were filled are no change either.
    selected.erase(0);
    // Either comparison is enough for the towns: the first finds the same numbers, even from
    // rearranged lists, and the second finds lists left alone while the session has more start
    // tiles than lists. A changed check box forces the write in any case.
    if ((after == before || selected == loadedHomeTowns_) && leave == loadedLeave_) return false;

    std::string text;
    for (const int32_t number : after) {
        if (!text.empty()) text += ";";
        // The towns 23 and 45 become "23;45", or "23:-6;45:-6" with the box checked. The set
        // yields them in ascending order.
        text += std::to_string(number) + (leave ? ":-6" : "");
    }
    client_.SetSessionRuleString(s, "Hometowns", text);
    // Empties Hometowns1 to Hometowns6, so that no town list for a certain number of players
    // remains beside the general one just written.
    for (int count = 1; count <= kHomeTownLists; ++count)
        client_.SetSessionRuleString(s, Format("Hometowns%0:d", {count}), "");
    return true;
}

// Moves the changes into the client's rules and sends them. It returns false only when the session
// is gone; having nothing to change is a success, so OK still closes the dialog.
bool TSessionOptions::ButtonApplyClick() {
    const TSessionID s = client_.GetActiveSessionID();
    // Rules for no session would reach the server as session 0.
    if (s == 0 || !client_.HasSession(s)) {
        sessionGone_->show();
        okButton_->setEnabled(false);
        applyButton_->setEnabled(false);
        return false;
    }
    const int32_t playerCount = client_.GetSessionPlayerCount(s);
    // The rules as they stand: only those the dialog changes are sent.
    std::map<std::string, std::string> before;
    // Recorded before the first setter runs, since the setters change the very rules that are
    // compared at the end.
    for (const std::string& name : client_.GetSessionRuleNames(s).TakeRest())
        before[name] = client_.GetSessionRuleString(s, name);

    // Only what differs from the cache is written: a field the user left alone stands for the rule it
    // showed, which its range may have cut.
    const auto write = [](bool differs, const std::function<void()>& set) {
        if (differs) set();
    };
    const auto writeDouble = [&](const char* rule, double value) {
        write(client_.GetSessionRuleDouble(s, rule) != value,
              [&] { client_.SetSessionRuleDouble(s, rule, value); });
    };
    const auto writeInteger = [&](const char* rule, int32_t value) {
        write(client_.GetSessionRuleInteger(s, rule) != value,
              [&] { client_.SetSessionRuleInteger(s, rule, value); });
    };

    // A field at its maximum means "not allowed", stored as the session's threshold. A field the user left
    // alone keeps the rule it showed (which may lie beyond the field's range) unless that is already the
    // threshold or beyond.
    const double infinity = SessionInfinity(s);
    for (const TCostField& cost : costs_) {
        // Text that is still being edited is turned into a value first, so that pressing Apply
        // counts it.
        cost.Field->interpretText();
        double value = 0.0;
        if (cost.Field->IsTouched()) {
            value =
                cost.Field->value() >= cost.Field->maximum() ? infinity : cost.Field->value() / cost.Scale;
        } else {
            // An untouched rule of 0.25 stays 0.25 although the field has only one decimal. A rule
            // stored as "+Inf" was loaded as infinity and is written as the session's threshold.
            value = cost.Loaded >= infinity ? infinity : cost.Loaded;
        }
        writeDouble(cost.Rule, value);
    }

    // Looking at one button is enough, because the other of the pair is its opposite.
    if (Touched(buildingDice1_)) {
        const uint8_t dice = buildingDice1_->isChecked() ? 1 : 2;
        write(client_.GetBuildingStageDiceCount(s) != dice,
              [&] { client_.SetBuildingStageDiceCount(s, dice); });
    }
    for (const TRuleField<QCheckBox>& flag : flags_) {
        const bool value =
            flag.Field->isChecked() == (flag.Shown != 0) ? flag.Loaded != 0 : flag.Field->isChecked();
        write(client_.GetSessionRuleBoolean(s, flag.Rule) != value,
              [&] { client_.SetSessionRuleBoolean(s, flag.Rule, value); });
    }
    for (const TRuleField<QSpinBox>& field : integers_) {
        field.Field->interpretText();
        // If the field still shows what it showed at load, the loaded rule is kept. For
        // townsLeft_, Shown may be -1, which no field value equals: with 30 towns and a rule of 40
        // the field shows 29, and 29 is written.
        writeInteger(field.Rule, field.Field->value() == field.Shown ? field.Loaded : field.Field->value());
    }
    // The field rounds to one decimal and stops at its maximum; pressing OK alone must not change a rule.
    for (const TFloatField& field : floats_) {
        field.Field->interpretText();
        const double value = field.Field->value();
        writeDouble(field.Rule, value == field.Shown ? field.Loaded : value);
    }
    // The dialog has a single field for ferry loading, and the cost of unloading follows it. This
    // has to come after the loop above, which may just have set the loading cost.
    writeDouble("FerryUnloadOperatingCost", client_.GetSessionRuleDouble(s, "FerryLoadOperatingCost"));

    if (Touched(operatingDice1_)) {
        const uint8_t dice = operatingDice1_->isChecked() ? 1 : 2;
        write(client_.GetOperatingStageDiceCount(s) != dice,
              [&] { client_.SetOperatingStageDiceCount(s, dice); });
    }
    for (size_t place = 0; place < raceBonuses_.size(); ++place) {
        raceBonuses_[place]->interpretText();
        const auto bonus = static_cast<uint32_t>(raceBonuses_[place]->value());
        const auto index = static_cast<int32_t>(place);
        write(Touched(raceBonuses_[place]) && client_.GetRaceBonus(s, index) != bonus,
              [&] { client_.SetRaceBonus(s, index, bonus); });
    }
    // Has to happen before Touched is asked, because Touched reads the field's value and not its
    // text.
    endRaces_->interpretText();
    // The box and the number make up one rule, so a change to either writes it. Unchecking the box
    // with 10 in the field stores 0, which loads as unchecked again.
    if (Touched(endRacesCheck_) || Touched(endRaces_)) {
        const int32_t races = endRacesCheck_->isChecked() ? endRaces_->value() : 0;
        write(client_.GetEndOperatingStageRaces(s) != races,
              [&] { client_.SetEndOperatingStageRaces(s, races); });
    }
    endBalance_->interpretText();
    if (Touched(endBalanceCheck_) || Touched(endBalance_)) {
        const uint32_t credit =
            endBalanceCheck_->isChecked() ? static_cast<uint32_t>(endBalance_->value()) : 0;
        write(client_.GetEndOperatingStageCredit(s, playerCount) != credit,
              [&] { client_.SetEndOperatingStageCredit(s, playerCount, credit); });
    }

    initialCredit_->interpretText();
    writeDouble("InitialCredit", Touched(initialCredit_) ? initialCredit_->value() : loadedInitialCredit_);

    // More players than the session has switches the rule off.
    int32_t leapfrogPlayers = loadedLeapfrogPlayers_;
    // Switching on lowers the number to what the session can meet: a rule of 3 with 2 players
    // becomes 2. Switching off raises it just out of reach: a rule of 3 with 4 players becomes 5,
    // while a rule of 8 stays 8.
    if (Touched(leapfrogEnabled_))
        leapfrogPlayers = leapfrogEnabled_->isChecked() ? std::min(playerCount, std::max(leapfrogPlayers, 1))
                                                        : std::max(leapfrogPlayers, playerCount + 1);
    writeInteger("LeapfrogPlayers", leapfrogPlayers);

    // Runs before the comparison below, so that changed start town rules are found and sent with
    // the others.
    SetHomeTowns();
    std::vector<std::string> changed;
    // Looks at the resulting rules instead of noting each call, because setters such as those for
    // the dice or the race bonus do not reveal here which rule names they change.
    for (const std::string& name : client_.GetSessionRuleNames(s).TakeRest()) {
        const auto found = before.find(name);
        if (found == before.end() || found->second != client_.GetSessionRuleString(s, name))
            changed.push_back(name);
    }
    // With no difference found, nothing is sent.
    if (!changed.empty()) client_.SetSessionRules(s, changed);
    return true;
}

} // namespace tolvane
