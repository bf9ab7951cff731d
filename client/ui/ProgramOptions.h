#pragma once
// The dialog that edits the client's per-user settings: data directory, login, automatic game actions,
// quick help and the map display options.

#include "settings/AppSettings.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace tolvane {

class TProgramOptions : public QDialog {
    Q_OBJECT
public:
    explicit TProgramOptions(QWidget* parent = nullptr);
    ~TProgramOptions() override;

    // Shows the dialog modally; it frees itself when closed. The result is Accepted after OK.
    static int Execute(QWidget* parent);

    QTabWidget* PageControl = nullptr;
    QWidget* TabGeneral = nullptr;
    QWidget* TabMap = nullptr;
    QLineEdit* EditDataDirectory = nullptr;
    QToolButton* EditDataDirectoryButton = nullptr;
    QLineEdit* EditLoginEmail = nullptr;
    QCheckBox* CheckBoxAutoRollDice = nullptr;
    QCheckBox* CheckBoxAutoMoveTrain = nullptr;
    QCheckBox* CheckBoxAutoDrawTerminals = nullptr;
    QCheckBox* CheckBoxAutoChooseItinerary = nullptr;
    QCheckBox* CheckBoxAutoFinishTurn = nullptr;
    QCheckBox* CheckBoxQuickHelp = nullptr;
    QRadioButton* RadioMapDisplay[3] = {};
    QSlider* TrackBarDimMapExterior = nullptr;
    QCheckBox* CheckBoxShowCoordinates = nullptr;
    QSpinBox* EditShowCoordinates = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonApply = nullptr;

    // Asks for a directory, starting in the given one; "" when the user cancels. A directory dialog of
    // this window unless set.
    std::function<std::string(const std::string& start)> ChooseDirectory;

    void ButtonApplyClick();
    void ButtonOKClick();
    void EditDataDirectoryButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void LoadSettings();

    std::unique_ptr<TAppSettings> FSettings;
};

} // namespace tolvane
