#pragma once
// The client's main window: the map view, the side panels docked beside it, the status bar, toasts, the
// communication log, the action list with its menus, and the reactions to the client's notifications.

#include "base/DateTime.h"
#include "base/EventQueue.h"
#include "base/Ids.h"
#include "client/mapview/MapBase.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/MainWindowRules.h"
#include "client/ui/SidePanel.h"

#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QDialog;
class QActionGroup;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTimer;

namespace tolvane {

class TAppSettings;
class TBBCode;
class TMapControl;
class TMapObjects;
class TMapRenderer;
class TMapEditor;
class TTLFonts;
class TPanelConnectToServer;

// Runs the queue's events from the Qt event loop: every post schedules one ProcessEvents. Destroy it
// before the queue.
class TQtEventPump : public QObject {
    Q_OBJECT
public:
    explicit TQtEventPump(TEventQueue& queue, QObject* parent = nullptr);
    ~TQtEventPump() override;

private:
    TEventQueue& queue_;
};

// The panels the window docks; side 1 is the left, side 2 the right.
enum TPanelKind : int32_t { spNone, spGameSessions, spConnectToServer, spChat, spGamePlay };

// Whether the user may drag the panel to the other side; the play panel stays where the game puts it.
constexpr bool IsDockableByDragging(TPanelKind kind) {
    return kind == spGameSessions || kind == spConnectToServer || kind == spChat;
}
// What a side panel's caption carries while the user drags it: the side it comes from.
inline constexpr const char* SidePanelMimeType = "application/x-tolvane-side-panel";

// What the new-game dialog hands back on OK.
struct TNewGameValues {
    std::string GameName;
    std::string MapName;
    bool ConfigureGame = false;
    int32_t PlayerCount = 2;
    std::array<TTolvaneClient::TNewPlayer, 6> Players;
};

// The values of the player dialog, in and out.
struct TPlayerValues {
    uint32_t PlayerColor = 0;
    std::string PlayerName;
    bool ControlPlayer = false;
    bool ComputerPlayer = false;
    bool NewPlayer = false; // the dialog adds a player rather than changing one
};

// Where the windows of other units plug in; an empty hook does nothing (and a dialog counts as
// cancelled).
struct TFormMainHooks {
    std::function<std::optional<TNewGameValues>(QWidget* owner)> NewGameDialog;
    std::function<bool(QWidget* owner, TPlayerValues& values)> PlayerDialog;
    std::function<void(QWidget* owner)> SessionOptionsDialog;
    std::function<void(QWidget* owner)> ProgramOptionsDialog;
    // Makes the game information window (the main window names it "GameInfoWindow" and shows it).
    std::function<QWidget*(QWidget* owner)> CreateGameInfoWindow;
    std::function<void(QWidget* window)> UpdateGameInfoWindow;
    // The stage banner: stage 1 building, 2 operating, 3 finished with the three best players' names.
    std::function<void(QWidget* owner, int32_t stage, const std::array<std::string, 3>& places)> StageDialog;
    // The side panels other than the connect panel.
    std::function<TSidePanel*(TPanelKind kind, QWidget* parent)> CreateSidePanel;
    // The sessions panel gains (true) or loses a session.
    std::function<void(TSidePanel* panel, TSessionID sessionID, bool added)> SessionListChanged;
    // The map editor's destination dialog: numbers and town name in and, on OK (true), out.
    std::function<bool(QWidget* owner, TTileNumbers& numbers, std::string& townName)> TownNumberDialog;
    // The background picture of the map editor; empty when cancelled.
    std::function<std::string(QWidget* owner)> AskOverlayFileName;
};

class TFormMain : public QMainWindow {
    Q_OBJECT
public:
    static constexpr uint32_t EmptyPanelColor = 0xE8D1C5; // $BBGGRR
    static constexpr uint32_t ConnectedColor = 0x00FF00;
    static constexpr uint32_t ConnectingColor = 0x00FFFF;
    static constexpr uint32_t DisconnectedColor = 0x0000FF;
    static constexpr uint32_t ChatToastColor = 0xC0FFC0;
    static constexpr int32_t ActionCount = 234;

    explicit TFormMain(TTolvaneClient& client, QWidget* parent = nullptr);
    ~TFormMain() override;

    TTolvaneClient& Client() const { return client_; }
    // Defaults to the program's own dialogs and panels.
    TFormMainHooks Hooks;
    // Opens a help page (a file path); the default hands it to the desktop.
    std::function<void(const std::string& page)> OpenHelpPage;
    // Message boxes; the defaults show them modally. Tests record them instead.
    std::function<bool(const std::string& caption, const std::string& text)> AskYesNo;
    std::function<void(const std::string& caption, const std::string& text)> ShowError;
    // Reports an exception that escaped an event handler: one report line on standard output and an
    // error box with its message.
    void ExceptionHandler(QObject* sender, const std::exception& exception);
    std::function<std::optional<std::string>(const std::string& caption, const std::string& prompt,
                                             const std::string& text)>
        AskText;
    std::function<std::string()> AskExportFileName;
    // The clock of the session start; empty: the system clock.
    TClock Clock;

    // ---- Actions and menus
    // Raises for a name that no action has.
    QAction* Action(const std::string& name) const;
    const std::vector<QAction*>& ActionList() const { return actionList_; }
    QAction* FindMapAction(const std::string& mapName) const;
    QMenu* MenuGameSessions() const { return menuGameSessions_; }
    QMenu* MenuGameMap() const { return menuGameMap_; }
    QMenu* MenuDebug() const { return menuDebug_; }

    // ---- Side panels, toasts
    TSidePanel* ShowSidePanel(TPanelKind kind, int32_t side);
    void HideSidePanel(int32_t side);
    TSidePanel* GetSidePanel(int32_t side) const;
    TPanelKind GetSidePanelKind(int32_t side) const;
    // The side that shows a panel of the kind, its usual side first; 0 when none does.
    int32_t FindSidePanel(TPanelKind kind) const;
    // Drags the side's panel by its caption; while the drag runs the other side is a drop target (shown
    // empty when it holds no panel). False, and no drag, when the side holds no panel that may move.
    bool StartSidePanelDrag(int32_t side);
    // What a drop on the other side does: the panel moves there and the panel that stood there is closed.
    // False, and nothing changed, when there is nothing to move.
    bool DockSidePanel(int32_t fromSide, int32_t toSide);
    int32_t GetSidePanelWidth(int32_t side) const;
    void UpdateSidePanels();
    void ShowToastMessage(uint8_t kind, const std::string& text);
    void ShowToastMessage(uint8_t kind, const std::string& text, uint32_t color);
    // Another player's chat message on the chat colour, drawn as the chat panel draws it.
    void WithdrawToastMessage(const std::string& text);
    void ShowChatToast(const std::string& sender, const std::string& text);

    // ---- Program body steps
    void LoadKnownServers();
    void SaveKnownServers();
    static std::string HelpPagePath(int32_t context);

    // ---- Handlers of the actions (also run by the panels)
    void ActionFileConnectExecute();
    void ActionFileDisconnectExecute();
    void ActionFileExitExecute();
    void ActionFileExportMapExecute();
    void ActionHelpHelpExecute(QAction* sender);
    void ActionHelpAboutExecute();
    void ActionGameNewExecute();
    void ActionGameRenameExecute();
    void ActionGameAddPlayerExecute();
    void ActionGameModifyPlayerExecute(QAction* sender);
    void ActionGameInfoExecute();
    void ActionGameSessionOptionsExecute();
    void ActionToolsOptionsExecute();
    void ActionGameConnectExecute();
    // Asks first: the game is removed for all its players.
    void ActionGameDeleteExecute();
    void ActionGameDisconnectExecute();
    void ActionGameChangeActivePlayerExecute(QAction* sender);
    void ActionGamePlayerConnectedExecute(QAction* sender);
    void ActionOtherSendDefaultActionExecute();
    void ActionDebugCommunicationLogExecute();
    void ShowGamePlayPanel();
    void HideGamePlayPanel();
    void ShowChatPanel();
    void HideChatPanel();
    void ChangeMap(QAction* sender);
    void ConnectToSession(QAction* sender);
    void UpdateMapsSubMenu();
    void UpdateFindTownMenu(TSessionID sessionID);
    void UpdateSpecialDestinationMenu(TSessionID sessionID);
    void UpdateActions(TSessionID sessionID);
    void UpdatePlayerActions(TSessionID sessionID, TPlayerID playerID);
    void UpdatePlayerMenus(TSessionID sessionID);

    // ---- Reactions to the client's notifications
    void ClientConnecting();
    void ClientSocketConnected();
    void ClientReady();
    void ClientDisconnected();
    void ChatMessageReceived();
    void SessionAdded(TSessionID sessionID);
    void SessionRemoved(TSessionID sessionID);
    void ActiveSessionChanged(TSessionID sessionID);
    void SessionChanged(TSessionID sessionID);
    void SessionConnectionChanged(TSessionID sessionID);
    // Whether the games list is taking a seat in a game other than this one, double-clicked there.
    bool IsTakingASeatElsewhere(TSessionID sessionID) const;
    void SessionRunningChanged(TSessionID sessionID);
    void SessionStartingTimerTimer();
    void GameStageChanged(TSessionID sessionID);
    void PlayerChanged(TSessionID sessionID, TPlayerID playerID);
    void PlayerConnectionChanged(TSessionID sessionID, TPlayerID playerID);
    void ControlledPlayerChanged(TSessionID sessionID, TPlayerID playerID);
    void FinishTurnQuery(TSessionID sessionID, TPlayerID playerID, bool& proceed);
    void MapChanged(TSessionID sessionID);
    void ShowMapView();
    void HideMapView();

    // ---- Communication log
    void LogCommandSent(const std::string& text);
    void LogReplyReceived(const std::string& text);
    bool IsCommunicationLogShown() const;

    // ---- Widgets the tests and the next windows reach
    QLabel* ConnectionStatusLabel() const { return connectionStatusLabel_; }
    uint32_t ConnectionStatusColor() const { return connectionStatusColor_; }
    QLabel* StatusPanel(int32_t index) const { return statusPanels_.at(static_cast<size_t>(index)); }
    QWidget* GamePanel() const { return gamePanel_; }
    uint32_t GamePanelColor() const { return gamePanelColor_; }
    QWidget* WaitForInitializationPanel() const { return waitPanel_; }
    QFrame* ToastMessage() const { return toast_; }
    QLabel* ToastMessageText() const { return toastText_; }
    QWidget* ToastMessageChat() const { return toastChat_; }
    const TBBCode& ToastMessageChatText() const { return *toastChatText_; }
    QTimer* SessionStartingTimer() const { return sessionStartingTimer_; }
    QTimer* HideToastTimer() const { return hideToastTimer_; }
    QPlainTextEdit* CommunicationLog() const { return communicationLog_; }
    QWidget* LogPanel() const { return logPanel_; }
    TMapControl* MapControl() const { return FMapControl; }
    TMapRenderer* MapRenderer() const { return FMapRenderer.get(); }
    TMapObjects* MapObjects() const { return FMapObjects.get(); }
    QLabel* Logo() const { return logo_; }

    TMapEditor* MapEditor() const { return FMapEditor.get(); }
    QTimer* InfrastructureHighlightingTimer() const { return infrastructureHighlightingTimer_; }
    QTimer* RecentTracksTimer() const { return recentTracksTimer_; }
    int32_t RecentTracksTick() const { return recentTracksTick_; }
    // Replaces the map-object layers (all layers are lost).
    void SetMapObjects(std::unique_ptr<TMapObjects> objects);

    // ---- Map interaction
    void MapMouseMove();
    void MapClick(TPoint point);
    void MapBuildTrack(TTileID tileID);
    void AssembleItinerary(TTileID tileID);
    void MoveTrain(TTileID tileID);
    void StartBuilding(TSessionID sessionID, TPlayerID playerID);
    void StopBuilding(TSessionID sessionID, TPlayerID playerID);
    void StartItinerary(TSessionID sessionID, TPlayerID playerID);
    void StopItinerary(TSessionID sessionID, TPlayerID playerID);
    void StartMoveTrain(TSessionID sessionID, TPlayerID playerID);
    void StopMoveTrain(TSessionID sessionID, TPlayerID playerID);
    void TileSelectionChanged(TSessionID sessionID, TPlayerID playerID);
    void PlannedItineraryChanged(TSessionID sessionID, TPlayerID playerID);
    void ItineraryChanged(TSessionID sessionID, TPlayerID playerID);
    void TrainPositionChanged(TSessionID sessionID, TPlayerID playerID);
    void TracksChanged(TSessionID sessionID, TPlayerID playerID);
    void ShowTrain(TSessionID sessionID, TPlayerID playerID);
    void HideTrain(TSessionID sessionID, TPlayerID playerID);
    void ShowTrains(TSessionID sessionID);
    void HideTrains(TSessionID sessionID);
    void ShowItinerary(TSessionID sessionID, TPlayerID playerID);
    void HideItinerary(TSessionID sessionID, TPlayerID playerID);
    void ShowItineraries(TSessionID sessionID);
    void HideItineraries(TSessionID sessionID);
    void ShowTrackLayer(TSessionID sessionID, TPlayerID playerID);
    void HideTrackLayer(TSessionID sessionID, TPlayerID playerID);
    void ShowTracks(TSessionID sessionID);
    void HideTracks(TSessionID sessionID);
    void InfrastructureHighlightingTimerTimer();
    void RecentTracksTimerTimer();
    void ActionViewFindTownExecute(QAction* sender);
    void ActionViewFindTrainPlayerExecute(QAction* sender);
    void ActionViewShowSpecialDestinationExecute(QAction* sender);
    void ActionViewShowAllSpecialDestinationsExecute(QAction* sender);

    // ---- Map editor
    void MapEditorCommand(QAction* action);
    void ActionDebugMapEditorExecute();
    void SetTerrain(TTerrainType terrain);
    void ActionDebugMapEditorAssignTownNumbersExecute();
    void ActionDebugMapEditorClearMapExecute();
    void ActionDebugMapEditorLoadOverlayImageExecute();
    void ActionDebugMapEditorCopySQLExecute();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormHide();
    void FormResize();
    void CreateWidgets();
    // Puts the panel into the side's container and keeps the side's caption, width and actions.
    void PlaceSidePanel(int32_t side, TSidePanel* panel, TPanelKind kind);
    // Lays the sides out again, now, for what a docked panel's refresh shows.
    void LayoutRefreshedPanel(QWidget& panel);
    // The side's stored width, limited to half the window.
    int32_t StoredSidePanelWidth(int32_t side);
    // The window's width, or the width it is about to take: the window system grows a maximised window
    // some time after it is shown, and the side panels are sized before that.
    int32_t LayoutWidth() const;
    bool DividerEvent(int32_t side, QEvent* event);
    void CreateActions();
    void CreateMenus();
    void AssignNotifications();
    QAction* AddAction(const std::string& name, const std::string& category, const std::string& caption,
                       bool enabled = true, bool checkable = false, int tag = 0);
    QMenu* AddSubmenu(QMenu* parent, const std::string& actionName);
    void OnTriggered(const std::string& name, std::function<void()> handler);
    void OnTriggeredSender(const std::string& name, std::function<void(QAction*)> handler);
    // Runs the handler of an action or menu item; an exception it raises goes to ExceptionHandler.
    void RunReported(QObject* sender, const std::function<void()>& handler);
    void ApplyStates(const std::vector<TActionState>& states);
    void SetEnabled(const std::string& name, bool enabled);
    void SetChecked(const std::string& name, bool checked);
    void SetVisible(const std::string& name, bool visible);
    void DisablePlayActions();
    // The change-player entries off and unchecked: nobody of this client plays.
    void DisableChangePlayerEntries();
    void SetConnectionStatus(uint32_t color, const std::string& text);
    // "local game", or the server's host and port.
    std::string ConnectionName() const;
    void SetGamePanelColor(uint32_t color);
    void LayoutSplitter();
    void PlaceToast();
    // Shows the toast as filled, over the map, for its time.
    void ShowToast();
    void RefreshGameInfoWindow();
    void CloseGameInfoWindow();
    void InstallDefaultHooks();
    // Shows the play panel of the joined active session once it can start or runs.
    void OfferGamePlayPanel(TSessionID sessionID);
    void InvalidateMap();
    // Every player's track layer, then the common one and the ferry lines.
    void RebuildTrackLayers(TSessionID sessionID);
    // What a track change of the player shows once the track layers are current.
    void ShowTrackChange(TSessionID sessionID, TPlayerID playerID);
    void CenterOnTile(TTileID tileID);
    // Layer base + the player's position; nothing for a player at no position 0 .. 5.
    void SetPlayerLayerVisible(int32_t base, TSessionID sessionID, TPlayerID playerID, bool visible);
    // Whether the map's blinking is the player's: the controlled player's, or anyone's when none is.
    bool IsBlinkingFor(TPlayerID playerID);
    void UpdateSpecialDestinationLayer();
    void EditorMouseMove();
    void EditorClick(TPoint point);
    void EditorChanged(bool terrain, bool boundaries);
    // The editor's marks and boundaries in place of the exterior shade.
    void ShowMapEditorLayers();
    void SetEditorActionsEnabled(bool enabled);
    int32_t PlayerPosition(TSessionID sessionID, TPlayerID playerID);
    bool RunYesNo(const std::string& caption, const std::string& text);
    void RunError(const std::string& caption, const std::string& text);

    TTolvaneClient& client_;
    std::unique_ptr<TAppSettings> FSettings;
    std::unique_ptr<TTLFonts> FFonts;
    std::unique_ptr<TMapObjects> FMapObjects;
    std::unique_ptr<TMapRenderer> FMapRenderer;
    std::unique_ptr<TMapEditor> FMapEditor;
    TMapControl* FMapControl = nullptr;

    std::vector<QAction*> actionList_;
    std::map<std::string, QAction*> actions_;
    std::vector<QAction*> mapActions_;
    QActionGroup* changePlayerGroup_ = nullptr;
    QActionGroup* sessionGroup_ = nullptr;
    QActionGroup* mapGroup_ = nullptr;
    QMenu* menuGameSessions_ = nullptr;
    QMenu* menuGameMap_ = nullptr;
    QMenu* menuDebug_ = nullptr;
    QAction* menuGameModifyPlayerSeparator_ = nullptr;

    QSplitter* splitter_ = nullptr;
    QWidget* gamePanel_ = nullptr;
    uint32_t gamePanelColor_ = EmptyPanelColor;
    QLabel* logo_ = nullptr;
    QWidget* waitPanel_ = nullptr;
    QFrame* toast_ = nullptr;
    QLabel* toastText_ = nullptr;
    QWidget* toastChat_ = nullptr;
    std::unique_ptr<TBBCode> toastChatText_;
    std::array<QWidget*, 2> sidePanels_{};         // LeftPanel, RightPanel
    std::array<QLabel*, 2> sideDividers_{};        // the docked panel's caption
    std::array<QWidget*, 2> sideContainers_{};     // where the panel is docked
    std::array<QPointer<TSidePanel>, 2> docked_{}; // the docked panel of each side
    std::array<TPanelKind, 2> dockedKinds_{spNone, spNone};
    std::array<int32_t, 2> sideWidths_{0, 0};
    std::array<QWidget*, 2> dropZones_{}; // cover a side while a panel may be dropped there
    int32_t dragSide_ = 0;                // the side whose panel is being dragged
    int32_t dropSide_ = 0;                // where that drag was dropped
    std::optional<QPoint> dividerPress_;  // where a drag by a caption may begin
    QWidget* logPanel_ = nullptr;
    int32_t logWidth_ = 100;
    QPlainTextEdit* communicationLog_ = nullptr;
    QWidget* connectionStatusIcon_ = nullptr;
    uint32_t connectionStatusColor_ = DisconnectedColor;
    QLabel* connectionStatusLabel_ = nullptr;
    std::array<QLabel*, 5> statusPanels_{};
    QTimer* sessionStartingTimer_ = nullptr;
    TSessionID startingSessionID_ = 0;   // whose start the timer waits for
    TSessionID layersSessionID_ = 0;     // whose players the map-object layers show
    TSessionID playPanelOfferedFor_ = 0; // the joined session whose play panel came forward by itself
    // The latest stage announced per session: a stale reply can take a game back a stage, and the stage
    // entered again is no news.
    std::map<TSessionID, int32_t> stageAnnounced_;
    QTimer* infrastructureHighlightingTimer_ = nullptr;
    QTimer* hideToastTimer_ = nullptr;
    QTimer* recentTracksTimer_ = nullptr;
    int32_t recentTracksTick_ = 0;
    TPlayerID blinkingFor_ = 0; // the controlled player whose choice the map blinks
    QPointer<QWidget> gameInfoWindow_;
    // The yes/no question open now: each asks about a game, which a lost connection takes away.
    QPointer<QDialog> question_;
    bool quietHelp_ = false;       // a help page opened unasked reports no failure
    bool connectionReady_ = false; // the server answered the start-up: a later end was a loss
    bool disconnectAsked_ = false; // the player (or closing the window) ended the connection
};

} // namespace tolvane
