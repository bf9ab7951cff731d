// The main window's map editor: selecting tiles or tile sides on the map, giving them terrain, rivers,
// borders, boundaries, destinations and names, a background picture to trace, and the map as SQL. It
// changes the client's cached map only; nothing goes to the server.

#include "base/Strings.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapEditor.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/ui/FormMain.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>

#include <functional>
#include <map>

namespace tolvane {

namespace {

// These four belong to a tile's side. SetTerrain ignores them for a segment whose direction is
// mdNone, so choosing a river with a whole tile selected changes no terrain.
bool IsSideFeature(TTerrainType terrain) {
    return terrain == ttRiver || terrain == ttStream || terrain == ttCountryBorder || terrain == ttBoundary;
}

// A range test, so it depends on the order of TTerrainType: the kinds a whole tile can carry must
// stay contiguous from ttLand to ttFerryPort. SetTerrain relies on the same order when it splits
// this range at ttSwamp.
bool IsTileKind(TTerrainType terrain) {
    return terrain >= ttLand && terrain <= ttFerryPort;
}

// The result is joined to a std::string that EditorMouseMove decodes as UTF-8. A direction that is
// not one of the six sides, such as mdNone, adds no arrow to the coordinate.
const char* SideArrow(TMapDirection side) {
    switch (side) {
    case mdLeft:
        return "\u2190";
    case mdRight:
        return "\u2192";
    case mdTopLeft:
        return "\u2196";
    case mdTopRight:
        return "\u2197";
    case mdBottomLeft:
        return "\u2199";
    case mdBottomRight:
        return "\u2198";
    default:
        return "";
    }
}

// The six sides of a hexagonal tile; mdNone, the tile itself, is left out and has to be handled
// separately.
constexpr TMapDirection kSides[] = {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight};

} // namespace

void TFormMain::SetEditorActionsEnabled(bool enabled) {
    for (QAction* action : actionList_) {
        const std::string name = action->objectName().toStdString();
        // The toggle action shares the prefix of the other editor actions but must stay enabled,
        // otherwise the editor could not be switched on again once it was off.
        if (name != "ActionDebugMapEditor" && StartsText("ActionDebugMapEditor", name))
            action->setEnabled(enabled);
    }
}

// Dispatches on the action's object name, so renaming an action breaks its command without a
// compile error. A name that matches no branch does nothing.
void TFormMain::MapEditorCommand(QAction* action) {
    if (!action) return;
    const std::string name = action->objectName().toStdString();
    // Handled before the check for an editor, because this is the command that creates it.
    if (name == "ActionDebugMapEditor") {
        ActionDebugMapEditorExecute();
        return;
    }
    if (!FMapEditor) return;
    using TOverlayStep = std::pair<TPoint TMapEditor::*, TPoint>;
    // Built once, on the first command that gets this far. A new terrain action needs an entry
    // here and must also pass IsTileKind or IsSideFeature to have an effect.
    static const std::map<std::string, TTerrainType> terrains = {
        {"ActionDebugMapEditorLand", ttLand},
        {"ActionDebugMapEditorWater", ttWater},
        {"ActionDebugMapEditorHill", ttHill},
        {"ActionDebugMapEditorSwamp", ttSwamp},
        {"ActionDebugMapEditorTown", ttTown},
        {"ActionDebugMapEditorJunctionStation", ttJunctionStation},
        {"ActionDebugMapEditorFerryPort", ttFerryPort},
        {"ActionDebugMapEditorRiver", ttRiver},
        {"ActionDebugMapEditorStream", ttStream},
        {"ActionDebugMapEditorCountryBorder", ttCountryBorder},
        {"ActionDebugMapEditorBoundary", ttBoundary},
    };
    // Each entry pairs the editor field to change with the amount to add, so one branch serves all
    // eight actions. For example, ShiftUp turns an OverlayOffset of (0, 0) into (0, 1), and
    // EnlargeX raises OverlaySize.X by 1.
    static const std::map<std::string, TOverlayStep> overlaySteps = {
        {"ActionDebugMapEditorOverlayShiftLeft", {&TMapEditor::OverlayOffset, {-1, 0}}},
        {"ActionDebugMapEditorOverlayShiftRight", {&TMapEditor::OverlayOffset, {1, 0}}},
        {"ActionDebugMapEditorOverlayShiftUp", {&TMapEditor::OverlayOffset, {0, 1}}},
        {"ActionDebugMapEditorOverlayShiftDown", {&TMapEditor::OverlayOffset, {0, -1}}},
        {"ActionDebugMapEditorOverlayEnlargeX", {&TMapEditor::OverlaySize, {1, 0}}},
        {"ActionDebugMapEditorOverlayEnlargeY", {&TMapEditor::OverlaySize, {0, 1}}},
        {"ActionDebugMapEditorOverlayShrinkX", {&TMapEditor::OverlaySize, {-1, 0}}},
        {"ActionDebugMapEditorOverlayShrinkY", {&TMapEditor::OverlaySize, {0, -1}}},
    };
    if (const auto terrain = terrains.find(name); terrain != terrains.end()) {
        SetTerrain(terrain->second);
    } else if (const auto step = overlaySteps.find(name); step != overlaySteps.end()) {
        TPoint& value = (*FMapEditor).*(step->second.first);
        value.X += step->second.second.X;
        value.Y += step->second.second.Y;
        EditorChanged(false, false);
    } else if (name == "ActionDebugMapEditorToggleMode") {
        // Mode 0 selects whole tiles and mode 1 selects single segments. The mode is flipped here
        // without reading the action's check mark, so the two agree only if they start out equal.
        FMapEditor->Mode = FMapEditor->Mode == 0 ? 1 : 0;
        EditorChanged(false, false);
    } else if (name == "ActionDebugMapEditorClearSelection") {
        for (const TTileSegment& segment : FMapEditor->GetSelectedSegments())
            FMapEditor->ToggleSegment(segment, false);
        EditorChanged(false, false);
    } else if (name == "ActionDebugMapEditorAssignTownNumbers") {
        ActionDebugMapEditorAssignTownNumbersExecute();
    } else if (name == "ActionDebugMapEditorClearMap") {
        ActionDebugMapEditorClearMapExecute();
    } else if (name == "ActionDebugMapEditorLoadOverlayImage") {
        ActionDebugMapEditorLoadOverlayImageExecute();
    } else if (name == "ActionDebugMapEditorCopySQL") {
        ActionDebugMapEditorCopySQLExecute();
    }
}

void TFormMain::ActionDebugMapEditorExecute() {
    // The check mark already holds the wanted state here: checked opens the editor, unchecked
    // closes it.
    if (Action("ActionDebugMapEditor")->isChecked()) {
        // Keeps the existing editor, since a new one would lose the current selection and overlay
        // settings.
        if (FMapEditor) return;
        FMapEditor = std::make_unique<TMapEditor>(FMapControl);
        SetChecked("ActionDebugMapEditorToggleMode", false); // a new editor selects tiles
        // Needs the editor created above, because its editor layer is drawn from that object.
        ShowMapEditorLayers();
        SetEditorActionsEnabled(true);
    } else {
        FMapObjects->SetLayerVisible(TMapObjects::MapEditorLayer, false);
        FMapObjects->SetLayerVisible(TMapObjects::BoundariesLayer, false);
        FMapObjects->SetLayerVisible(TMapObjects::ExteriorLayer, true);
        // The selection, mode and overlay settings go with the editor; the edited terrain is held
        // by client_ and stays.
        FMapEditor.reset();
        SetEditorActionsEnabled(false);
    }
    InvalidateMap();
}

// The exterior layer gives way to the boundaries while editing. Both editing layers are rebuilt as
// they are shown, so that they match the active map and the new editor.
void TFormMain::ShowMapEditorLayers() {
    FMapObjects->SetLayerVisible(TMapObjects::MapEditorLayer, true);
    FMapObjects->SetLayerVisible(TMapObjects::BoundariesLayer, true);
    FMapObjects->SetLayerVisible(TMapObjects::ExteriorLayer, false);
    FMapObjects->BuildBoundariesLayer();
    FMapObjects->BuildMapEditorLayer(FMapEditor.get());
}

// Called after each edit. The first flag asks for the costly rebuild of the map's display list,
// the second for the boundaries layer. Changes to selection, mode or overlay pass false for both,
// as the editor layer is rebuilt whenever an editor exists.
void TFormMain::EditorChanged(bool terrain, bool boundaries) {
    // Zero is never a valid OpenGL display list, so there is nothing to replace in that case. The
    // control must also have a valid context.
    if (terrain && FMapRenderer && FMapRenderer->MapList != 0 && FMapControl->isValid()) {
        // OpenGL calls act on the current context, so the map's own must be made current before
        // the list is rebuilt.
        FMapControl->makeCurrent();
        FMapRenderer->BuildMapList(client_.GetActiveMapName());
    }
    if (FMapEditor) FMapObjects->BuildMapEditorLayer(FMapEditor.get());
    if (boundaries) FMapObjects->BuildBoundariesLayer();
    InvalidateMap();
}

// Expects an open editor: FMapEditor is used without a check, so callers must make sure it exists.
void TFormMain::EditorMouseMove() {
    if (!FMapRenderer) return;
    TTileSegment segment = FMapRenderer->GetTileSegmentUnderMouse();
    // Off the map the renderer still names the side nearest to the origin; there is no side to show.
    if (segment.TileID == 0) segment = TTileSegment();
    // Remembered so that SetTerrain and the town number command can work on the tile under the
    // mouse when no suitable selection exists.
    FMapEditor->CurrentSegment = segment;
    EditorChanged(false, false);
    StatusPanel(2)->setText(segment.TileID == 0
                                ? QString()
                                : QString::fromStdString(client_.GetTileCoordinate(segment.TileID) + " " +
                                                         SideArrow(segment.Direction)));
}

// Like EditorMouseMove, this requires an open editor. A click off the map leaves the selection as
// it is.
void TFormMain::EditorClick(TPoint point) {
    if (!FMapRenderer) return;
    const TTileSegment segment = FMapRenderer->GetTileSegmentAt(point.X, point.Y);
    if (segment.TileID == 0) return;
    if (FMapEditor->Mode == 0) {
        FMapEditor->ToggleTileSide(segment.TileID, !FMapEditor->IsTileSideSelected(segment.TileID));
    } else {
        // A boundary is selected once, from one of its two tiles.
        const bool side = segment.Direction != mdNone;
        // The same edge seen from the neighbouring tile: the right side of one tile is the left
        // side of the next. At the map's edge, or for the middle of a tile, the twin has tile 0
        // and is ignored.
        const TTileSegment twin(side ? client_.GetNeighbourTile(segment.TileID, segment.Direction) : 0,
                                side ? Opposite(segment.Direction) : mdNone);
        const bool hasTwin = twin.TileID != 0;
        // With neither selected, the clicked segment is added. If it is selected, it is removed.
        // If only the twin is selected, nothing is added here and the twin is removed below, so
        // clicking an edge from either tile switches it off.
        if (FMapEditor->IsSegmentSelected(segment))
            FMapEditor->ToggleSegment(segment, false);
        else if (!hasTwin || !FMapEditor->IsSegmentSelected(twin))
            FMapEditor->ToggleSegment(segment, true);
        if (hasTwin) FMapEditor->ToggleSegment(twin, false);
    }
    EditorChanged(false, false);
}

void TFormMain::SetTerrain(TTerrainType terrain) {
    if (!FMapEditor) return;
    const std::string map = client_.GetActiveMapName();
    int32_t count = 0;
    for (const TTileSegment& segment : FMapEditor->GetSelectedSegments()) {
        // Counts visited segments, including those the terrain does not suit. This keeps an
        // unsuitable selection from falling through to the segment under the mouse, and it ends
        // the recursion below after one step.
        ++count;
        if (segment.Direction != mdNone && IsSideFeature(terrain)) {
            const TTileID neighbour = client_.GetNeighbourTile(segment.TileID, segment.Direction);
            const TMapDirection opposite = Opposite(segment.Direction);
            TTerrainTypes set = client_.GetMapSideTerrain(map, segment.TileID, segment.Direction);
            // Both tiles store their shared side, so the two sets are merged before toggling and
            // written back to both. If only the neighbour has a river, the merged set contains it
            // and the river is removed from both.
            if (neighbour != 0) set |= client_.GetMapSideTerrain(map, neighbour, opposite);
            if (set.Contains(terrain))
                set.Exclude(terrain);
            else
                set.Include(terrain);
            client_.SetMapSideTerrain(map, segment.TileID, segment.Direction, set);
            if (neighbour != 0) client_.SetMapSideTerrain(map, neighbour, opposite, set);
        } else if (segment.Direction == mdNone && IsTileKind(terrain)) {
            TTerrainTypes set = client_.GetMapTerrain(map, segment.TileID);
            if (terrain <= ttSwamp) {
                // Land, water, hill and swamp exclude one another, while town, junction station
                // and ferry port are toggled on top. A tile with land and town that is given hill
                // ends up with town and hill.
                set -= TTerrainTypes({ttLand, ttWater, ttHill, ttSwamp});
                set.Include(terrain);
            } else if (set.Contains(terrain)) {
                set.Exclude(terrain);
            } else {
                set.Include(terrain);
            }
            client_.SetMapTerrain(map, segment.TileID, set);
        }
    }
    if (count > 0) {
        EditorChanged(true, terrain == ttBoundary);
        return;
    }
    // Nothing selected: the segment under the mouse, for this once.
    const TTileSegment current = FMapEditor->CurrentSegment;
    // This is what stops the command when the mouse is off the map and nothing is selected.
    if (current.TileID == 0) return;
    // In tile mode the direction is dropped, so the terrain applies to the whole tile even if the
    // mouse is near one of its sides.
    const TTileSegment segment = FMapEditor->Mode == 1 ? current : TTileSegment(current.TileID, mdNone);
    FMapEditor->ToggleSegment(segment, true);
    // The temporary selection makes the loop above run for exactly this segment, including the map
    // rebuild. It is removed afterwards, and the editor layer is drawn again without it.
    SetTerrain(terrain);
    FMapEditor->ToggleSegment(segment, false);
    EditorChanged(false, false);
}

void TFormMain::ActionDebugMapEditorAssignTownNumbersExecute() {
    if (!FMapEditor || !Hooks.TownNumberDialog) return;
    const std::string map = client_.GetActiveMapName();
    std::vector<TTileID> tiles;
    // Selected sides are skipped, because numbers belong to whole tiles. If only sides are
    // selected, the tile under the mouse is used.
    for (const TTileSegment& segment : FMapEditor->GetSelectedSegments())
        if (segment.Direction == mdNone) tiles.push_back(segment.TileID);
    const bool underMouse = tiles.empty();
    if (underMouse) {
        if (FMapEditor->CurrentSegment.TileID == 0) return;
        tiles.push_back(FMapEditor->CurrentSegment.TileID);
    }
    TTileNumbers numbers;
    std::string name;
    for (const TTileID tile : tiles) {
        // The dialog starts from the union over all tiles: with 1 on one tile and 3 on another it
        // opens with both, and each tile then receives the same resulting set.
        numbers |= client_.GetMapTileNumbers(map, tile);
        // The tile's own name: the cache's answer for an unnamed tile (its coordinate or a special
        // destination's name) would otherwise be stored as its place name.
        if (name.empty()) name = client_.GetMapTilePlaceName(map, tile);
    }
    // A false result leaves before anything is written to the map.
    if (!Hooks.TownNumberDialog(this, numbers, name)) return;
    for (const TTileID tile : tiles)
        client_.SetMapTileNumbers(map, tile, numbers);
    // The name is stored only for the tile under the mouse; for a selection just the numbers are
    // written.
    if (underMouse) client_.SetMapTileName(map, tiles.front(), name);
    EditorChanged(true, false);
}

void TFormMain::ActionDebugMapEditorClearMapExecute() {
    if (!FMapEditor) return;
    const std::string map = client_.GetActiveMapName();
    for (const TTileID tile : client_.GetMapTileIDs(map)) {
        // The tile itself is reset through mdNone. Since the loops write all six sides of each
        // tile, no copying to the neighbour is needed as in SetTerrain.
        client_.SetMapSideTerrain(map, tile, mdNone, TTerrainTypes({ttLand}));
        for (const TMapDirection side : kSides)
            client_.SetMapSideTerrain(map, tile, side, TTerrainTypes({ttLand}));
        client_.SetMapTileNumbers(map, tile, TTileNumbers());
    }
    client_.SetMapLabelCount(map, 0);
    // Both flags are set, because terrain and boundaries have changed together.
    EditorChanged(true, true);
}

void TFormMain::ActionDebugMapEditorLoadOverlayImageExecute() {
    if (!FMapEditor || !Hooks.AskOverlayFileName) return;
    const std::string file = Hooks.AskOverlayFileName(this);
    if (file.empty()) return;
    try {
        // A failure to load the picture is reported and the editor stays open; the layer is
        // rebuilt either way.
        FMapEditor->RenderOverlay(file);
    } catch (const std::exception& e) {
        RunError("Error", e.what());
    }
    EditorChanged(false, false);
}

void TFormMain::ActionDebugMapEditorCopySQLExecute() {
    if (!FMapEditor) return;
    std::string sql;
    try {
        sql = client_.ExportMapAsSQL(client_.GetActiveMapName());
    } catch (const std::exception& e) {
        RunError("Error", e.what());
        // Leaves before the clipboard is touched, so a failed export keeps its earlier content.
        return;
    }
    QGuiApplication::clipboard()->setText(QString::fromStdString(sql));
}

} // namespace tolvane
