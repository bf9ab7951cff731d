/*
 * Builds and runs the modal dialog for the user's settings. The constructor lays out two tabs of
 * controls and connects the buttons but reads no settings; the first showEvent opens TAppSettings,
 * and LoadSettings fills the controls from it. Editing writes nothing: ButtonApplyClick stores the
 * controls under the same keys that LoadSettings reads, and OK does the same before it closes the
 * dialog. A new option therefore needs a control, a read in LoadSettings and a write in
 * ButtonApplyClick that agree on the key.
 */
#include "client/ui/ProgramOptions.h"

#include "client/ui/SidePanel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdlib>

namespace tolvane {

namespace {

// A bold heading with a line after it.
QWidget* Divider(const QString& text, QWidget* parent) {
    auto* divider = new QWidget(parent);
    auto* layout = new QHBoxLayout(divider);
    layout->setContentsMargins(0, 6, 0, 0);
    auto* label = new QLabel(text, divider);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    auto* line = new QFrame(divider);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(label);
    // Only the line has a stretch factor, so it takes the width the heading leaves over.
    layout->addWidget(line, 1);
    return divider;
}

QLabel* Explanation(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Without wrapping, a long text would stay on one line and force the dialog to that width.
    label->setWordWrap(true);
    return label;
}

// Used while the key is not stored yet. The sign of ShowCoordinates tells on from off, so a
// default of 4 means switched on, with 4 in the spin box.
constexpr int kDefaultShowCoordinates = 4;
// An index into RadioMapDisplay, so it has to stay within 0 to 2. LoadSettings also falls back on
// it when the stored number lies outside that range.
constexpr int kDefaultRotateMap = 1;
constexpr int kDefaultExteriorIntensity = 75;

} // namespace

TProgramOptions::TProgramOptions(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    PageControl = new QTabWidget(this);
    // The page gets no parent here because addTab hands it to the tab widget, which then owns it
    // and the controls on it.
    TabGeneral = new QWidget;
    TabGeneral->setObjectName("TabGeneral");
    auto* general = new QVBoxLayout(TabGeneral);
    general->addWidget(Divider("Data directory", TabGeneral));
    general->addWidget(Explanation(
        "The data directory is the directory where map and game databases are located. It is used only for "
        "local connections. A directory without a map database gets the game's default maps the first "
        "time you connect locally.",
        TabGeneral));
    auto* directoryRow = new QHBoxLayout;
    EditDataDirectory = new QLineEdit(TabGeneral);
    EditDataDirectory->setReadOnly(true); // changed only through the button
    EditDataDirectoryButton = new QToolButton(TabGeneral);
    EditDataDirectoryButton->setText("...");
    directoryRow->addWidget(EditDataDirectory, 1);
    directoryRow->addWidget(EditDataDirectoryButton);
    general->addLayout(directoryRow);
    general->addWidget(Divider("Remote login", TabGeneral));
    general->addWidget(Explanation("Please provide a login name for connecting to remote servers. The name "
                                   "is sent to the remote server upon first connection: its operator tells "
                                   "the clients waiting for approval apart by it.",
                                   TabGeneral));
    EditLoginEmail = new QLineEdit(TabGeneral);
    general->addWidget(EditLoginEmail);
    general->addWidget(Divider("Auto options", TabGeneral));
    CheckBoxAutoRollDice = new QCheckBox("Automatically roll dice", TabGeneral);
    CheckBoxAutoMoveTrain = new QCheckBox("Automatically move train along itinerary", TabGeneral);
    CheckBoxAutoDrawTerminals = new QCheckBox("Automatically draw terminals for next transport", TabGeneral);
    CheckBoxAutoChooseItinerary = new QCheckBox("Automatically suggest itinerary", TabGeneral);
    CheckBoxAutoFinishTurn =
        new QCheckBox("Automatically finish turn if no further action possible", TabGeneral);
    for (QCheckBox* box : {CheckBoxAutoRollDice, CheckBoxAutoMoveTrain, CheckBoxAutoDrawTerminals,
                           CheckBoxAutoChooseItinerary, CheckBoxAutoFinishTurn})
        general->addWidget(box);
    // Both boxes are hidden but still loaded and written back, so pressing OK keeps whatever
    // values are stored for them.
    CheckBoxAutoChooseItinerary->hide();
    CheckBoxAutoFinishTurn->hide();
    general->addWidget(Divider("Misc", TabGeneral));
    CheckBoxQuickHelp =
        new QCheckBox("Show quick help when hovering the mouse over the current game action.", TabGeneral);
    general->addWidget(CheckBoxQuickHelp);
    general->addStretch();
    PageControl->addTab(TabGeneral, "General");

    TabMap = new QWidget;
    TabMap->setObjectName("TabMap");
    auto* map = new QVBoxLayout(TabMap);
    auto* rotation = new QGroupBox("Map rotation", TabMap);
    auto* rotationLayout = new QVBoxLayout(rotation);
    const char* choices[] = {"Don't rotate map", "In steps of 90\u00B0 orienting map roughly to north",
                             "Always orient map to north"};
    for (int i = 0; i < 3; ++i) {
        RadioMapDisplay[i] = new QRadioButton(QString::fromUtf8(choices[i]), rotation);
        rotationLayout->addWidget(RadioMapDisplay[i]);
    }
    // The user cannot pick this choice, but a stored 2 still checks it in LoadSettings and is then
    // written back unless another choice is made.
    RadioMapDisplay[2]->setEnabled(false);
    map->addWidget(rotation);
    map->addWidget(Divider("Dim unreachable hexes", TabMap));
    map->addWidget(
        Explanation("Hexes beyond the map's outer border can be dimmed to help focus on the regions "
                    "on which tracks can be built",
                    TabMap));
    TrackBarDimMapExterior = new QSlider(Qt::Horizontal, TabMap);
    TrackBarDimMapExterior->setRange(0, 100);
    TrackBarDimMapExterior->setTickInterval(10);
    TrackBarDimMapExterior->setTickPosition(QSlider::TicksBelow);
    // Puts 0 at the right end and 100 at the left. Only the drawing is mirrored; value() and the
    // stored number keep their meaning.
    TrackBarDimMapExterior->setInvertedAppearance(true);
    map->addWidget(TrackBarDimMapExterior);
    map->addWidget(Divider("Map coordinates", TabMap));
    auto* coordinates = new QHBoxLayout;
    CheckBoxShowCoordinates = new QCheckBox("Show map coordinates at zoom level", TabMap);
    EditShowCoordinates = new QSpinBox(TabMap);
    // The upper bound is repeated in LoadSettings, which cuts the stored number to 10 before it
    // narrows it to int.
    EditShowCoordinates->setRange(0, 10);
    coordinates->addWidget(CheckBoxShowCoordinates);
    coordinates->addWidget(EditShowCoordinates);
    coordinates->addStretch();
    map->addLayout(coordinates);
    map->addStretch();
    PageControl->addTab(TabMap, "Map display");

    ButtonOK = new QPushButton("OK", this);
    ButtonOK->setDefault(true);
    ButtonCancel = new QPushButton("Cancel", this);
    ButtonApply = new QPushButton("Apply", this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ButtonOK);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonApply);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl, 1);
    layout->addLayout(buttons);

    connect(ButtonOK, &QPushButton::clicked, this, &TProgramOptions::ButtonOKClick);
    // Cancel drops the edits made since the last Apply; what Apply has stored already stays
    // stored.
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ButtonApply, &QPushButton::clicked, this, &TProgramOptions::ButtonApplyClick);
    connect(EditDataDirectoryButton, &QToolButton::clicked, this,
            &TProgramOptions::EditDataDirectoryButtonClick);

    // Kept in a replaceable function so that a caller can supply the directory without a file
    // dialog. An empty string means no choice was made, and EditDataDirectoryButtonClick then
    // leaves the field as it is.
    ChooseDirectory = [this](const std::string& start) {
        QFileDialog dialog(this, tr("Data directory"), QString::fromStdString(start));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setSizeGripEnabled(true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::string();
        return dialog.selectedFiles().front().toStdString();
    };
}

TProgramOptions::~TProgramOptions() = default;

// The dialog lives on the heap because WA_DeleteOnClose makes it free itself; exec hands back the
// result, and the pointer must not be used after that.
int TProgramOptions::Execute(QWidget* parent) {
    auto* dialog = new TProgramOptions(parent);
    return dialog->exec();
}

void TProgramOptions::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // FSettings doubles as the mark that the controls have been filled. Later show events, such as
    // the one after the window was minimised, find it set and leave the user's unsaved edits
    // alone.
    if (!FSettings) {
        FSettings = std::make_unique<TAppSettings>();
        LoadSettings();
    }
}

// Needs FSettings to be set. Each read names its own default, so a key that was never stored still
// gives its control a defined state.
void TProgramOptions::LoadSettings() {
    TAppSettings& s = *FSettings;
    EditDataDirectory->setText(QString::fromStdString(s.ReadStringDefault("DataDirectory", "")));
    EditLoginEmail->setText(QString::fromStdString(s.ReadStringDefault("Login", "")));
    CheckBoxQuickHelp->setChecked(s.ReadBoolDefault("QuickHelp", true));
    int32_t rotate = s.ReadIntegerDefault("RotateMap", kDefaultRotateMap);
    // The number indexes a three-element array, so it is checked first: a stored 7 or -1 selects
    // choice 1 instead of reading outside RadioMapDisplay.
    if (rotate < 0 || rotate > 2) rotate = kDefaultRotateMap;
    RadioMapDisplay[rotate]->setChecked(true);
    // One number holds both controls: 4 means checked with 4, and -4 means unchecked while the 4
    // is remembered. The 64-bit type lets llabs take the lowest 32-bit value without overflow.
    const int64_t coordinates = s.ReadIntegerDefault("ShowCoordinates", kDefaultShowCoordinates);
    CheckBoxShowCoordinates->setChecked(coordinates > 0);
    EditShowCoordinates->setValue(static_cast<int>(std::min<int64_t>(std::llabs(coordinates), 10)));
    CheckBoxAutoRollDice->setChecked(s.ReadBoolDefault("AutoRollDice", false));
    CheckBoxAutoDrawTerminals->setChecked(s.ReadBoolDefault("AutoDrawTerminals", false));
    CheckBoxAutoChooseItinerary->setChecked(s.ReadBoolDefault("AutoChooseItinerary", false));
    CheckBoxAutoMoveTrain->setChecked(s.ReadBoolDefault("AutoMoveTrain", false));
    CheckBoxAutoFinishTurn->setChecked(s.ReadBoolDefault("AutoFinishTurn", false));
    TrackBarDimMapExterior->setValue(s.ReadIntegerDefault("MapExteriorIntensity", kDefaultExteriorIntensity));
    RadioMapDisplay[2]->setEnabled(false);
}

void TProgramOptions::ButtonApplyClick() {
    if (!FSettings) FSettings = std::make_unique<TAppSettings>();
    TAppSettings& s = *FSettings;
    s.WriteString("DataDirectory", EditDataDirectory->text().toStdString());
    s.WriteString("Login", EditLoginEmail->text().toStdString());
    s.WriteBool("QuickHelp", CheckBoxQuickHelp->isChecked());
    // The checked button's index becomes the stored number. With no button checked, -1 is stored,
    // which LoadSettings reads as the default.
    int32_t rotate = -1;
    for (int i = 0; i < 3; ++i)
        if (RadioMapDisplay[i]->isChecked()) rotate = i;
    s.WriteInteger("RotateMap", rotate);
    // The inverse of the reading in LoadSettings: an unchecked box with 6 in the spin box is
    // stored as -6, so the zoom level survives being switched off.
    s.WriteInteger("ShowCoordinates",
                   (CheckBoxShowCoordinates->isChecked() ? 1 : -1) * EditShowCoordinates->value());
    s.WriteBool("AutoRollDice", CheckBoxAutoRollDice->isChecked());
    s.WriteBool("AutoDrawTerminals", CheckBoxAutoDrawTerminals->isChecked());
    s.WriteBool("AutoChooseItinerary", CheckBoxAutoChooseItinerary->isChecked());
    s.WriteBool("AutoMoveTrain", CheckBoxAutoMoveTrain->isChecked());
    s.WriteBool("AutoFinishTurn", CheckBoxAutoFinishTurn->isChecked());
    s.WriteInteger("MapExteriorIntensity", TrackBarDimMapExterior->value());
}

void TProgramOptions::ButtonOKClick() {
    // Storing comes first, because done ends exec and the dialog is freed once that returns.
    ButtonApplyClick();
    done(QDialog::Accepted);
}

void TProgramOptions::EditDataDirectoryButtonClick() {
    if (!ChooseDirectory) return;
    const std::string chosen = ChooseDirectory(EditDataDirectory->text().toStdString());
    if (!chosen.empty()) EditDataDirectory->setText(QString::fromStdString(chosen));
}

void TProgramOptions::keyPressEvent(QKeyEvent* event) {
    // Keys that do not switch the tab go on to QDialog, which needs them for Escape and Enter.
    if (!SwitchPagesByControlTab(*PageControl, *event)) QDialog::keyPressEvent(event);
}

} // namespace tolvane
