#pragma once
// The dialog that edits one player: name, colour, control from this client and computer play.

#include <QDialog>

#include <cstdint>
#include <string>

class QCheckBox;
class QLineEdit;

namespace tolvane {

class TColorButton;

// The caller sets the four fields, shows the dialog and reads them back after OK; Cancel leaves them.
class TFormModifyPlayer : public QDialog {
    Q_OBJECT
public:
    explicit TFormModifyPlayer(QWidget* parent = nullptr);

    std::string PlayerName;
    uint32_t PlayerColor = 0;
    bool ControlPlayer = false;
    bool ComputerPlayer = false;

    // Puts the fields into the controls.
    void FormShow();
    // Takes the controls into the fields and closes with OK.
    void ButtonOKClick();

    TColorButton* ColorButton() const { return color_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TColorButton* color_ = nullptr;
    QLineEdit* name_ = nullptr;
    QCheckBox* control_ = nullptr;
    QCheckBox* computer_ = nullptr;
};

} // namespace tolvane
