// The main window's map interaction: clicks that select, build, plan itineraries and move the train; the
// map-object layers kept in step with the game; the blinking choice and the newest track of others.

#include "base/Format.h"
#include "base/Strings.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/ui/FormMain.h"

#include <QAction>
#include <QLabel>
#include <QTimer>

#include <algorithm>

namespace tolvane {

namespace {

constexpr double kFindZoom = 4.0;
// Length of one replay of newly built track. RecentTracksTimerTimer divides it by the timer's
// interval to get the number of steps.
constexpr int32_t kRecentTrackMs = 10000;
// The actions are looked up by index, 0 to 35. An index without an action is skipped, so fewer may
// exist.
constexpr int kSpecialDestinationCount = 36;

} // namespace

// Does nothing while there is no renderer, so callers need no check of their own.
void TFormMain::InvalidateMap() {
    if (FMapRenderer) FMapRenderer->Invalidate();
}

// ---- mouse -------------------------------------------------------------------------------------------

void TFormMain::MapMouseMove() {
    // While the map editor exists it takes over the mouse entirely, and no game tile is looked up.
    if (FMapEditor) {
        EditorMouseMove();
        return;
    }
    if (!FMapRenderer) return;
    const TTileID tile = FMapRenderer->GetTileUnderMouse();
    const std::string coordinate = client_.GetTileCoordinate(tile);
    const std::string name = client_.GetMapTileName(client_.GetActiveMapName(), tile);
    StatusPanel(2)->setText(QString::fromStdString(coordinate));
    // A tile without a name of its own reports its coordinate as the name; the panel is then left
    // blank instead of showing the same text twice.
    StatusPanel(3)->setText(name != coordinate ? QString::fromStdString(name) : QString());
}

void TFormMain::MapClick(TPoint point) {
    if (FMapEditor) {
        EditorClick(point);
        return;
    }
    if (!FMapRenderer) return;
    const TTileID tile = FMapRenderer->GetTileAt(point.X, point.Y);
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetControlledPlayerID();
    // The three permissions are asked one after the other, each only after the action before it
    // has run, so the click goes to whatever the player may do at that moment.
    if (client_.CanPlayerBuild(session, player)) MapBuildTrack(tile);
    if (client_.CanPlayerSetItinerary(session, player)) AssembleItinerary(tile);
    if (client_.CanPlayerMove(session, player)) MoveTrain(tile);
}

// Building takes two clicks, and the selected tile held by the client is the state between them.
// With nothing selected, a click on A selects A. A click on B, if B is a target, then builds from
// A to B. A click on A again, or on a tile that is no target, only drops the selection, so
// choosing another start takes one more click.
void TFormMain::MapBuildTrack(TTileID tileID) {
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetControlledPlayerID();
    if (player == 0) return;
    const TTileID selected = client_.GetSelectedTile(session, player);
    if (selected == 0) {
        // The server answers with the tiles that can be reached from it.
        client_.SetSelectedTile(session, player, tileID);
    } else if (tileID != selected && client_.IsTargetTile(session, player, tileID)) {
        client_.BuildTrack(session, player, selected, tileID);
    } else {
        client_.SetSelectedTile(session, player, 0);
        // The targets belong to the selection just dropped, so they go with it.
        client_.SetTargetTileCount(session, player, 0);
    }
}

void TFormMain::AssembleItinerary(TTileID tileID) {
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetControlledPlayerID();
    if (client_.CheckPlayerStartTerminal(session, player, tileID)) {
        // Restarts at this terminal; the cut below keeps it as the single item.
        client_.SetPlannedItineraryLength(session, player, 0);
        client_.SetPlannedItineraryTile(session, player, 0, tileID);
    }
    // A tile already in the plan shortens the plan to that tile instead of being added twice. This
    // is how a player takes back the last steps.
    if (client_.PlannedItineraryContains(session, player, tileID)) {
        client_.CutPlannedItinerary(session, player, tileID);
        return;
    }
    client_.SetPlannedItineraryTile(session, player, client_.GetPlannedItineraryLength(session, player) + 1,
                                    tileID);
}

void TFormMain::MoveTrain(TTileID tileID) {
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetControlledPlayerID();
    // A click on the tile where the train already stands is taken as a move to the session's
    // common end terminal.
    if (tileID == client_.GetPlayerTrainItem(session, player))
        client_.SetPlayerTrainPosition(session, player, client_.GetCommonEndTerminal(session).TileID);
    else
        client_.SetPlayerTrainPosition(session, player, tileID);
}

// ---- permissions -------------------------------------------------------------------------------------

void TFormMain::StartBuilding(TSessionID sessionID, TPlayerID playerID) {
    // Blinking invites a first choice, so it runs only while no tile is selected.
    // TileSelectionChanged sets the visibility of both layers before calling this, so stopping
    // there leaves them steady and not hidden halfway through a blink.
    if (client_.GetSelectedTileCount(sessionID, playerID) == 0)
        infrastructureHighlightingTimer_->start();
    else
        infrastructureHighlightingTimer_->stop();
}

// Player 0 means that nobody is controlled. Any player then matches, so a stop notice that comes
// after control has ended still clears the blinking.
bool TFormMain::IsBlinkingFor(TPlayerID playerID) {
    const TPlayerID controlled = client_.GetControlledPlayerID();
    return controlled == 0 || controlled == playerID;
}

void TFormMain::StopBuilding(TSessionID, TPlayerID playerID) {
    // The blinking shows the controlled player's choice; another player's turn ending leaves it.
    if (!IsBlinkingFor(playerID)) return;
    infrastructureHighlightingTimer_->stop();
    // The timer can stop in either phase of a blink, so both layers are set explicitly.
    FMapObjects->SetLayerVisible(TMapObjects::SelectedTilesLayer, false);
    FMapObjects->SetLayerVisible(TMapObjects::TargetTilesLayer, false);
    InvalidateMap();
}

void TFormMain::StartItinerary(TSessionID sessionID, TPlayerID playerID) {
    FMapObjects->SetLayerVisible(TMapObjects::PlannedItineraryLayer, true);
    HideTrain(sessionID, playerID);
    // The timer handler chooses the layer to blink on each tick: the targets once the plan has
    // items, the selected tiles before that.
    infrastructureHighlightingTimer_->start();
    InvalidateMap();
}

void TFormMain::StopItinerary(TSessionID sessionID, TPlayerID playerID) {
    // There is one planned itinerary layer for all players, so only the end of the shown player's
    // planning may hide it. Train layers are per player, so the next step needs no such check.
    if (IsBlinkingFor(playerID)) FMapObjects->SetLayerVisible(TMapObjects::PlannedItineraryLayer, false);
    HideTrain(sessionID, playerID);
    InvalidateMap();
}

void TFormMain::StartMoveTrain(TSessionID sessionID, TPlayerID playerID) {
    if (client_.CanPlayerMove(sessionID, playerID))
        infrastructureHighlightingTimer_->start();
    else
        infrastructureHighlightingTimer_->stop();
    TrainPositionChanged(sessionID, playerID);
}

void TFormMain::StopMoveTrain(TSessionID sessionID, TPlayerID playerID) {
    if (IsBlinkingFor(playerID)) infrastructureHighlightingTimer_->stop();
    // The last blink may have left the train hidden; this shows it again if it stands on a tile.
    TrainPositionChanged(sessionID, playerID);
}

// ---- model changes -----------------------------------------------------------------------------------

void TFormMain::TileSelectionChanged(TSessionID sessionID, TPlayerID playerID) {
    // The selection and target layers exist once, not per player, so an inactive player's change
    // must not overwrite what they show.
    if (!client_.IsPlayerActive(sessionID, playerID)) return;
    const bool selected = client_.GetSelectedTileCount(sessionID, playerID) > 0;
    const bool targets = client_.GetTargetTileCount(sessionID, playerID) > 0;
    FMapObjects->SetLayerVisible(TMapObjects::SelectedTilesLayer, selected);
    FMapObjects->SetLayerVisible(TMapObjects::TargetTilesLayer, targets);
    FMapObjects->BuildSelectedTilesLayer(sessionID, playerID);
    FMapObjects->BuildTargetTilesLayer(sessionID, playerID);
    // This must come before the permission checks, which may start the timer again. A builder with
    // no selection and no targets is stopped here and restarted by StartBuilding, because the
    // selected count is 0.
    if (!selected && !targets) infrastructureHighlightingTimer_->stop();
    if (client_.CanPlayerBuild(sessionID, playerID)) StartBuilding(sessionID, playerID);
    if (client_.CanPlayerSetItinerary(sessionID, playerID)) StartItinerary(sessionID, playerID);
    InvalidateMap();
}

void TFormMain::PlannedItineraryChanged(TSessionID sessionID, TPlayerID playerID) {
    FMapObjects->BuildPlannedItineraryLayer(sessionID, playerID);
    // The targets blink while the plan has items, so they are rebuilt together with the plan.
    FMapObjects->BuildTargetTilesLayer(sessionID, playerID);
    FMapObjects->SetLayerVisible(TMapObjects::PlannedItineraryLayer,
                                 client_.GetPlannedItineraryCount(sessionID, playerID) > 0);
    FMapObjects->SetLayerVisible(TMapObjects::TargetTilesLayer,
                                 client_.GetTargetTileCount(sessionID, playerID) > 0);
    InvalidateMap();
}

void TFormMain::ItineraryChanged(TSessionID sessionID, TPlayerID playerID) {
    FMapObjects->BuildItineraryLayer(sessionID, playerID);
    // Showing or hiding an itinerary does the same to the player's train, whatever its position.
    // MapChanged therefore calls TrainPositionChanged after this, so that the train's own tile has
    // the last word.
    if (client_.GetPlayerItineraryCount(sessionID, playerID) != 0)
        ShowItinerary(sessionID, playerID);
    else
        HideItinerary(sessionID, playerID);
    InvalidateMap();
}

void TFormMain::TrainPositionChanged(TSessionID sessionID, TPlayerID playerID) {
    FMapObjects->BuildTrainsLayer(sessionID, playerID);
    // Item 0 means that the train is not on the map.
    if (client_.GetPlayerTrainItem(sessionID, playerID) != 0)
        ShowTrain(sessionID, playerID);
    else
        HideTrain(sessionID, playerID);
    InvalidateMap();
}

void TFormMain::RebuildTrackLayers(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        FMapObjects->BuildTracksLayer(sessionID, player);
    // Player 0 stands for track that nobody owns.
    FMapObjects->BuildTracksLayer(sessionID, 0);
    FMapObjects->BuildFerryLinesLayer();
}

void TFormMain::TracksChanged(TSessionID sessionID, TPlayerID playerID) {
    // Lanes shared with other players move when one player's track changes.
    RebuildTrackLayers(sessionID);
    ShowTrackChange(sessionID, playerID);
}

// Expects the track layers to be rebuilt already, as TracksChanged and MapChanged do before
// calling it.
void TFormMain::ShowTrackChange(TSessionID sessionID, TPlayerID playerID) {
    if (client_.IsPlayerActive(sessionID, playerID))
        FMapObjects->BuildSelectedTilesLayer(sessionID, playerID);
    const int32_t i = PlayerPosition(sessionID, playerID);
    // Only track of computer players and of players not connected here is replayed, and only if
    // some is recorded. A player without a position has no layer to replay on.
    if (i >= 0 &&
        (client_.IsPlayerAI(sessionID, playerID) || !client_.IsActiveSessionPlayerConnected(playerID)) &&
        client_.GetRecentTrackCount(sessionID, playerID) > 0) {
        FMapObjects->SetLayerVisible(TMapObjects::FirstRecentTrackLayer + i, true);
        FMapObjects->BuildRecentTracksLayer(sessionID, playerID, 0, 1);
        InvalidateMap();
        // All players share one step counter, so a new change starts the replay of every recent
        // track again from step 0.
        recentTracksTick_ = 0;
        recentTracksTimer_->start();
    }
    ShowTrackLayer(sessionID, playerID);
}

// ---- showing and hiding per player --------------------------------------------------------------------

void TFormMain::SetPlayerLayerVisible(int32_t base, TSessionID sessionID, TPlayerID playerID, bool visible) {
    const int32_t i = PlayerPosition(sessionID, playerID);
    if (i >= 0) FMapObjects->SetLayerVisible(base + i, visible);
}

void TFormMain::ShowTrain(TSessionID sessionID, TPlayerID playerID) {
    SetPlayerLayerVisible(TMapObjects::FirstTrainLayer, sessionID, playerID, true);
}

void TFormMain::HideTrain(TSessionID sessionID, TPlayerID playerID) {
    SetPlayerLayerVisible(TMapObjects::FirstTrainLayer, sessionID, playerID, false);
}

void TFormMain::ShowTrains(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        ShowTrain(sessionID, player);
    InvalidateMap();
}

void TFormMain::HideTrains(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        HideTrain(sessionID, player);
    InvalidateMap();
}

void TFormMain::ShowItinerary(TSessionID sessionID, TPlayerID playerID) {
    SetPlayerLayerVisible(TMapObjects::FirstItineraryLayer, sessionID, playerID, true);
    ShowTrain(sessionID, playerID);
}

void TFormMain::HideItinerary(TSessionID sessionID, TPlayerID playerID) {
    SetPlayerLayerVisible(TMapObjects::FirstItineraryLayer, sessionID, playerID, false);
    HideTrain(sessionID, playerID);
}

void TFormMain::ShowItineraries(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        ShowItinerary(sessionID, player);
    InvalidateMap();
}

void TFormMain::HideItineraries(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        HideItinerary(sessionID, player);
    InvalidateMap();
}

void TFormMain::ShowTrackLayer(TSessionID sessionID, TPlayerID playerID) {
    // Unowned track has a layer of its own outside the per-player range, so no position is looked
    // up for it.
    if (playerID == 0)
        FMapObjects->SetLayerVisible(TMapObjects::UnownedTrackLayer, true);
    else
        SetPlayerLayerVisible(TMapObjects::FirstTrackLayer, sessionID, playerID, true);
    InvalidateMap();
}

void TFormMain::HideTrackLayer(TSessionID sessionID, TPlayerID playerID) {
    // Unowned track stays visible: player 0 is passed over here, and HideTracks goes through the
    // session's players only.
    if (playerID != 0) SetPlayerLayerVisible(TMapObjects::FirstTrackLayer, sessionID, playerID, false);
    InvalidateMap();
}

void TFormMain::ShowTracks(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID)) {
        // Built before it is shown, so the layer does not appear with outdated track.
        FMapObjects->BuildTracksLayer(sessionID, player);
        ShowTrackLayer(sessionID, player);
    }
    FMapObjects->BuildTracksLayer(sessionID, 0);
    ShowTrackLayer(sessionID, 0);
}

void TFormMain::HideTracks(TSessionID sessionID) {
    for (const TPlayerID player : client_.GetSessionPlayerIDs(sessionID))
        HideTrackLayer(sessionID, player);
}

// ---- timers ------------------------------------------------------------------------------------------

void TFormMain::InfrastructureHighlightingTimerTimer() {
    const TSessionID session = client_.GetActiveSessionID();
    const TPlayerID player = client_.GetControlledPlayerID();
    // 0 marks that nothing is to blink. The checks below run in order and a later one overrides an
    // earlier one, so moving the train wins.
    int32_t layer = 0;
    if (client_.CanPlayerBuild(session, player))
        layer = client_.GetTargetTileCount(session, player) > 0 ? TMapObjects::TargetTilesLayer
                                                                : TMapObjects::SelectedTilesLayer;
    if (client_.CanPlayerSetItinerary(session, player))
        layer = client_.GetPlannedItineraryCount(session, player) > 0 ? TMapObjects::TargetTilesLayer
                                                                      : TMapObjects::SelectedTilesLayer;
    if (client_.CanPlayerMove(session, player)) {
        const int32_t i = client_.IndexOfPlayer(session, player);
        // Beyond the per-player range, the sum below would name a layer of another kind.
        if (i < 0 || i >= TMapObjects::MaxPlayerLayers) return;
        layer = TMapObjects::FirstTrainLayer + i;
    }
    if (layer == 0) {
        // The controlled player has nothing left to choose: stop, or the whole map is redrawn for ever.
        infrastructureHighlightingTimer_->stop();
        return;
    }
    // The blink keeps no phase of its own but flips whatever is visible now. Code that stops the
    // timer must therefore set the final visibility itself.
    FMapObjects->SetLayerVisible(layer, !FMapObjects->IsLayerVisible(layer));
    InvalidateMap();
}

void TFormMain::RecentTracksTimerTimer() {
    const TSessionID session = client_.GetActiveSessionID();
    // ShowTrackChange has already drawn step 0, so the first tick draws step 1.
    ++recentTracksTick_;
    const std::vector<TPlayerID> players = client_.GetSessionPlayerIDs(session).TakeRest();
    // With an interval of 500 ms the limit is 10000 / 500 = 20: ticks 1 to 20 go on and tick 21
    // ends the replay. The lower bound of 1 prevents a division by zero, since a QTimer's interval
    // may be 0.
    if (recentTracksTick_ > kRecentTrackMs / std::max(recentTracksTimer_->interval(), 1)) {
        // Hidden by layer index and not by player, so the layer of a player who has left goes too.
        for (int32_t i = 0; i < TMapObjects::MaxPlayerLayers; ++i)
            FMapObjects->SetLayerVisible(TMapObjects::FirstRecentTrackLayer + i, false);
        recentTracksTimer_->stop();
        for (const TPlayerID player : players)
            client_.SetRecentTrackCount(session, player, 0);
    }
    // Runs on the last tick as well, after the counts are reset.
    for (const TPlayerID player : players)
        FMapObjects->BuildRecentTracksLayer(session, player, recentTracksTick_, 1);
    InvalidateMap();
}

// ---- view actions ------------------------------------------------------------------------------------

void TFormMain::CenterOnTile(TTileID tileID) {
    if (tileID == 0 || !FMapRenderer) return;
    // Only ever zooms in: 2.0 is raised to 4.0, while 6.0 stays as the player set it.
    if (FMapRenderer->Zoom < kFindZoom) FMapRenderer->SetZoom(kFindZoom);
    FMapRenderer->SetViewCenter(client_.GetTilePosition(tileID));
}

void TFormMain::ActionViewFindTownExecute(QAction* sender) {
    // Data that is no number converts to 0, which CenterOnTile ignores.
    if (sender) CenterOnTile(static_cast<TTileID>(sender->data().toULongLong()));
}

void TFormMain::ActionViewFindTrainPlayerExecute(QAction* sender) {
    if (!sender) return;
    const TSessionID session = client_.GetActiveSessionID();
    // The action carries the player's position, not an ID, so it is resolved against the active
    // session at each use.
    const TPlayerID player = client_.GetPlayerIDAt(session, sender->data().toInt());
    CenterOnTile(client_.GetPlayerTrainItem(session, player));
}

// The check marks are the only record of what is shown; the layer is rebuilt from all of them
// after each change.
void TFormMain::UpdateSpecialDestinationLayer() {
    TTileNumbers numbers;
    for (int i = 0; i < kSpecialDestinationCount; ++i) {
        const QAction* action = Action(Format("ActionViewShowSpecialDestination%0:.2d", {i}));
        if (action && action->isChecked()) numbers.Include(static_cast<TTileNumber>(action->data().toInt()));
    }
    FMapObjects->BuildSpecialDestinationLayer(client_.GetActiveSessionID(), numbers);
    FMapObjects->SetLayerVisible(TMapObjects::SpecialDestinationLayer, !numbers.IsEmpty());
    InvalidateMap();
}

void TFormMain::ActionViewShowSpecialDestinationExecute(QAction* sender) {
    // Once one entry is off, "all" no longer holds. Checking the entries one by one does not set
    // it again.
    if (sender && !sender->isChecked()) SetChecked("ActionViewShowAllSpecialDestinations", false);
    UpdateSpecialDestinationLayer();
}

void TFormMain::ActionViewShowAllSpecialDestinationsExecute(QAction* sender) {
    const bool checked = sender && sender->isChecked();
    for (int i = 0; i < kSpecialDestinationCount; ++i) {
        QAction* action = Action(Format("ActionViewShowSpecialDestination%0:.2d", {i}));
        // Hidden entries keep their marks. QAction::setChecked does not emit triggered, so the
        // layer is brought up to date by the single call after the loop.
        if (action && action->isVisible()) action->setChecked(checked);
    }
    UpdateSpecialDestinationLayer();
}

} // namespace tolvane
