#include "client/ui/PlayerNameFrame.h"

#include "client/net/TolvaneClient.h"
#include "client/ui/ColorButton.h"
#include "client/ui/ElidedText.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

namespace tolvane {

namespace {

constexpr int kSwatchSize = 16;
const char* const kNameHint = "Click to toggle control of this player. Double-click to change player's name.";

} // namespace

TFramePlayerName::TFramePlayerName(TTolvaneClient& client, QWidget* parent)
    : QFrame(parent), client_(client) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    // As wide as its content, or narrower where the panel is: a long name is clipped.
    layout->setSizeConstraint(QLayout::SetMaximumSize);

    FPlayerColor = new TColorButton(this);
    FPlayerColor->setObjectName("FPlayerColor");
    FPlayerColor->setAutoRaise(true);
    FPlayerColor->setToolTip("Click to change player's color.");
    connect(FPlayerColor, &TColorButton::ColorChosen, this, &TFramePlayerName::FPlayerColorColorChanged);
    // The choice may wait in a dialog while refreshes give the frame another player.
    connect(FPlayerColor, &QAbstractButton::pressed, this, [this] {
        choice_ = {client_.GetActiveSessionID(), PlayerID};
    });

    FPlayerColorFixed = new QFrame(this);
    FPlayerColorFixed->setObjectName("FPlayerColorFixed");
    FPlayerColorFixed->setFixedSize(kSwatchSize, kSwatchSize);
    FPlayerColorFixed->setFrameShape(QFrame::Box);
    FPlayerColorFixed->setAutoFillBackground(true);
    FPlayerColorFixed->setToolTip(
        "This player cannot be modified because it is connected to a different client.");
    FPlayerColorFixed->hide();
    SetFixedColor(FPlayerColor->GetColor());

    FPlayerNameButton = new TElidedToolButton(this);
    FPlayerNameButton->setObjectName("FPlayerNameButton");
    FPlayerNameButton->setAutoRaise(true);
    FPlayerNameButton->setCheckable(true);
    FPlayerNameButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QFont font = FPlayerNameButton->font();
    font.setBold(true);
    font.setUnderline(true);
    FPlayerNameButton->setFont(font);
    nameHint_ = kNameHint;
    FPlayerNameButton->setToolTip(nameHint_);
    FPlayerNameButton->installEventFilter(this);
    FPlayerNameButton->setMinimumWidth(1);
    clickTimer_ = new QTimer(this);
    clickTimer_->setSingleShot(true);
    clickTimer_->setInterval(QApplication::doubleClickInterval());
    connect(clickTimer_, &QTimer::timeout, FPlayerNameButton, &QToolButton::click);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->hide();
    connect(Edit1, &QLineEdit::editingFinished, this, &TFramePlayerName::Edit1EditingDone);

    FDeleteButton = new QToolButton(this);
    FDeleteButton->setObjectName("FDeleteButton");
    FDeleteButton->setAutoRaise(true);
    FDeleteButton->setIcon(style()->standardIcon(QStyle::SP_DialogDiscardButton));
    FDeleteButton->setToolTip("Delete this player.");
    connect(FDeleteButton, &QToolButton::clicked, this, &TFramePlayerName::FDeleteButtonClick);

    // The hidden one of the two swatches takes no room, so the name always follows the visible one.
    layout->addWidget(FPlayerColor);
    layout->addWidget(FPlayerColorFixed);
    layout->addWidget(FPlayerNameButton);
    layout->addWidget(Edit1);
    layout->addWidget(FDeleteButton);
}

void TFramePlayerName::SetPlayerName(const std::string& name) {
    PlayerName = name;
}

void TFramePlayerName::SetPlayerColor(uint32_t color) {
    if (color == FPlayerColor->GetColor()) return;
    FPlayerColor->SetColor(color);
    SetFixedColor(color);
}

void TFramePlayerName::SetFixedColor(uint32_t color) {
    QPalette palette = FPlayerColorFixed->palette();
    palette.setColor(QPalette::Window, TColorButton::ToQColor(color));
    FPlayerColorFixed->setPalette(palette);
}

void TFramePlayerName::SetEditable(bool value) {
    editable_ = value;
    FPlayerColor->setVisible(value);
    FPlayerColorFixed->setVisible(!value);
    FDeleteButton->setVisible(value);
    if (!value) CancelRenaming();
}

void TFramePlayerName::SetControlled(bool value) {
    FPlayerNameButton->setEnabled(value);
    nameHint_ = value ? kNameHint : "";
    FPlayerNameButton->setToolTip(nameHint_);
    QFont font = FPlayerNameButton->font();
    font.setUnderline(value);
    FPlayerNameButton->setFont(font);
    if (!value) CancelRenaming();
}

void TFramePlayerName::SetNameAction(QAction* action) {
    FPlayerNameButton->setDefaultAction(action);
}

void TFramePlayerName::CancelRenaming() {
    renaming_ = false;
    Edit1->hide();
    FPlayerNameButton->show();
}

bool TFramePlayerName::eventFilter(QObject* watched, QEvent* event) {
    // A click on the name toggles control and a double click renames. While the player can be renamed, the
    // click waits out the double-click time: the first half of a double click would otherwise take the
    // player or give it up.
    if (watched == FPlayerNameButton && editable_ &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::MouseButtonDblClick) &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (event->type() == QEvent::MouseButtonDblClick) {
            clickTimer_->stop();
            secondClick_ = true;
            FPlayerNameButtonDblClick();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (!secondClick_ && FPlayerNameButton->rect().contains(mouse->position().toPoint()))
                clickTimer_->start();
            secondClick_ = false;
        }
        return true;
    }
    // The bound action hands the button its caption, the player's name, as the hint whenever it changes;
    // a tooltip would read a name that looks like markup as markup.
    if (watched == FPlayerNameButton && event->type() == QEvent::ToolTipChange &&
        FPlayerNameButton->toolTip() != nameHint_)
        FPlayerNameButton->setToolTip(nameHint_);
    return QFrame::eventFilter(watched, event);
}

void TFramePlayerName::FDeleteButtonClick() {
    client_.RemovePlayer(PlayerID);
}

void TFramePlayerName::FPlayerNameButtonDblClick() {
    if (!editable_) return;
    FPlayerNameButton->hide();
    FDeleteButton->hide();
    Edit1->setText(QString::fromStdString(PlayerName));
    renaming_ = true;
    renamed_ = {client_.GetActiveSessionID(), PlayerID};
    Edit1->show();
    Edit1->setFocus();
    Edit1->selectAll();
}

// Return and leaving the box both finish the edit; only the first of them sends.
void TFramePlayerName::Edit1EditingDone() {
    if (!renaming_) return;
    renaming_ = false;
    // The player whose name was put into the box, whatever refreshes did to the frame meanwhile.
    client_.SetPlayerName(renamed_.Session, renamed_.Player, Edit1->text().toStdString());
    Edit1Exit();
}

void TFramePlayerName::Edit1Exit() {
    renaming_ = false;
    Edit1->hide();
    FPlayerNameButton->show();
    FDeleteButton->setVisible(editable_);
}

void TFramePlayerName::FPlayerColorColorChanged() {
    client_.SetPlayerColor1(choice_.Session, choice_.Player, FPlayerColor->GetColor());
    SetFixedColor(FPlayerColor->GetColor());
}

} // namespace tolvane
