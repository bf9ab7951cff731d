#pragma once
// The small frame of one player of a game session: colour, name, control toggle, renaming and deletion.

#include "base/Ids.h"

#include <QFrame>
#include <QString>

#include <cstdint>
#include <string>

class QAction;
class QLineEdit;
class QTimer;
class QToolButton;

namespace tolvane {

class TColorButton;
class TTolvaneClient;

// Keeps no game state beyond the player's id and name: every change goes to the server through the
// client. The name button's caption and down state come from the main window's action for the player.
class TFramePlayerName : public QFrame {
    Q_OBJECT
public:
    explicit TFramePlayerName(TTolvaneClient& client, QWidget* parent = nullptr);

    void SetPlayerName(const std::string& name);
    // Shown only; sends nothing.
    void SetPlayerColor(uint32_t color);
    // Whether this client may change the player: colour button and delete button, renaming.
    void SetEditable(bool value);
    // Whether the name button toggles control; off ends a renaming without sending the name.
    void SetControlled(bool value);
    // The action whose caption and checked state the name button shows.
    void SetNameAction(QAction* action);

    void FDeleteButtonClick();
    void FPlayerNameButtonDblClick();
    void Edit1EditingDone();
    void Edit1Exit();
    void FPlayerColorColorChanged();

    TPlayerID PlayerID = 0;
    std::string PlayerName;

    TColorButton* FPlayerColor = nullptr;
    QFrame* FPlayerColorFixed = nullptr;
    QToolButton* FPlayerNameButton = nullptr;
    QLineEdit* Edit1 = nullptr;
    QToolButton* FDeleteButton = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Ends a renaming in progress without sending anything.
    void CancelRenaming();
    void SetFixedColor(uint32_t color);

    struct TPlayerOfSession {
        TSessionID Session = 0;
        TPlayerID Player = 0;
    };

    TTolvaneClient& client_;
    QString nameHint_; // the name button's own hint, kept over the bound action's
    bool editable_ = true;
    bool renaming_ = false;
    TPlayerOfSession renamed_; // whose name the edit box holds
    TPlayerOfSession choice_;  // whose colour the colour button is choosing
    QTimer* clickTimer_ = nullptr;
    bool secondClick_ = false; // the release after a double click is no click of its own
};

} // namespace tolvane
