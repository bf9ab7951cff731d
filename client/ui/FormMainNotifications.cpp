// The main window's reactions to the client's notifications.

#include "base/Format.h"
#include "base/Strings.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/ui/ConnectPanel.h"
#include "client/ui/FormMain.h"
#include "client/ui/SessionOptions.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QActionGroup>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

// The names of the players who share a place of the end box.
std::string SharedPlaceText(const std::vector<std::string>& names) {
    if (names.size() < 2) return names.empty() ? std::string() : names.front();
    std::string text = names.front();
    for (size_t i = 1; i + 1 < names.size(); ++i)
        text += ", " + names[i];
    return text + " and " + names.back() + " (tied)";
}

} // namespace

void TFormMain::AssignNotifications() {
    client_.OnCommunicationStart = [this](TTolvaneClient&) { StatusPanel(1)->setText("communicating"); };
    client_.OnCommunicationIdle = [this](TTolvaneClient&) { StatusPanel(1)->setText(QString()); };
    client_.OnConnecting = [this](TTolvaneClient&) { ClientConnecting(); };
    client_.OnSocketConnected = [this](TTolvaneClient&) { ClientSocketConnected(); };
    client_.OnDisconnected = [this](TTolvaneClient&) { ClientDisconnected(); };
    client_.OnReady = [this](TCommandItem&) { ClientReady(); };
    client_.OnChatMessage = [this](TSessionID, TPlayerID) { ChatMessageReceived(); };
    client_.OnSessionAdd = [this](TSessionID s, TPlayerID) { SessionAdded(s); };
    client_.OnSessionRemove = [this](TSessionID s, TPlayerID) { SessionRemoved(s); };
    client_.OnActiveSessionChange = [this](TSessionID s, TPlayerID) { ActiveSessionChanged(s); };
    client_.OnSessionChange = [this](TSessionID s, TPlayerID) { SessionChanged(s); };
    client_.OnSessionConnectionChange = [this](TSessionID s, TPlayerID) { SessionConnectionChanged(s); };
    client_.OnSessionRunningChange = [this](TSessionID s, TPlayerID) { SessionRunningChanged(s); };
    client_.OnGameStageChange = [this](TSessionID s, TPlayerID) { GameStageChanged(s); };
    client_.OnControlledPlayerChange = [this](TSessionID s, TPlayerID p) { ControlledPlayerChanged(s, p); };
    client_.OnPlayerChange = [this](TSessionID s, TPlayerID p) { PlayerChanged(s, p); };
    client_.OnPlayerConnectionChange = [this](TSessionID s, TPlayerID p) { PlayerConnectionChanged(s, p); };
    client_.OnPlayerActionsChange = [this](TSessionID s, TPlayerID p) { UpdatePlayerActions(s, p); };
    client_.OnMapChange = [this](TSessionID s, TPlayerID) { MapChanged(s); };
    // What the map shows of tracks, trains, selections and itineraries.
    using THandler = void (TFormMain::*)(TSessionID, TPlayerID);
    const std::pair<TGameEvent*, THandler> mapEvents[] = {
        {&client_.OnTracksChange, &TFormMain::TracksChanged},
        {&client_.OnTrainPositionChange, &TFormMain::TrainPositionChanged},
        {&client_.OnTileSelectionChange, &TFormMain::TileSelectionChanged},
        {&client_.OnPlannedItineraryChange, &TFormMain::PlannedItineraryChanged},
        {&client_.OnItineraryChange, &TFormMain::ItineraryChanged},
        {&client_.OnStartBuilding, &TFormMain::StartBuilding},
        {&client_.OnStopBuilding, &TFormMain::StopBuilding},
        {&client_.OnStartItinerary, &TFormMain::StartItinerary},
        {&client_.OnStopItinerary, &TFormMain::StopItinerary},
        {&client_.OnStartMoveTrain, &TFormMain::StartMoveTrain},
        {&client_.OnStopMoveTrain, &TFormMain::StopMoveTrain},
    };
    for (const auto& [event, handler] : mapEvents) {
        const THandler run = handler;
        // The map shows the active session: another session's players would land on its layers.
        *event = [this, run](TSessionID s, TPlayerID p) {
            if (s == client_.GetActiveSessionID()) (this->*run)(s, p);
        };
    }
    client_.OnFinishTurnQuery = [this](TSessionID s, TPlayerID p, bool& proceed) {
        FinishTurnQuery(s, p, proceed);
    };
    client_.OnToastMessage = [this](uint8_t kind, const std::string& text) { ShowToastMessage(kind, text); };
    client_.OnToastWithdrawn = [this](const std::string& text) { WithdrawToastMessage(text); };
    client_.OnChatMessageDraftChange = [this](TSessionID, TPlayerID) {
        SetEnabled("ActionOtherSendChatMessage", !client_.GetChatMessageDraft().empty());
        UpdateSidePanels();
    };
    // Reported only while the communication log shows them.
    client_.OnCommandSent = nullptr;
    client_.OnReplyReceived = nullptr;
    client_.OnAssertionQuery = nullptr; // the client never asks
    client_.OnAssertionDone = [](TTolvaneClient&) {};
    client_.OnUpdateView = [this](TTolvaneClient&) { winId(); };
    client_.OnErrorDialog = [this](const std::string& caption, const std::string& text) {
        RunError(caption, text);
    };
    if (!client_.OnLog)
        client_.OnLog = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
}

// ---- connection --------------------------------------------------------------------------------------

std::string TFormMain::ConnectionName() const {
    // A local game's host is the path of the library that plays the server: no name for a player.
    if (client_.GetPort() == 0) return "local game";
    return Format("%0:s:%1:d", {client_.GetHost(), client_.GetPort()});
}

void TFormMain::ClientConnecting() {
    SetConnectionStatus(ConnectingColor, Format("Connecting to %0:s", {ConnectionName()}));
    SetEnabled("ActionFileConnect", false);
}

void TFormMain::ClientSocketConnected() {
    SetEnabled("ActionFileConnectToServer", false);
    SetEnabled("ActionFileDisconnect", true);
    SetEnabled("ActionViewSessionPanel", true);
    const int32_t connectSide = FindSidePanel(spConnectToServer);
    HideSidePanel(connectSide ? connectSide : 1);
    waitPanel_->setVisible(true);
}

void TFormMain::ClientReady() {
    SetConnectionStatus(ConnectedColor, Format("Connected to %0:s", {ConnectionName()}));
    waitPanel_->setVisible(false);
    FSettings->WriteString("LastServer", client_.GetHost());
    FSettings->WriteInteger("LastPort", client_.GetPort());
    connectionReady_ = true;
    SetEnabled("ActionGameNew", true);
    SetEnabled("ActionGameRefreshSessions", true);
    UpdateMapsSubMenu();
    client_.RequestSessionList();
    // The games are what a player looks for first; a game already joined shows its own panels.
    if (!client_.IsSessionConnected(client_.GetActiveSessionID()) && !FindSidePanel(spGameSessions))
        ShowSidePanel(spGameSessions, 1);
}

void TFormMain::ClientDisconnected() {
    // A connection that was up and that the player did not end was lost: the player hears so, with the
    // connection's own reason when it gave one, instead of finding the connect panel without a word.
    const bool lost = connectionReady_ && !disconnectAsked_;
    connectionReady_ = false;
    disconnectAsked_ = false;
    // A question about a game this window no longer holds goes with it, answered No: left open it would
    // stand over the news of the loss and answer for a game of the next connection.
    if (question_) question_->done(QMessageBox::No);
    if (FMapRenderer) FMapRenderer->FreeResources();
    FMapObjects->Clear();
    // The tile last under the mouse was one of the map that went with the connection.
    StatusPanel(2)->clear();
    StatusPanel(3)->clear();
    // The cache is emptied before this notice: the session notices it raised could not tell that the game
    // went with the connection. Its chat and its play go here, whatever state they were in.
    HideChatPanel();
    DisablePlayActions();
    DisableChangePlayerEntries();
    for (int i = 0; i < 6; ++i)
        for (const char* family : {"ActionGameRollDicePlayer%0:d", "ActionGameFinishTurnPlayer%0:d",
                                   "ActionGameTerminalPlayer%0:d", "ActionGameConfirmItineraryPlayer%0:d"})
            SetEnabled(Format(family, {i}), false);
    SetEnabled("ActionFileConnectToServer", true);
    SetEnabled("ActionFileConnect", true);
    for (const char* name : {"ActionFileDisconnect", "ActionViewSessionPanel", "ActionViewToggleChatPanel",
                             "ActionGameNew", "ActionGameRefreshSessions"})
        SetEnabled(name, false);
    SetConnectionStatus(DisconnectedColor, "Disconnected");
    StatusPanel(1)->setText(QString());
    if (const int32_t side = FindSidePanel(spConnectToServer))
        static_cast<TPanelConnectToServer*>(GetSidePanel(side))->CancelConnect();
    else
        ShowSidePanel(spConnectToServer, 1);
    logo_->setVisible(true);
    waitPanel_->setVisible(false);
    SetGamePanelColor(EmptyPanelColor);

    SetEnabled("ActionGameMaps", false);
    while (!mapActions_.empty()) {
        QAction* action = mapActions_.back();
        mapActions_.pop_back();
        menuGameMap_->removeAction(action);
        actions_.erase(action->objectName().toStdString());
        actionList_.erase(std::remove(actionList_.begin(), actionList_.end(), action), actionList_.end());
        delete action;
    }
    SetEnabled("ActionGameSessions", false);
    const QList<QAction*> sessions = menuGameSessions_->actions();
    for (qsizetype i = sessions.size() - 1; i >= 0; --i) {
        menuGameSessions_->removeAction(sessions[i]);
        delete sessions[i];
    }
    SetEnabled("ActionGameChangeActivePlayer", false);
    if (lost) {
        std::string text = Format("The connection to %0:s was lost.", {ConnectionName()});
        const std::string reason = client_.GetConnectionError();
        if (!reason.empty()) text += "\r\n\r\n" + reason;
        RunError("Connection lost", text);
    }
}

// ---- sessions ----------------------------------------------------------------------------------------

void TFormMain::SessionAdded(TSessionID sessionID) {
    const int32_t side = FindSidePanel(spGameSessions);
    if (side && Hooks.SessionListChanged) Hooks.SessionListChanged(GetSidePanel(side), sessionID, true);
}

void TFormMain::SessionRemoved(TSessionID sessionID) {
    stageAnnounced_.erase(sessionID);
    const QList<QAction*> items = menuGameSessions_->actions();
    for (qsizetype i = items.size() - 1; i >= 0; --i) {
        if (items[i]->data().toULongLong() != sessionID) continue;
        menuGameSessions_->removeAction(items[i]);
        delete items[i];
        break;
    }
    SetEnabled("ActionGameSessions", !menuGameSessions_->actions().isEmpty());
    const int32_t side = FindSidePanel(spGameSessions);
    if (side && Hooks.SessionListChanged) Hooks.SessionListChanged(GetSidePanel(side), sessionID, false);
}

void TFormMain::ActiveSessionChanged(TSessionID sessionID) {
    UpdateActions(sessionID);
    UpdateFindTownMenu(sessionID);
    UpdateSpecialDestinationMenu(sessionID);
    UpdatePlayerMenus(sessionID);
    for (QAction* item : menuGameSessions_->actions())
        if (item->data().toULongLong() == sessionID) item->setChecked(true);
    MapChanged(sessionID);
    UpdateSidePanels();
}

void TFormMain::SessionChanged(TSessionID sessionID) {
    QAction* item = nullptr;
    for (QAction* candidate : menuGameSessions_->actions())
        if (candidate->data().toULongLong() == sessionID) {
            item = candidate;
            break;
        }
    if (!item) {
        item = new QAction(this);
        item->setCheckable(true);
        item->setData(static_cast<qulonglong>(sessionID));
        sessionGroup_->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, item] { RunReported(item, [&] { ConnectToSession(item); }); });
        menuGameSessions_->addAction(item);
        SetEnabled("ActionGameSessions", true);
    }
    std::string caption = client_.GetSessionName(sessionID);
    const std::string map = client_.GetSessionMapName(sessionID);
    if (!map.empty()) caption += Format(" (%0:s)", {map});
    item->setText(QString::fromStdString(MenuCaption(caption)));

    if (sessionID == client_.GetActiveSessionID()) {
        UpdateActions(sessionID);
        if (client_.IsSessionRaceStarted(sessionID))
            ShowTrains(sessionID);
        else
            HideTrains(sessionID);
    }
    UpdateSidePanels();
    RefreshGameInfoWindow();
    OfferGamePlayPanel(sessionID);
    const TSessionID active = client_.GetActiveSessionID();
    if (client_.IsSessionOptionsPending(active) && client_.IsSessionInfoLoaded(active) &&
        client_.IsSessionRulesLoaded(active)) {
        client_.SetSessionOptionsPending(active, false);
        ActionGameSessionOptionsExecute();
    }
}

void TFormMain::SessionConnectionChanged(TSessionID sessionID) {
    SessionChanged(sessionID);
    SessionRunningChanged(sessionID);
    UpdateActions(sessionID);
    if (client_.HasSession(sessionID)) {
        // A game left for another one double-clicked in the list does not bring its play panel over the
        // list, which takes the new game's seat once the server has told which are free.
        if (!IsTakingASeatElsewhere(sessionID)) ShowGamePlayPanel();
        ShowMapView();
        // The map layers hold the active session's track: another session's would be drawn over it.
        if (sessionID == client_.GetActiveSessionID()) {
            ShowTracks(sessionID);
            ShowItineraries(sessionID);
        }
    } else {
        HideTracks(sessionID);
        HideItineraries(sessionID);
        HideMapView();
        HideGamePlayPanel();
        HideChatPanel();
        DisablePlayActions();
    }
    const TSessionID active = client_.GetActiveSessionID();
    for (QAction* item : menuGameSessions_->actions())
        item->setChecked(item->data().toULongLong() == active && active != 0);
    if (!client_.IsSessionConnected(sessionID)) {
        CloseGameInfoWindow();
        if (playPanelOfferedFor_ == sessionID) playPanelOfferedFor_ = 0;
    }
}

void TFormMain::OfferGamePlayPanel(TSessionID sessionID) {
    // A joined game learns only later that it can start: the panel with its Start comes forward then,
    // once; a player who closes it opens it again from the View menu.
    if (sessionID == 0 || sessionID != client_.GetActiveSessionID() || playPanelOfferedFor_ == sessionID ||
        !client_.IsSessionConnected(sessionID))
        return;
    if (!client_.IsSessionRunning(sessionID) && !client_.CanSessionStart(sessionID)) return;
    playPanelOfferedFor_ = sessionID;
    ShowGamePlayPanel();
}

void TFormMain::SessionRunningChanged(TSessionID sessionID) {
    // The client hears of other sessions' starts too; only the active session's own start is its to send.
    if (sessionID == client_.GetActiveSessionID() && client_.IsSessionStarting(sessionID)) {
        startingSessionID_ = sessionID;
        sessionStartingTimer_->setInterval(
            StartingDelayMs(client_.GetSessionStartTimeUTC(sessionID), NowUTC(Clock)));
        sessionStartingTimer_->start();
    }
    UpdateActions(sessionID);
    if (!client_.IsSessionConnected(sessionID)) return;
    if (client_.IsSessionRunning(sessionID)) {
        ShowSidePanel(spGamePlay, 1);
        return;
    }
    DisablePlayActions();
    DisableChangePlayerEntries();
}

void TFormMain::SessionStartingTimerTimer() {
    sessionStartingTimer_->stop();
    // Another session made active meanwhile is not started for the one that was waiting.
    const TSessionID active = client_.GetActiveSessionID();
    if (active == startingSessionID_) client_.SetSessionRunning(active, true);
}

void TFormMain::GameStageChanged(TSessionID sessionID) {
    if (client_.IsSessionBuildingStage(sessionID)) return;
    int32_t stage = 1;
    std::array<std::string, 3> places;
    if (client_.IsSessionOperatingStage(sessionID)) stage = 2;
    if (client_.IsSessionFinished(sessionID)) {
        // A game of fewer than three players leaves the places behind them empty. Players with the same
        // credit share the first place they fill, named together; the next player's place follows the
        // places they fill.
        std::array<std::vector<std::string>, 3> sharing;
        int32_t place = 0;
        int32_t credit = 0;
        for (int32_t position = 0;; ++position) {
            const TPlayerID ranked = client_.GetSessionRanking(sessionID, position);
            if (ranked == 0) break;
            const int32_t previous = std::exchange(credit, client_.GetActiveSessionPlayerCredit(ranked));
            if (position == 0 || credit != previous) place = position;
            if (place >= 3) break;
            sharing[static_cast<size_t>(place)].push_back(client_.GetActiveSessionPlayerName(ranked));
        }
        for (size_t i = 0; i < places.size(); ++i)
            places[i] = SharedPlaceText(sharing[i]);
        places[0] = UpperCase(places[0]);
        stage = 3;
    }
    // Marked before the banner shows: its event loop goes on reading replies meanwhile.
    int32_t& announced = stageAnnounced_[sessionID];
    if (stage <= announced) return;
    announced = stage;
    if (Hooks.StageDialog) Hooks.StageDialog(this, stage, places);
}

// ---- players -----------------------------------------------------------------------------------------

void TFormMain::PlayerChanged(TSessionID sessionID, TPlayerID playerID) {
    const int32_t i = PlayerPosition(sessionID, playerID);
    // A player who left has no position any more: the menus are laid out again, or the last position
    // would keep showing a name.
    if (i < 0 && sessionID == client_.GetActiveSessionID() && !client_.HasSessionPlayer(sessionID, playerID))
        UpdatePlayerMenus(sessionID);
    if (i >= 0) {
        const QString name = QString::fromStdString(MenuCaption(client_.GetPlayerName(sessionID, playerID)));
        const bool visible = client_.HasSessionPlayer(sessionID, playerID);
        const bool connected = client_.IsPlayerConnected(sessionID, playerID);
        const bool connectedOrControlled = connected || client_.IsPlayerControlled(sessionID, playerID);
        auto set = [&](const char* format, bool enabled) {
            QAction* action = Action(Format(format, {i}));
            action->setText(name);
            action->setVisible(visible);
            action->setEnabled(enabled);
            return action;
        };
        set("ActionGamePlayer%0:dConnected", connectedOrControlled);
        set("ActionViewFindTrainPlayer%0:d", true);
        set("ActionGameChangeActivePlayer%0:d",
            client_.IsActiveSessionPlayerConnected(playerID) && client_.IsPlayerActive(sessionID, playerID));
        set("ActionGameModifyPlayer%0:d", connectedOrControlled)->setChecked(connected);
    }
    const bool exists = client_.HasSession(sessionID);
    const int32_t count = exists ? client_.GetSessionPlayerCount(sessionID) : 0;
    const bool connected = client_.IsSessionConnected(sessionID);
    menuGameModifyPlayerSeparator_->setVisible(count > 0);
    SetEnabled("ActionGameAddPlayer", exists && count <= 5 && !client_.IsSessionRunning(sessionID) &&
                                          !client_.IsSessionFinished(sessionID));
    SetEnabled("ActionGamePlayers", exists && count > 0);
    SetEnabled("ActionViewFindTrain", connected && count > 0 && client_.IsSessionOperatingStage(sessionID));
    SetEnabled("ActionGameChangeActivePlayer", connected && count > 0);
    UpdatePlayerActions(sessionID, playerID);
    UpdateActions(sessionID);
    UpdateSidePanels();
    RefreshGameInfoWindow();
}

void TFormMain::PlayerConnectionChanged(TSessionID sessionID, TPlayerID playerID) {
    const int32_t i = PlayerPosition(sessionID, playerID);
    if (i < 0) return;
    const bool connected = client_.IsPlayerConnected(sessionID, playerID);
    SetChecked(Format("ActionGamePlayer%0:dConnected", {i}), connected);
    SetEnabled(Format("ActionGameChangeActivePlayer%0:d", {i}),
               connected && client_.IsPlayerActive(sessionID, playerID));
}

void TFormMain::ControlledPlayerChanged(TSessionID sessionID, TPlayerID playerID) {
    const int32_t i = PlayerPosition(sessionID, playerID);
    if (i >= 0)
        SetChecked(Format("ActionGameChangeActivePlayer%0:d", {i}),
                   playerID == client_.GetControlledPlayerID());
    // Every player whose turn changes is announced, in id order: only a new controlled player ends the
    // blinking of the last one's choice, and starts its own.
    const TPlayerID controlled = client_.GetControlledPlayerID();
    if (sessionID == client_.GetActiveSessionID() && controlled != blinkingFor_) {
        const TPlayerID previous = blinkingFor_;
        blinkingFor_ = controlled;
        infrastructureHighlightingTimer_->stop();
        FMapObjects->SetLayerVisible(TMapObjects::SelectedTilesLayer, false);
        FMapObjects->SetLayerVisible(TMapObjects::TargetTilesLayer, false);
        // The blink may have left the last player's train hidden while it may still move.
        if (client_.CanPlayerMove(sessionID, previous) &&
            client_.GetPlayerTrainItem(sessionID, previous) != 0)
            ShowTrain(sessionID, previous);
        if (controlled != 0) {
            if (client_.CanPlayerBuild(sessionID, controlled)) StartBuilding(sessionID, controlled);
            if (client_.CanPlayerSetItinerary(sessionID, controlled)) StartItinerary(sessionID, controlled);
            if (client_.CanPlayerMove(sessionID, controlled)) StartMoveTrain(sessionID, controlled);
        }
        if (FMapRenderer) FMapRenderer->Invalidate();
    }
    // The play actions act for the controlled player: a player frame's button switches to its player and
    // fires them at once, so they must show what the new player may do before that.
    if (playerID != 0 && playerID == client_.GetControlledPlayerID())
        UpdatePlayerActions(sessionID, playerID);
    UpdateSidePanels();
}

void TFormMain::FinishTurnQuery(TSessionID sessionID, TPlayerID playerID, bool& proceed) {
    const std::string question = FinishTurnQuestion(client_, sessionID, playerID);
    if (!question.empty()) proceed = RunYesNo("Warning", question);
}

void TFormMain::ChatMessageReceived() {
    if (FindSidePanel(spChat)) {
        UpdateSidePanels();
        return;
    }
    const int32_t count = client_.GetChatMessageCount();
    if (count <= 0) return;
    const uint32_t last = static_cast<uint32_t>(count - 1);
    if (client_.GetChatMessageTag(last) == static_cast<int32_t>(client_.GetClientID())) return;
    ShowChatToast(client_.GetChatMessageSender(last), client_.GetChatMessageText(last));
}

// ---- the map view ------------------------------------------------------------------------------------

void TFormMain::ShowMapView() {
    logo_->setVisible(false);
    SetGamePanelColor(0xFFFFFF);
    const std::string map = client_.GetActiveMapName();
    if (!map.empty() && client_.IsMapLoaded(map) && FMapRenderer) {
        FMapRenderer->HookControl();
        SetEnabled("ActionViewZoomFull", true);
    }
}

void TFormMain::HideMapView() {
    if (FMapRenderer) FMapRenderer->UnhookControl();
    FMapControl->setVisible(false);
    logo_->setVisible(true);
    SetGamePanelColor(EmptyPanelColor);
    SetEnabled("ActionViewZoomFull", false);
}

void TFormMain::MapChanged(TSessionID) {
    // The game options may have opened before the map's parts came: the terrains they offer follow them.
    for (TSessionOptions* options : findChildren<TSessionOptions*>())
        options->ShowMapTerrainCosts();
    // The map shows the active session, whichever session's change led here.
    const TSessionID sessionID = client_.GetActiveSessionID();
    const std::string map = client_.GetActiveMapName();
    if (map.empty() || !client_.IsMapLoaded(map)) {
        HideMapView();
        return;
    }
    ShowMapView();
    if (!FMapRenderer) return;
    // Another session on the same map keeps the map but none of the previous session's layers.
    const bool prepared = SameText(FMapRenderer->GetCurrentMapName(), map);
    if (prepared && layersSessionID_ == sessionID) return;
    if (!prepared) FMapRenderer->PrepareMap(map);
    layersSessionID_ = sessionID;
    FMapObjects->Clear();
    FMapObjects->BuildExteriorLayer();
    FMapObjects->SetLayerVisible(TMapObjects::ExteriorLayer, true);
    FMapObjects->BuildFerryLinesLayer();
    FMapObjects->SetLayerVisible(TMapObjects::FerryLinesLayer, true);
    FMapObjects->BuildTracksLayer(sessionID, 0);
    FMapObjects->SetLayerVisible(TMapObjects::UnownedTrackLayer, true);
    // An editor that is on stays on over the new map, with its marks and boundaries in place of the shade.
    if (FMapEditor) ShowMapEditorLayers();
    FMapRenderer->Invalidate();
    for (QAction* action : mapActions_)
        action->setChecked(false);
    if (QAction* action = FindMapAction(map)) action->setChecked(true);
    // One rebuild of every track layer serves all players: each player's own rebuild would redo them all.
    const std::vector<TPlayerID> players = client_.GetSessionPlayerIDs(sessionID).TakeRest();
    RebuildTrackLayers(sessionID);
    for (const TPlayerID player : players)
        ShowTrackChange(sessionID, player);
    for (const TPlayerID player : players)
        ItineraryChanged(sessionID, player);
    for (const TPlayerID player : players)
        TrainPositionChanged(sessionID, player);
    UpdateFindTownMenu(sessionID);
    UpdateSpecialDestinationMenu(sessionID);
    UpdateSidePanels();
}

} // namespace tolvane
