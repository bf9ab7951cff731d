/*
 * Edits one player through a small form whose public fields carry the values in and out. A show
 * started by the program runs FormShow, which loads the controls, so the fields must be set before
 * that. OK runs ButtonOKClick, which stores the controls and then accepts, while Cancel goes
 * straight to reject.
 */
#include "client/ui/ModifyPlayerDialog.h"

#include "client/ui/ColorButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvane {

namespace {

// Pixels for the whole dialog, layout margins included.
constexpr int kMinimumWidth = 300;

} // namespace

TFormModifyPlayer::TFormModifyPlayer(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Modify player");
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* text = new QLabel(
        "Enter a name for the player. You may change the player's color by clicking the color button.");
    text->setObjectName("Label1");
    text->setWordWrap(true);
    layout->addWidget(text);
    // The fixed-size layout sets the dialog to the layout's own hint, over any minimum width of the dialog,
    // so the wrapped text holds the width. The window manager draws the title beside the icon and up to
    // three buttons about as wide as the bar is high, often in a bold font.
    QFont barFont = QApplication::font("QMdiSubWindowTitleBar");
    barFont.setBold(true);
    const int barHeight = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const int titleWidth = QFontMetrics(barFont).horizontalAdvance(windowTitle()) + 4 * barHeight;
    const QMargins margins = layout->contentsMargins();
    // The margins come off because the layout adds them again around the label: with margins of 9,
    // a label of 282 gives a dialog of 300.
    text->setMinimumWidth(std::max(kMinimumWidth, titleWidth) - margins.left() - margins.right());

    auto* row = new QHBoxLayout;
    color_ = new TColorButton;
    color_->setObjectName("ColorButton1");
    name_ = new QLineEdit;
    name_->setObjectName("Edit1");
    name_->setPlaceholderText("Enter the player's name.");
    row->addWidget(color_);
    row->addWidget(name_, 1);
    layout->addLayout(row);
    control_ = new QCheckBox("Control player from this client");
    control_->setObjectName("CheckBox1");
    computer_ = new QCheckBox("Computer player");
    computer_->setObjectName("CheckBox2");
    layout->addWidget(control_);
    layout->addWidget(computer_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName("ButtonOK");
    ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("ButtonCancel");
    // The box's accepted signal stays unused: the fields have to be filled before the dialog
    // closes.
    connect(ok, &QPushButton::clicked, this, &TFormModifyPlayer::ButtonOKClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TFormModifyPlayer::showEvent(QShowEvent* event) {
    // The window system sends spontaneous show events too, as when a minimized window is restored;
    // loading the fields then would discard what the user typed.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TFormModifyPlayer::FormShow() {
    color_->SetColor(PlayerColor);
    name_->setText(QString::fromStdString(PlayerName));
    // With the old name selected, typing replaces it.
    name_->selectAll();
    name_->setFocus();
    control_->setChecked(ControlPlayer);
    computer_->setChecked(ComputerPlayer);
}

void TFormModifyPlayer::ButtonOKClick() {
    // Stored before accept(), since the caller may read the fields once the dialog finishes. An
    // empty name is stored as it is.
    PlayerColor = color_->GetColor();
    PlayerName = name_->text().toStdString();
    ControlPlayer = control_->isChecked();
    ComputerPlayer = computer_->isChecked();
    accept();
}

} // namespace tolvane
