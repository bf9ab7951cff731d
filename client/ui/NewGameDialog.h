#pragma once
// The dialog that collects what a new game session needs: name, map, players with colours and control.

#include <QDialog>

#include <array>
#include <cstdint>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace tolvane {

class TColorButton;
class TTolvaneCache;

class TFormNewGame : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxPlayers = 6;
    static constexpr int kMinPlayers = 2;

    explicit TFormNewGame(TTolvaneCache& cache, QWidget* parent = nullptr);

    // The main window reads these after OK; an index outside 0..5 gives an empty answer.
    std::string GetGameName() const;
    std::string GetMapName() const;
    bool GetConfigureGame() const;
    int GetPlayerCount() const; // 0 when no count is checked
    std::string GetPlayerName(int index) const;
    uint32_t GetPlayerColor(int index) const;
    bool GetControlPlayer(int index) const;

    // Fills the map list and proposes six colours far apart.
    void FormShow();
    // Shows the rows of the first `count` players and hides the others.
    void ShowPlayerRows(int count);
    // The user chose the sender's colour: it stays, and the colours not chosen are proposed anew.
    void ColorButtonColorChanged(TColorButton* sender);

    TColorButton* ColorButton(int index) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TTolvaneCache& cache_;
    QLineEdit* gameName_ = nullptr;
    QComboBox* mapName_ = nullptr;
    QCheckBox* configure_ = nullptr;
    std::array<QRadioButton*, kMaxPlayers + 1> counts_{};
    std::array<QWidget*, kMaxPlayers> rows_{};
    std::array<TColorButton*, kMaxPlayers> colors_{};
    std::array<QLineEdit*, kMaxPlayers> names_{};
    std::array<QCheckBox*, kMaxPlayers> controls_{};
};

} // namespace tolvane
