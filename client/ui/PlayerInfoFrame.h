#pragma once
// One player of the running game in the play panel: name and colour, credit and track length on
// seven-segment counters, the dice, the buttons of the actions the player may take now and a help text.

#include "base/Ids.h"
#include "client/ui/ElidedText.h"

#include <QFrame>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QLabel;
class QToolButton;

namespace tolvane {

class TTolvaneClient;

// The main window's action of a name; nullptr when there is none.
using TActionLookup = std::function<QAction*(const std::string& name)>;

class TPlayerInfoFrame : public QFrame {
    Q_OBJECT
public:
    // The pips of a die, in this order.
    enum TPip : int { pipCenter, pipTL, pipTR, pipL, pipR, pipBL, pipBR, pipCount };

    TPlayerInfoFrame(TTolvaneClient& client, TActionLookup actions, QWidget* parent = nullptr);
    ~TPlayerInfoFrame() override;

    // Fills the frame from the client's cache.
    void Update(TPlayerID playerID);
    void SetTrackLength(int32_t length);
    // A non-zero allowance replaces the track length, padded with "_" to the background digits' width.
    void SetBuildingAllowance(int32_t allowance);
    // A non-zero distance replaces the track length as a negative number, padded with blanks.
    void SetRemainingDistance(int32_t distance);
    void SetActive(bool value);
    void SetDie1(int value);
    void SetDie2(int value);
    std::string GetHelpCaption();
    std::string GetHelpText();
    // Binds the connect button to the main window's action for the player's position.
    void SetConnectedAction(QAction* action);

    void PlayerNameLabelDblClick();
    // Acts for this frame's player: it becomes the controlled player, then the action runs.
    void ActionExecuteForCurrentPlayer(QAction* action);
    void ShowHelpText();
    void HideHelpText();

    TPlayerID PlayerID = 0;
    bool QuickHelp = true;

    QWidget* Panel1 = nullptr;
    QWidget* Panel4 = nullptr;
    TElidedToolButton* PlayerConnected = nullptr;
    TElidedLabel* PlayerNameLabel = nullptr;
    QLabel* CreditImage = nullptr;
    QLabel* CreditLabel = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* TrackLengthImage = nullptr;
    QLabel* TrackLengthLabel = nullptr;
    QLabel* Label2 = nullptr;
    QWidget* PanelHelp = nullptr;
    QLabel* LabelHelpCaption = nullptr;
    QLabel* LabelHelp = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Die1Shape = nullptr;
    QWidget* Die2Shape = nullptr;
    std::array<QWidget*, pipCount> Die1Pips{};
    std::array<QWidget*, pipCount> Die2Pips{};
    QToolButton* RollDiceButton = nullptr;
    QToolButton* FinishTurn = nullptr;
    QToolButton* DrawTerminals = nullptr;
    QToolButton* ConfirmItinerary = nullptr;
    // Why the plan is not offered for confirmation: the server would refuse it.
    QLabel* ItineraryRefusal = nullptr;
    QLabel* AIIndicator = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* ActionButton(const char* name, const char* actionName);
    static void SetDie(QWidget* shape, const std::array<QWidget*, pipCount>& pips, int value);

    TTolvaneClient& client_;
    TActionLookup actions_;
    QString connectedHint_; // the connect button's own hint, kept over the bound action's
};

} // namespace tolvane
