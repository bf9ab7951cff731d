#pragma once
// The side panel of a session that is starting or running: its map, the town and terminal frame, one
// frame per player, the buttons that add players and start the game; each refresh also runs the
// automatic actions of the player on turn and asks the server to move a computer player.

#include "base/Ids.h"
#include "client/ui/PlayerInfoFrame.h"
#include "client/ui/SidePanel.h"
#include "model/TLTypes.h"

#include <QKeySequence>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;

namespace tolvane {

class TAppSettings;
class TTolvaneClient;
class TTownInfoFrame;

// What the panel reaches of the main window.
struct TGamePlayLinks {
    TActionLookup Action;
    // The main window's action that sets the active session's map; nullptr for an unknown name.
    std::function<QAction*(const std::string& mapName)> FindMapAction;
};

class TPanelGamePlay : public TSidePanel {
    Q_OBJECT
public:
    static constexpr int kFlagHeight = 20;
    static constexpr int kPlayerFrames = 6;

    TPanelGamePlay(TTolvaneClient& client, TGamePlayLinks links, QWidget* parent = nullptr);
    ~TPanelGamePlay() override;

    void UpdateView() override;
    void UpdateTownInfo();
    void SetPlayerFrameCount(int32_t count);
    void UpdatePlayerFrame(TSessionID sessionID, TPlayerID playerID);
    void RunAutoActions(TSessionID sessionID, TPlayerID playerID);
    std::string TerminalTownNames(const TTerminal& terminal, const std::string& separator);
    void SpecialDestinationHint(const TTerminal& terminal, std::string& text);

    void MapIconClick();
    // False when the map of a running game would be changed: the menu does not open.
    bool PopupMenuMapsPopup();

    // Called when the active session has gone from the cache; the default closes the panel. The main
    // window hides its dock here.
    std::function<void()> CloseRequest;
    // Shows the map menu at a screen position; the default runs it modally.
    std::function<void(QMenu& menu, const QPoint& position)> PopupMenu;

    QScrollArea* ScrollBox = nullptr; // holds all the rest
    QLabel* MapIcon = nullptr;
    QLabel* MapName = nullptr;
    QWidget* StartGamePanel = nullptr;
    QToolButton* AddPlayerButton = nullptr;
    QToolButton* StartGameButton = nullptr;
    TTownInfoFrame* TownInfoFrame1 = nullptr;
    QWidget* NoPlayersConnectedPanel = nullptr;
    QLabel* NoPlayersConnectedText = nullptr;
    std::array<TPlayerInfoFrame*, kPlayerFrames> PlayerInfoFrames{};
    QMenu* PopupMenuMaps = nullptr;

    std::unique_ptr<TAppSettings> FSettings;
    QKeySequence FDefaultActionShortCut;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowTerminal(const TTerminal& terminal, QLabel* number, QLabel* town, const char* randomText);
    void RunUpdate();
    // The scroll box is as wide as its content needs.
    void FitScrollBoxWidth();

    TTolvaneClient& client_;
    TGamePlayLinks links_;
    QWidget* content_ = nullptr; // the scroll box's
    // Kept to give its shortcut back; the main window may be going down with its actions already.
    QPointer<QAction> defaultAction_;
    // A refresh asked for while one runs (an automatic action's notifications) runs after it.
    bool updating_ = false;
    bool updateAgain_ = false;
};

} // namespace tolvane
