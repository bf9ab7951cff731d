// The main window's map interaction over the fake transport: what clicks send, which layers blink, flash
// and hide, and how often a map change rebuilds the track layers. The layers live in an offscreen GL
// context; needs an X display with OpenGL (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"

#include "base/Format.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/tests/CacheFixture.h"
#include "client/ui/tests/MainWindowTestSupport.h"

#include <QAction>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTimer>

#include <gtest/gtest.h>

#include <map>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;
using testing::TMainWindowTest;
using testing::WaitUntil;

// Real layers that also count what is built.
class TCountingMapObjects : public TMapObjects {
public:
    using TMapObjects::TMapObjects;
    void BuildTracksLayer(TSessionID sessionID, TPlayerID playerID) override {
        ++TrackBuilds[playerID];
        TMapObjects::BuildTracksLayer(sessionID, playerID);
    }
    void BuildRecentTracksLayer(TSessionID sessionID, TPlayerID playerID, int32_t first,
                                int32_t count) override {
        LastRecentFirst = first;
        TMapObjects::BuildRecentTracksLayer(sessionID, playerID, first, count);
    }
    std::map<TPlayerID, int> TrackBuilds;
    int32_t LastRecentFirst = -1;
};

class FormMainMapTest : public TMainWindowTest {
protected:
    void SetUp() override {
        REQUIRE_WINDOW_DISPLAY();
        ASSERT_TRUE(Context().makeCurrent(&Surface()));
        auto objects = std::make_unique<TCountingMapObjects>(&client);
        objects_ = objects.get();
        Form().SetMapObjects(std::move(objects));
    }
    void TearDown() override {
        if (QOpenGLContext::currentContext() == &Context()) Context().doneCurrent();
    }

    // One context for the whole program: the GL driver then stays loaded until the end, where the leak
    // checker expects it.
    static QOffscreenSurface& Surface() {
        static QOffscreenSurface* surface = [] {
            auto* made = new QOffscreenSurface;
            made->setFormat(QSurfaceFormat::defaultFormat());
            made->create();
            return made;
        }();
        return *surface;
    }
    static QOpenGLContext& Context() {
        static QOpenGLContext* context = [] {
            auto* made = new QOpenGLContext;
            made->create();
            return made;
        }();
        return *context;
    }

    // Session 1 on the patch with players 7 and 8; 7 is controlled and active.
    void Playing() {
        ActiveSession(1, {7, 8}, true);
        client.DoSetPlayerConnected(1, 7, true);
        client.DoSetPlayerActive(1, 7, true);
        client.SetControlledPlayerID(7);
        client.FlushGameEvents();
        TakeLines();
    }

    bool Sent(const std::string& part) {
        for (const std::string& line : TakeLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    bool Visible(int32_t layer) const { return objects_->IsLayerVisible(layer); }

    TCountingMapObjects* objects_ = nullptr;
};

TEST_F(FormMainMapTest, BuildClicksSelectBuildOrClear) {
    Playing();
    const TTileID a = HexTile(1, 1);
    const TTileID b = HexTile(2, 1);
    const TTileID c = HexTile(3, 3);
    struct TCase {
        const char* Name;
        TTileID Selected;
        TTileID Click;
        const char* Sends;
        TTileID SelectedAfter;
    };
    const TCase cases[] = {
        {"first click selects", 0, a, "?BUILD", a},
        {"an offered tile builds", a, b, "PLAYERID 7 BUILD", 0},
        {"the selected tile again clears", a, a, "?STATUS", 0},
        {"a tile not offered clears", a, c, "?STATUS", 0},
    };
    for (const TCase& test : cases) {
        client.DoSetSelectedTileCount(1, 7, 0);
        if (test.Selected != 0) {
            client.DoSetSelectedTile(1, 7, test.Selected);
            client.DoSetTargetTile(1, 7, b, true);
        }
        client.FlushGameEvents();
        TakeLines();
        Form().MapBuildTrack(test.Click);
        const std::vector<std::string> lines = TakeLines();
        ASSERT_FALSE(lines.empty()) << test.Name;
        EXPECT_NE(lines.back().find(test.Sends), std::string::npos) << test.Name << ": " << lines.back();
        EXPECT_EQ(client.GetSelectedTile(1, 7), test.SelectedAfter) << test.Name;
        if (test.SelectedAfter == 0) {
            EXPECT_EQ(client.GetTargetTileCount(1, 7), 0u) << test.Name;
        }
    }
    client.DoSetSelectedTile(1, 7, a);
    client.DoSetTargetTile(1, 7, b, true);
    TakeLines();
    Form().MapBuildTrack(b);
    EXPECT_TRUE(Sent(Format("BUILD %0:d %1:d;", {a, b}))) << "from the selected tile to the clicked one";

    client.DoSetPlayerActive(1, 7, false); // else the active player counts as controlled
    client.SetControlledPlayerID(0);
    client.FlushGameEvents();
    TakeLines();
    Form().MapBuildTrack(a);
    const std::vector<std::string> rest = TakeLines();
    EXPECT_TRUE(rest.empty()) << "no controlled player, no command: " << (rest.empty() ? "" : rest[0]);
}

TEST_F(FormMainMapTest, ItineraryClicksRestartCutOrAppend) {
    Playing();
    const TTileID start = HexTile(0, 0);
    const TTileID a = HexTile(1, 0);
    const TTileID b = HexTile(2, 0);
    const TTileID c = HexTile(3, 0);
    client.FindMap(kPatch)->SetTileNumbers(start, TTileNumbers{tn23});
    client.DoSetPlayerStartTerminal(1, 7, TTerminal(tn23, start));
    struct TCase {
        const char* Name;
        std::vector<TTileID> Planned;
        TTileID Click;
        std::vector<TTileID> After;
    };
    const TCase cases[] = {
        {"the start terminal restarts", {start, a, b}, start, {start}},
        {"a planned tile cuts back to it", {start, a, b, c}, b, {start, a, b}},
        {"the tile after the start keeps the start", {start, a, b}, a, {start, a}},
        {"any other tile is appended", {start, a}, b, {start, a, b}},
    };
    for (const TCase& test : cases) {
        client.SetPlannedItineraryCount(1, 7, 0);
        for (const TTileID tile : test.Planned)
            client.AddPlannedItineraryTile(1, 7, tile);
        client.FlushGameEvents();
        Form().AssembleItinerary(test.Click);
        EXPECT_EQ(client.GetPlannedItineraryTiles(1, 7).TakeRest(), test.After) << test.Name;
    }
}

TEST_F(FormMainMapTest, ClickingTheTrainSendsItToTheCommonEnd) {
    Playing();
    const TTileID end = HexTile(4, 4);
    const TTileID train = HexTile(2, 2);
    client.FindMap(kPatch)->SetTileNumbers(end, TTileNumbers{tn45});
    client.DoSetPlayerEndTerminal(1, 7, TTerminal(tn45, end));
    client.DoSetPlayerItineraryCount(1, 7, 1);
    client.DoSetPlayerItineraryItem(1, 7, 0, TTileSegment(train, mdRight));
    client.DoSetPlayerMotionAllowance(1, 7, 4);
    client.FlushGameEvents();
    ASSERT_EQ(client.GetCommonEndTerminal(1).TileID, end);
    TakeLines();
    Form().MoveTrain(train);
    EXPECT_TRUE(Sent("PLAYERID 7 MOVE 4;")) << "the train's own tile heads for the end";
    Form().MoveTrain(HexTile(3, 2));
    EXPECT_TRUE(Sent(Format("PLAYERID 7 POS %0:d;", {HexTile(3, 2)})));
}

TEST_F(FormMainMapTest, TheChoiceBlinksEveryHalfSecond) {
    Playing();
    TFormMain& form = Form();
    EXPECT_EQ(form.InfrastructureHighlightingTimer()->interval(), 500);
    struct TCase {
        const char* Name;
        bool Build, Targets, Itinerary, Planned, Move;
        int32_t Layer;
    };
    const TCase cases[] = {
        {"building, nothing offered", true, false, false, false, false, TMapObjects::SelectedTilesLayer},
        {"building, tiles offered", true, true, false, false, false, TMapObjects::TargetTilesLayer},
        {"itinerary, nothing planned", false, false, true, false, false, TMapObjects::SelectedTilesLayer},
        {"itinerary, planned", false, false, true, true, false, TMapObjects::TargetTilesLayer},
        {"moving beats the rest", true, true, false, false, true, TMapObjects::FirstTrainLayer},
    };
    for (const TCase& test : cases) {
        client.DoSetCanPlayerBuild(1, 7, test.Build);
        client.DoSetCanPlayerSetItinerary(1, 7, test.Itinerary);
        client.DoSetCanPlayerMove(1, 7, test.Move);
        client.DoSetTargetTileCount(1, 7, 0);
        if (test.Targets) client.DoSetTargetTile(1, 7, HexTile(1, 1), true);
        client.SetPlannedItineraryCount(1, 7, 0);
        if (test.Planned) client.AddPlannedItineraryTile(1, 7, HexTile(1, 1));
        client.FlushGameEvents();
        objects_->SetLayerVisible(test.Layer, false);
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_TRUE(Visible(test.Layer)) << test.Name;
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_FALSE(Visible(test.Layer)) << test.Name;
    }

    client.DoSetCanPlayerMove(1, 7, false);
    client.DoSetCanPlayerBuild(1, 7, true);
    client.DoSetSelectedTileCount(1, 7, 0);
    form.StartBuilding(1, 7);
    EXPECT_TRUE(form.InfrastructureHighlightingTimer()->isActive()) << "nothing selected yet";
    form.StopBuilding(1, 7);
    EXPECT_FALSE(form.InfrastructureHighlightingTimer()->isActive());
    EXPECT_FALSE(Visible(TMapObjects::SelectedTilesLayer));
    EXPECT_FALSE(Visible(TMapObjects::TargetTilesLayer));
}

TEST_F(FormMainMapTest, OthersNewestTrackFlashesForTenSeconds) {
    Playing();
    TFormMain& form = Form();
    const int32_t ownLayer = TMapObjects::FirstRecentTrackLayer;
    const int32_t otherLayer = TMapObjects::FirstRecentTrackLayer + 1;
    for (const TPlayerID player : {7u, 8u}) {
        client.SetRecentTrackCount(1, player, 1);
        client.SetRecentTrackSegment(1, player, 0, TTileSegment(HexTile(1, 1), mdRight));
    }
    form.TracksChanged(1, 7);
    EXPECT_FALSE(Visible(ownLayer)) << "this client's own player built it";
    EXPECT_FALSE(form.RecentTracksTimer()->isActive());

    form.TracksChanged(1, 8);
    EXPECT_TRUE(Visible(otherLayer));
    EXPECT_TRUE(form.RecentTracksTimer()->isActive());
    EXPECT_EQ(form.RecentTracksTimer()->interval(), 200);
    for (int tick = 1; tick <= 50; ++tick)
        form.RecentTracksTimerTimer();
    EXPECT_EQ(objects_->LastRecentFirst, 50);
    EXPECT_TRUE(Visible(otherLayer)) << "still shown after 50 ticks";
    EXPECT_TRUE(form.RecentTracksTimer()->isActive());
    form.RecentTracksTimerTimer();
    EXPECT_FALSE(Visible(otherLayer)) << "hidden at tick 51";
    EXPECT_FALSE(form.RecentTracksTimer()->isActive());
    EXPECT_EQ(client.GetRecentTrackCount(1, 7), 0u);
    EXPECT_EQ(client.GetRecentTrackCount(1, 8), 0u);

    client.SetRecentTrackCount(1, 8, 1);
    client.SetRecentTrackSegment(1, 8, 0, TTileSegment(HexTile(1, 1), mdRight));
    form.TracksChanged(1, 8);
    EXPECT_EQ(form.RecentTracksTick(), 0) << "a later change starts again";
}

TEST_F(FormMainMapTest, MapChangeRebuildsEveryTrackLayerOnce) {
    ActiveSession(1, {1, 2, 3, 4, 5, 6}, true);
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    objects_->TrackBuilds.clear();
    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    form.MapChanged(1); // unless the loaded map's notification has shown it already
    for (TPlayerID player = 1; player <= 6; ++player)
        EXPECT_EQ(objects_->TrackBuilds[player], 1) << "player " << player;
    EXPECT_EQ(objects_->TrackBuilds[0], 2) << "the common layer: with the map, and with the players'";
    objects_->TrackBuilds.clear();
    form.MapChanged(1);
    EXPECT_TRUE(objects_->TrackBuilds.empty()) << "the map is shown already";
}

TEST_F(FormMainMapTest, FindTownZoomsInToFourAtLeast) {
    Playing();
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    QAction* town = form.Action("ActionViewFindTown00");
    town->setData(static_cast<qulonglong>(HexTile(2, 2)));
    for (const auto& [before, after] : {std::pair{2.0, 4.0}, std::pair{6.0, 6.0}}) {
        form.MapRenderer()->Zoom = before;
        town->trigger();
        EXPECT_DOUBLE_EQ(form.MapRenderer()->Zoom, after) << before;
    }
    town->setData(0);
    form.MapRenderer()->Zoom = 1.0;
    town->trigger();
    EXPECT_DOUBLE_EQ(form.MapRenderer()->Zoom, 1.0) << "no tile, no move";
}

TEST_F(FormMainMapTest, SpecialDestinationsOneOrAll) {
    Playing();
    TFormMain& form = Form();
    QAction* first = form.Action("ActionViewShowSpecialDestination00");
    QAction* second = form.Action("ActionViewShowSpecialDestination01");
    QAction* hidden = form.Action("ActionViewShowSpecialDestination02");
    QAction* all = form.Action("ActionViewShowAllSpecialDestinations");
    for (QAction* action : {first, second}) {
        action->setVisible(true);
        action->setData(static_cast<int>(tn21) + static_cast<int>(action == second));
    }
    all->trigger();
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(hidden->isChecked()) << "only the visible ones";
    EXPECT_TRUE(Visible(TMapObjects::SpecialDestinationLayer));
    first->trigger();
    EXPECT_FALSE(all->isChecked()) << "one unchecked unchecks all";
    EXPECT_TRUE(Visible(TMapObjects::SpecialDestinationLayer));
    second->trigger();
    EXPECT_FALSE(Visible(TMapObjects::SpecialDestinationLayer)) << "nothing chosen";
}

} // namespace
} // namespace tolvane
