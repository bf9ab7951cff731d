/*
 * Collects the settings of a new game and hands them out through getters that read the controls
 * directly. The constructor builds all six player rows once, and the count buttons merely show or
 * hide them. A show started by the program refills the map list and proposes fresh colours. A
 * colour the user picks is marked in the button's Tag, and the buttons without that mark get new
 * proposals around it.
 */
#include "client/ui/NewGameDialog.h"

#include "client/net/TolvaneCache.h"
#include "client/ui/ColorButton.h"
#include "model/RandomColor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane {

namespace {

constexpr int kMinimumWidth = 300;
// The count checked at first; it indexes counts_, so it must lie between kMinPlayers and
// kMaxPlayers.
constexpr int kFirstCount = 3;

} // namespace

TFormNewGame::TFormNewGame(TTolvaneCache& cache, QWidget* parent) : QDialog(parent), cache_(cache) {
    setWindowTitle("New game");
    setMinimumWidth(kMinimumWidth);
    auto* layout = new QVBoxLayout(this);
    // The dialog follows the layout's size hint, so it grows and shrinks as player rows are shown
    // and hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* form = new QFormLayout;
    gameName_ = new QLineEdit;
    gameName_->setObjectName("Edit0");
    gameName_->setPlaceholderText("Enter a name for the game.");
    form->addRow("Name:", gameName_);
    mapName_ = new QComboBox;
    mapName_->setObjectName("ComboBox1");
    form->addRow("Map:", mapName_);
    layout->addLayout(form);
    configure_ = new QCheckBox("Configure the game before starting");
    configure_->setObjectName("CheckBox7");
    layout->addWidget(configure_);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel("Players:"));
    for (int count = kMinPlayers; count <= kMaxPlayers; ++count) {
        auto* radio = new QRadioButton(QString::number(count));
        radio->setObjectName(QString("RadioButton%1").arg(count));
        // Indexed by the count itself, which is why the array has kMaxPlayers + 1 slots; slots 0
        // and 1 stay null.
        counts_[static_cast<size_t>(count)] = radio;
        countRow->addWidget(radio);
        // A change of count toggles two buttons; the one losing its check is ignored.
        connect(radio, &QRadioButton::toggled, this, [this, count](bool checked) {
            if (checked) ShowPlayerRows(count);
        });
    }
    countRow->addStretch();
    layout->addLayout(countRow);

    const char* const hints[kMaxPlayers] = {"First player's name.", "Second player's name.",
                                            "Third player's name.", "Fourth player's name.",
                                            "Fifth player's name.", "Sixth player's name."};
    for (size_t i = 0; i < kMaxPlayers; ++i) {
        // One widget holds the whole row, so hiding it hides the colour, name and control box
        // together.
        auto* row = new QWidget;
        row->setObjectName(QString("Panel%1").arg(i + 1));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        colors_[i] = new TColorButton;
        colors_[i]->setObjectName(QString("ColorButton%1").arg(i + 1));
        names_[i] = new QLineEdit;
        names_[i]->setObjectName(QString("Edit%1").arg(i + 1));
        names_[i]->setPlaceholderText(hints[i]);
        controls_[i] = new QCheckBox("Control player from this client");
        controls_[i]->setObjectName(QString("CheckBox%1").arg(i + 1));
        controls_[i]->setChecked(true);
        rowLayout->addWidget(colors_[i]);
        rowLayout->addWidget(names_[i], 1);
        rowLayout->addWidget(controls_[i]);
        layout->addWidget(row);
        rows_[i] = row;
        TColorButton* button = colors_[i];
        connect(button, &TColorButton::ColorChosen, this,
                [this, button] { ColorButtonColorChanged(button); });
    }
    // Has to follow the loop above: the check emits toggled, and ShowPlayerRows then uses all six
    // entries of rows_.
    counts_[kFirstCount]->setChecked(true);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ButtonOK");
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("ButtonCancel");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TFormNewGame::showEvent(QShowEvent* event) {
    // A spontaneous show, such as a restore from the minimized state, must not replace the chosen
    // map and colours.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

// Resets the map and the colours; names, player count and check boxes keep what an earlier showing
// left in them.
void TFormNewGame::FormShow() {
    mapName_->clear();
    for (const std::string& name : cache_.GetMapNames())
        mapName_->addItem(QString::fromStdString(name));
    // A game needs a map, and a server often has only one: the first is proposed.
    mapName_->setCurrentIndex(mapName_->count() > 0 ? 0 : -1);
    TRandomColor proposals(kMaxPlayers);
    for (size_t i = 0; i < kMaxPlayers; ++i) {
        colors_[i]->SetColor(proposals.GetColor(static_cast<uint16_t>(i)));
        // Tag 0 marks a proposal that may be replaced, Tag 1 a colour the user chose.
        colors_[i]->Tag = 0;
    }
    gameName_->setFocus();
}

void TFormNewGame::ShowPlayerRows(int count) {
    // A count below kMinPlayers still shows two rows.
    for (int i = 0; i < kMaxPlayers; ++i)
        rows_[static_cast<size_t>(i)]->setVisible(i < std::max(count, kMinPlayers));
}

// The chosen colours fill the first entries of the list, and the entries after them go to the
// other buttons. With the first and third colours chosen, these take entries 0 and 1, and buttons
// two, four, five and six get entries 2 to 5.
void TFormNewGame::ColorButtonColorChanged(TColorButton* sender) {
    sender->Tag = 1;
    TRandomColor taken(0);
    for (TColorButton* button : colors_)
        if (button->Tag != 0) {
            const uint16_t count = taken.GetCount();
            taken.SetCount(static_cast<uint16_t>(count + 1));
            taken.SetColor(count, button->GetColor());
        }
    // Read before the list is extended to six: this is the index of the first entry that is not a
    // chosen colour.
    uint16_t next = taken.GetCount();
    taken.SetCount(kMaxPlayers);
    // Proposals are set as code, which the buttons do not report as the user's choice.
    for (TColorButton* button : colors_)
        if (button->Tag != 1) button->SetColor(taken.GetColor(next++));
}

// Null for an index outside 0 to 5, so callers have to check the result.
TColorButton* TFormNewGame::ColorButton(int index) const {
    if (index < 0 || index >= kMaxPlayers) return nullptr;
    return colors_[static_cast<size_t>(index)];
}

std::string TFormNewGame::GetGameName() const {
    return gameName_->text().toStdString();
}

// Empty when the server offered no map, as nothing is selected then.
std::string TFormNewGame::GetMapName() const {
    return mapName_->currentText().toStdString();
}

bool TFormNewGame::GetConfigureGame() const {
    return configure_->isChecked();
}

int TFormNewGame::GetPlayerCount() const {
    for (int count = kMinPlayers; count <= kMaxPlayers; ++count)
        if (counts_[static_cast<size_t>(count)]->isChecked()) return count;
    return 0;
}

// Rows hidden by a smaller count still answer with their text, so GetPlayerCount decides which
// answers matter. The same holds for the colour and control getters below.
std::string TFormNewGame::GetPlayerName(int index) const {
    if (index < 0 || index >= kMaxPlayers) return {};
    return names_[static_cast<size_t>(index)]->text().toStdString();
}

uint32_t TFormNewGame::GetPlayerColor(int index) const {
    if (index < 0 || index >= kMaxPlayers) return 0;
    return colors_[static_cast<size_t>(index)]->GetColor();
}

bool TFormNewGame::GetControlPlayer(int index) const {
    if (index < 0 || index >= kMaxPlayers) return false;
    return controls_[static_cast<size_t>(index)]->isChecked();
}

} // namespace tolvane
