// The main window's map editor over the fake transport: terrain, sides, destinations, clearing, the SQL
// copy, and single-key commands that belong to the map view only. Needs an X display with OpenGL
// (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"

#include "client/mapview/MapControl.h"
#include "client/mapview/MapEditor.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/tests/CacheFixture.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "client/ui/tests/MapPointerSupport.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;
using testing::PointAt;
using testing::TMainWindowTest;
using testing::WaitUntil;

// Has to be an inner tile of the patch: the pointer test asks for its neighbour in all six
// directions and asserts that none of them is 0.
const TTileID kTile = HexTile(2, 2);

class FormMainEditorTest : public TMainWindowTest {
protected:
    // The display check stands first, ahead of anything that builds the window. Each test then
    // starts from session 1 with player 7 on the patch.
    void SetUp() override {
        REQUIRE_WINDOW_DISPLAY();
        ActiveSession(1, {7}, true);
    }

    // setChecked alone does not fire the action's triggered signal, so the handler is called by
    // hand after it and reads the state just set. The handler creates the editor, and the
    // reference returned is good until the editor is switched off, when MapEditor() becomes null
    // again.
    TMapEditor& EditorOn() {
        QAction* action = Form().Action("ActionDebugMapEditor");
        action->setChecked(true);
        Form().ActionDebugMapEditorExecute();
        return *Form().MapEditor();
    }
    // Goes through QAction, which ignores a trigger while it is disabled. The editor's commands
    // are disabled until EditorOn has run, so a test that forgets that call sees no change and no
    // error.
    void Trigger(const char* name) { Form().Action(name)->trigger(); }
    bool Visible(int32_t layer) { return Form().MapObjects()->IsLayerVisible(layer); }

    // A pixel inside the tile, near the boundary it shares with the other one.
    TPoint Near(TTileID tile, TTileID other) {
        // Goes 40 percent of the way from one tile's position to the other's. The shared boundary
        // lies halfway, so with positions at X 10 and 20 the point has X 14: still inside the
        // first tile, and closest to the wanted side.
        const TPointF a = client.GetTilePosition(tile);
        const TPointF b = client.GetTilePosition(other);
        return Form().MapRenderer()->WorldToScreen({a.X + (b.X - a.X) * 0.4F, a.Y + (b.Y - a.Y) * 0.4F});
    }
    // The window shown with the patch on its map view, once the view reads its pixels as tile sides.
    bool MapShown() {
        // The renderer may not exist yet when the window has just been shown, hence the null check
        // inside the polled condition. The pixel is worked out again on each poll because it
        // depends on the view's current size and zoom.
        TFormMain& form = Form();
        testing::ShowPatch(client, form);
        const TTileID neighbour = client.GetNeighbourTile(kTile, mdRight);
        return neighbour != 0 && WaitUntil([&] {
                   if (form.MapRenderer() == nullptr || !form.MapControl()->isVisible()) return false;
                   const TPoint pixel = Near(kTile, neighbour);
                   return form.MapRenderer()->GetTileSegmentAt(pixel.X, pixel.Y) ==
                          TTileSegment(kTile, mdRight);
               });
    }
    // Both readers go to the client's map, not to the editor, so the tests see what a command
    // really stored. Terrain reads the tile itself, Side one of its edges.
    TTerrainTypes Terrain(TTileID tile) { return client.GetMapTerrain(kPatch, tile); }
    TTerrainTypes Side(TTileID tile, TMapDirection side) {
        return client.GetMapSideTerrain(kPatch, tile, side);
    }
};

TEST_F(FormMainEditorTest, CommandsWaitForTheEditor) {
    TFormMain& form = Form();
    // The name prefix also matches the action that switches the editor on, which must stay usable,
    // so that one is skipped by its exact name.
    int editorActions = 0;
    for (const QAction* action : form.ActionList()) {
        const QString name = action->objectName();
        if (!name.startsWith("ActionDebugMapEditor") || name == "ActionDebugMapEditor") continue;
        ++editorActions;
        EXPECT_FALSE(action->isEnabled()) << name.toStdString();
    }
    // The count keeps the loop honest: if the prefix matched nothing, the checks inside it would
    // pass without running. It has to be raised or lowered when an editor command is added or
    // removed.
    EXPECT_EQ(editorActions, 25);
    // Plain land makes a command that slipped through visible: the town command would turn it into
    // land and town.
    client.SetMapTerrain(kPatch, kTile, TTerrainTypes({ttLand}));
    form.Action("ActionDebugMapEditorTown")->activate(QAction::Trigger); // a disabled action does nothing
    form.MapEditorCommand(form.Action("ActionDebugMapEditorTown"));      // nor does the command
    EXPECT_EQ(Terrain(kTile), TTerrainTypes({ttLand}));

    // With the editor on, the loop no longer skips the switch itself: it and its commands must all
    // be enabled.
    EditorOn();
    for (const QAction* action : form.ActionList()) {
        if (action->objectName().startsWith("ActionDebugMapEditor")) {
            EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
        }
    }
    // The same two steps as EditorOn, with the check mark removed. Afterwards the editor is gone
    // and its commands are disabled again, but they keep their shortcuts.
    form.Action("ActionDebugMapEditor")->setChecked(false);
    form.ActionDebugMapEditorExecute();
    EXPECT_EQ(form.MapEditor(), nullptr);
    EXPECT_FALSE(form.Action("ActionDebugMapEditorWater")->isEnabled());
    EXPECT_EQ(form.Action("ActionDebugMapEditorWater")->shortcut(), QKeySequence("W"));
    EXPECT_EQ(form.Action("ActionDebugMapEditorOverlayShrinkY")->shortcut(), QKeySequence("Ctrl+Down"));
}

// The editor's layers replace the exterior's shade while it is on. Each layer starts the other way round.
TEST_F(FormMainEditorTest, EditorLayersReplaceTheExteriorShade) {
    ASSERT_TRUE(MapShown()) << "the map is not shown";
    TFormMain& form = Form();
    // Each layer is paired with its visibility while the editor is on. The value after switching
    // off is the opposite, so one table serves all three rounds of checks.
    const std::pair<int32_t, bool> layers[] = {{TMapObjects::MapEditorLayer, true},
                                               {TMapObjects::BoundariesLayer, true},
                                               {TMapObjects::ExteriorLayer, false}};
    for (const auto& [layer, on] : layers)
        form.MapObjects()->SetLayerVisible(layer, !on);
    // Has to follow the loop that inverts the layers. The exterior shade, for example, goes from
    // shown to hidden here, so an editor that left the layers alone would fail on each row.
    EditorOn();
    for (const auto& [layer, on] : layers)
        EXPECT_EQ(Visible(layer), on) << "editor on, layer " << layer;
    // The map drawn anew (here for another session on it) keeps the editor's layers.
    ActiveSession(2, {5}, true);
    form.MapChanged(2);
    for (const auto& [layer, on] : layers)
        EXPECT_EQ(Visible(layer), on) << "after a map change, layer " << layer;
    // Switching off must bring back the state set before the editor came on: the shade visible,
    // the editor's layer and the boundaries hidden.
    form.Action("ActionDebugMapEditor")->setChecked(false);
    form.ActionDebugMapEditorExecute();
    for (const auto& [layer, on] : layers)
        EXPECT_EQ(Visible(layer), !on) << "editor off, layer " << layer;
}

// Land, water and swamp replace each other, and water takes the hill away too, while a town lies
// on top and is toggled. So land, hill and town become water and town, and two town commands on
// land end at land again.
TEST_F(FormMainEditorTest, TileTerrain) {
    struct TCase {
        const char* Name;
        TTerrainTypes Before;
        std::vector<const char*> Actions;
        TTerrainTypes After;
    };
    // The river row guards the split between tile and side features: the selected segment is a
    // whole tile, so a command meant for sides must leave its terrain at land.
    const TCase cases[] = {
        {"water on hill and town",
         {ttLand, ttHill, ttTown},
         {"ActionDebugMapEditorWater"},
         {ttWater, ttTown}},
        {"land replaces swamp", {ttSwamp}, {"ActionDebugMapEditorLand"}, {ttLand}},
        {"town is added", {ttLand}, {"ActionDebugMapEditorTown"}, {ttLand, ttTown}},
        {"town twice is gone again",
         {ttLand},
         {"ActionDebugMapEditorTown", "ActionDebugMapEditorTown"},
         {ttLand}},
        {"a side feature on a tile does nothing", {ttLand}, {"ActionDebugMapEditorRiver"}, {ttLand}},
    };
    TMapEditor& editor = EditorOn();
    // The tile is selected once and stays selected through all the cases, since terrain commands
    // do not clear the selection. That is why the clearing command after the loop has something to
    // remove.
    editor.ToggleTileSide(kTile, true);
    for (const TCase& test : cases) {
        // mdNone addresses the tile itself rather than one of its sides, so this resets the very
        // value that Terrain reads and no case depends on the one before.
        client.SetMapSideTerrain(kPatch, kTile, mdNone, test.Before);
        for (const char* action : test.Actions)
            Trigger(action);
        EXPECT_EQ(Terrain(kTile), test.After) << test.Name;
    }
    Trigger("ActionDebugMapEditorClearSelection");
    EXPECT_TRUE(editor.Selection.empty());
}

// A boundary belongs to two tiles and is stored on both: the right side of one is the left side of
// the other. A command that wrote just one of them would leave the two tiles disagreeing about the
// same edge.
TEST_F(FormMainEditorTest, RiverUnderTheMouseGoesOnBothSidesOfTheBoundary) {
    TMapEditor& editor = EditorOn();
    Trigger("ActionDebugMapEditorToggleMode");
    EXPECT_EQ(editor.Mode, 1);
    const TTileID neighbour = client.GetNeighbourTile(kTile, mdRight);
    ASSERT_NE(neighbour, 0u);
    // Set by hand in place of a mouse move. With an empty selection the command falls back to this
    // segment.
    editor.CurrentSegment = TTileSegment(kTile, mdRight);
    Trigger("ActionDebugMapEditorRiver");
    EXPECT_TRUE(Side(kTile, mdRight).Contains(ttRiver));
    EXPECT_TRUE(Side(neighbour, mdLeft).Contains(ttRiver));
    EXPECT_TRUE(editor.Selection.empty()) << "the segment under the mouse was borrowed";
    // The river is a toggle like the town, and taking it away must reach both tiles as well.
    Trigger("ActionDebugMapEditorRiver");
    EXPECT_FALSE(Side(kTile, mdRight).Contains(ttRiver));
    EXPECT_FALSE(Side(neighbour, mdLeft).Contains(ttRiver));
}

TEST_F(FormMainEditorTest, DestinationsForTheSelectionOrTheTileUnderTheMouse) {
    TFormMain& form = Form();
    TMapEditor& editor = EditorOn();
    const TTileID other = HexTile(3, 3);
    client.SetMapTileNumbers(kPatch, kTile, TTileNumbers{tn23});
    client.SetMapTileName(kPatch, kTile, "Alby");
    TTileNumbers shown;
    std::string shownName;
    // Takes the place of the modal dialog, which would block the test. Numbers and name come in
    // with what the map holds and go out with what the user entered; returning true accepts them.
    form.Hooks.TownNumberDialog = [&](QWidget*, TTileNumbers& numbers, std::string& name) {
        shown = numbers;
        shownName = name;
        numbers = TTileNumbers{tn21};
        name = "Renamed";
        return true;
    };
    // Two tiles are selected and just the first has a number, so the dialog is shown 23. The
    // entered 21 must then reach the second tile too, though it had no number before.
    editor.ToggleTileSide(kTile, true);
    editor.ToggleTileSide(other, true);
    Trigger("ActionDebugMapEditorAssignTownNumbers");
    EXPECT_EQ(shown, TTileNumbers{tn23}) << "the selected tiles' numbers together";
    EXPECT_EQ(shownName, "Alby");
    EXPECT_EQ(client.GetMapTileNumbers(kPatch, other), TTileNumbers{tn21});
    EXPECT_EQ(client.GetMapTileName(kPatch, kTile), "Alby") << "a selection keeps its names";

    Trigger("ActionDebugMapEditorClearSelection");
    // mdNone makes this a whole tile under the mouse. For a single tile the name is taken over as
    // well, unlike for the selection above.
    editor.CurrentSegment = TTileSegment(other, mdNone);
    Trigger("ActionDebugMapEditorAssignTownNumbers");
    EXPECT_EQ(client.GetMapTileName(kPatch, other), "Renamed");

    // An unnamed tile shows no name (not its coordinate), and keeps none when the name is left empty.
    const TTileID unnamed = HexTile(1, 3);
    ASSERT_EQ(client.GetMapTilePlaceName(kPatch, unnamed), "");
    // Accepts the dialog without changing anything. If the coordinate were offered as a name here,
    // it would be stored as the tile's real name.
    form.Hooks.TownNumberDialog = [&](QWidget*, TTileNumbers&, std::string& name) {
        shownName = name;
        return true;
    };
    editor.CurrentSegment = TTileSegment(unnamed, mdNone);
    Trigger("ActionDebugMapEditorAssignTownNumbers");
    EXPECT_EQ(shownName, "");
    EXPECT_EQ(client.GetMapTilePlaceName(kPatch, unnamed), "");
}

// A click toggles its tile; in side mode it toggles its side, and each boundary is selected from one of its
// two tiles only.
TEST_F(FormMainEditorTest, ClicksSelectTilesAndEachBoundaryOnce) {
    ASSERT_TRUE(MapShown()) << "the map is not shown";
    TFormMain& form = Form();
    const TTileID neighbour = client.GetNeighbourTile(kTile, mdRight);
    TMapEditor& editor = EditorOn();
    const TTileSegment tile(kTile, mdNone);
    const TTileSegment side(kTile, mdRight);
    // Clicked and Towards give the pixel: inside the first tile, close to its edge with the
    // second. Before and After are whole selections, compared in order.
    struct TCase {
        const char* Name;
        int32_t Mode;
        TTileID Clicked;
        TTileID Towards;
        std::vector<TTileSegment> Before;
        std::vector<TTileSegment> After;
    };
    // The fifth row shows the rule for shared edges: the click lands on the neighbour's left side,
    // which is turned into the right side of kTile. That segment is already selected, so the
    // selection ends up empty instead of holding the edge twice.
    const TCase cases[] = {
        {"a tile", 0, kTile, neighbour, {}, {tile}},
        {"the tile again", 0, kTile, neighbour, {tile}, {}},
        {"a side", 1, kTile, neighbour, {}, {side}},
        {"the side again", 1, kTile, neighbour, {side}, {}},
        {"the same boundary from the neighbour", 1, neighbour, kTile, {side}, {}},
        {"a side beside a selected tile", 1, kTile, neighbour, {tile}, {tile, side}},
    };
    for (const TCase& c : cases) {
        // Mode and selection are assigned directly, so each case stands alone and a failing click
        // does not upset the following ones.
        editor.Mode = c.Mode;
        editor.Selection = c.Before;
        form.MapClick(Near(c.Clicked, c.Towards));
        EXPECT_EQ(editor.Selection, c.After) << c.Name;
    }
}

// The status bar names the tile and, by its arrow, the side under the pointer.
TEST_F(FormMainEditorTest, PointerShowsTheTileAndTheSideUnderIt) {
    ASSERT_TRUE(MapShown()) << "the map is not shown";
    TFormMain& form = Form();
    TMapEditor& editor = EditorOn();
    const std::string coordinate = client.GetTileCoordinate(kTile);
    // The arrows point the way the side faces. The hexagons have sides to the left and right and
    // four slanted ones, but none straight up or down.
    const std::pair<TMapDirection, std::string> sides[] = {
        {mdLeft, "\u2190"},     {mdRight, "\u2192"},      {mdTopLeft, "\u2196"},
        {mdTopRight, "\u2197"}, {mdBottomLeft, "\u2199"}, {mdBottomRight, "\u2198"},
    };
    for (const auto& [side, arrow] : sides) {
        const TTileID neighbour = client.GetNeighbourTile(kTile, side);
        ASSERT_NE(neighbour, 0u) << side;
        ASSERT_TRUE(PointAt(form, Near(kTile, neighbour))) << side;
        EXPECT_EQ(editor.CurrentSegment, TTileSegment(kTile, side));
        EXPECT_EQ(form.StatusPanel(2)->text().toStdString(), coordinate + " " + arrow) << side;
    }
    // Off the map: no tile, so no side either.
    ASSERT_TRUE(PointAt(form, TPoint{-20000, -20000}));
    // A default segment stands for no tile. It must replace the last side visited in the loop, or
    // a command would still act on a tile the pointer has left.
    EXPECT_EQ(editor.CurrentSegment, TTileSegment());
    EXPECT_EQ(form.StatusPanel(2)->text().toStdString(), "");
}

TEST_F(FormMainEditorTest, ClearMapLeavesPlainLand) {
    // Puts in one thing of each kind that clearing must remove: terrain, a side feature, a town
    // number and labels.
    client.SetMapTerrain(kPatch, kTile, TTerrainTypes({ttWater, ttTown}));
    client.SetMapSideTerrain(kPatch, kTile, mdLeft, TTerrainTypes({ttRiver}));
    client.SetMapTileNumbers(kPatch, kTile, TTileNumbers{tn23});
    client.SetMapLabelCount(kPatch, 2);
    EditorOn();
    Trigger("ActionDebugMapEditorClearMap");
    // Looks at the whole patch rather than the one tile changed above. Cleared sides hold land
    // too, not an empty set.
    for (const TTileID tile : client.GetMapTileIDs(kPatch)) {
        EXPECT_EQ(Terrain(tile), TTerrainTypes({ttLand})) << tile;
        for (const TMapDirection side : {mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight})
            EXPECT_EQ(Side(tile, side), TTerrainTypes({ttLand})) << tile;
        EXPECT_EQ(CountTileNumbers(client.GetMapTileNumbers(kPatch, tile)), 0) << tile;
    }
    EXPECT_EQ(client.GetMapLabelCount(kPatch), 0u);
}

TEST_F(FormMainEditorTest, BackgroundPictureStepsAndABadFile) {
    TMapEditor& editor = EditorOn();
    // The offsets add up from row to row, one step per command: left gives -1, and right brings it
    // back to 0. Shifting up raises Y.
    const std::pair<const char*, TPoint> offsets[] = {
        {"ActionDebugMapEditorOverlayShiftLeft", {-1, 0}},
        {"ActionDebugMapEditorOverlayShiftRight", {0, 0}},
        {"ActionDebugMapEditorOverlayShiftUp", {0, 1}},
        {"ActionDebugMapEditorOverlayShiftDown", {0, 0}},
    };
    for (const auto& [action, offset] : offsets) {
        Trigger(action);
        EXPECT_EQ(editor.OverlayOffset, offset) << action;
    }
    // Sizes add up in the same way: both axes grow to 1, then X shrinks back before Y does. The
    // order of the rows therefore matters.
    const std::pair<const char*, TPoint> sizes[] = {
        {"ActionDebugMapEditorOverlayEnlargeX", {1, 0}},
        {"ActionDebugMapEditorOverlayEnlargeY", {1, 1}},
        {"ActionDebugMapEditorOverlayShrinkX", {0, 1}},
        {"ActionDebugMapEditorOverlayShrinkY", {0, 0}},
    };
    for (const auto& [action, size] : sizes) {
        Trigger(action);
        EXPECT_EQ(editor.OverlaySize, size) << action;
    }
    const std::string file = settings.Folder() + "/not-a-picture.png";
    // The temporary stream is destroyed at the end of the statement, which writes and closes the
    // file before the editor opens it. The name ends in .png, so it is the content that must be
    // rejected.
    std::ofstream(file) << "text";
    Form().Hooks.AskOverlayFileName = [&file](QWidget*) { return file; };
    Trigger("ActionDebugMapEditorLoadOverlayImage");
    EXPECT_EQ(errors.size(), 1u) << "a file that is no picture is reported";
    // 0 means no texture, so a failed load leaves the editor without a background picture.
    EXPECT_EQ(editor.OverlayTexture, 0u);
}

TEST_F(FormMainEditorTest, CopyAsSqlIsTheClientsExport) {
    client.SetMapTileName(kPatch, kTile, "Alby");
    EditorOn();
    // Text left on the clipboard from earlier could otherwise pass for the copy.
    QGuiApplication::clipboard()->clear();
    Trigger("ActionDebugMapEditorCopySQL");
    const std::string expected = client.ExportMapAsSQL(kPatch);
    // Without this, two empty strings would compare equal and the test would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), expected);
}

// The single keys reach the editor from the map view, and stay text in any text field of the window.
TEST_F(FormMainEditorTest, SingleKeysBelongToTheMapView) {
    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    QLineEdit* chat = nullptr;
    // Supplies a panel with a plain text field in place of the real chat. The field's pointer is
    // filled when the panel is created, so chat is null until ShowSidePanel has run.
    form.Hooks.CreateSidePanel = [&chat](TPanelKind, QWidget* parent) {
        auto* panel = new TSidePanel(parent);
        auto* layout = new QVBoxLayout(panel);
        chat = new QLineEdit(panel);
        layout->addWidget(chat);
        return panel;
    };
    form.resize(900, 600);
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapControl()->isVisible(); }));
    ASSERT_NE(form.ShowSidePanel(spChat, 2), nullptr);
    TMapEditor& editor = EditorOn();
    editor.ToggleTileSide(kTile, true);
    client.SetMapSideTerrain(kPatch, kTile, mdNone, TTerrainTypes({ttLand}));
    // Made active and focused right before the keys: other test windows on the display may take the
    // focus between events.
    auto focus = [&form](QWidget* widget) {
        // A widget gets the keyboard focus only in the active window, so the window is activated
        // first. The result tells whether the focus really arrived, as the display may refuse it.
        QApplication::setActiveWindow(&form);
        widget->setFocus();
        return QApplication::focusWidget() == widget;
    };

    ASSERT_TRUE(focus(form.MapControl()));
    QTest::keyClick(form.MapControl(), Qt::Key_T);
    EXPECT_EQ(Terrain(kTile), TTerrainTypes({ttLand, ttTown})) << "the map view's key";

    ASSERT_TRUE(focus(chat));
    // If these keys leaked to the editor, t would take the town away and w would turn the land
    // into water. The terrain must still be land and town from the key pressed before.
    QTest::keyClicks(chat, "tw");
    EXPECT_EQ(chat->text(), "tw");
    EXPECT_EQ(Terrain(kTile), TTerrainTypes({ttLand, ttTown})) << "the text field's keys";
}

} // namespace
} // namespace tolvane
