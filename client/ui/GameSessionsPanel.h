#pragma once
// The side panel that lists the server's game sessions and shows the details and players of the active
// one: open it, rename it, change its map, manage its players.

#include "base/DateTime.h"
#include "base/Ids.h"
#include "client/ui/SidePanel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QPoint;
class QTimer;
class QToolButton;
class QTreeView;

namespace tolvane {

class TFramePlayerName;
class TSessionListModel;
class TTolvaneClient;

// The age column: "%0:d min" below an hour, "%0:d h %1:d min" below a day, else "%0:d d", with a thin
// space before each unit.
std::string SessionAgeText(int64_t minutes);

class TPanelGameSessions : public TSidePanel {
    Q_OBJECT
public:
    // The main window's action of that name (or of that map's name); a null answer or an empty lookup
    // leaves the control unbound.
    using TActionLookup = std::function<QAction*(const std::string& name)>;

    TPanelGameSessions(TTolvaneClient& client, TActionLookup action, TActionLookup mapAction,
                       QWidget* parent = nullptr);
    ~TPanelGameSessions() override;

    // The list sorts the new row into place.
    void AddSession(TSessionID sessionID);
    void RemoveSession(TSessionID sessionID);
    void UpdateView() override;
    void UpdatePlayers();

    TSessionID GetNodeSessionID(const QModelIndex& node) const;
    // The row of the session; an invalid index when it is not listed.
    QModelIndex FindSessionNode(TSessionID sessionID) const;
    // The session ids in the list's order.
    std::vector<TSessionID> ListedSessions() const;

    std::string GameSessionsGetText(TSessionID sessionID, int32_t column) const;
    // 1 running, 2 not running, 5 the active session when this client has opened it.
    int32_t GameSessionsGetImageIndex(TSessionID sessionID) const;
    // The game double-clicked whose free seats are taken once known; 0 for none.
    TSessionID GetSeatSessionID() const { return seatSessionID_; }

    void GameSessionsChange(const QModelIndex& node);
    void GameSessionsNodeDblClick(const QModelIndex& node);
    // Whether a menu opens: only over a session, which then becomes the active one.
    bool GameSessionsContextPopup(const QPoint& position);
    void CountryFlagClick();
    void SessionNameLClick();
    void SessionNameEEditingDone();
    void SessionNameEExit();

    // The clock of the age column (empty: the system clock).
    TClock Clock;
    // Where "unknownflag.svg" is (empty: <program folder>/data/client).
    std::string ResourceFolder;

    QTreeView* GameSessions = nullptr;
    QToolButton* Button1 = nullptr;
    QWidget* SessionInfoPanel = nullptr;
    QLabel* RunningSessionLabel = nullptr;
    QLabel* CountryFlag = nullptr;
    QWidget* SessionName = nullptr;
    QLabel* SessionNameL = nullptr;
    QLineEdit* SessionNameE = nullptr;
    QToolButton* ConnectButton = nullptr;
    QToolButton* StartGameButton = nullptr;
    QWidget* PlayersPanel = nullptr;
    // Over the players of a running game this client opened without a seat of its own.
    QLabel* SeatHint = nullptr;
    QWidget* AddPlayerPanel = nullptr;
    QToolButton* AddPlayerButton = nullptr;
    QMenu* MapSelectionMenu = nullptr;
    QMenu* SessionPopupMenu = nullptr;
    // While the list shows, it asks the server about its games again every kSessionListFollowInterval: the
    // server tells this client of no start or end of a game it has not opened. The age column reads the
    // clock again each time.
    QTimer* FollowTimer = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAction* FindAction(const std::string& name) const;
    void FillMapSelectionMenu();
    // Makes the node current and selected without reporting it as the user's choice.
    void SelectQuietly(const QModelIndex& node);
    // The name column takes half the list's width.
    void FitNameColumn();
    // The seats a double click asked for, once the server has said which are free.
    void TakeFreeSeats();

    TTolvaneClient& client_;
    TActionLookup action_;
    TActionLookup mapAction_;
    TSessionListModel* model_ = nullptr;
    QTimer* changeTimer_ = nullptr;
    std::vector<TFramePlayerName*> frames_;
    bool clicksEnabled_ = true;
    bool selecting_ = false;
    bool renaming_ = false;
    TSessionID renamedSessionID_ = 0;
    TSessionID seatSessionID_ = 0;    // double-clicked: its free seats are taken when known
    TSessionID offeredSessionID_ = 0; // opened without a seat: its free seats are offered to pick
    std::string heldByOthers_;        // the words for this client's seats of it that others hold now
    bool nameColumnSized_ = false;    // by the user: the list's width no longer sets it
    bool fittingNameColumn_ = false;
};

} // namespace tolvane
