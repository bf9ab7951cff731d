// The main window's map interaction over the fake transport: what clicks send, which layers blink, flash
// and hide, and how often a map change rebuilds the track layers. The layers live in an offscreen GL
// context; needs an X display with OpenGL (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"
#include "client/ui/GamePlayPanel.h"
#include "client/ui/PlayerInfoFrame.h"

#include "base/Format.h"
#include "base/Strings.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/tests/CacheFixture.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "client/ui/tests/MapPointerSupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace tolvane {
namespace {

using testing::HexTile;
using testing::kPatch;
using testing::PointAt;
using testing::TMainWindowTest;
using testing::WaitUntil;

// Real layers that also count what is built.
class TCountingMapObjects : public TMapObjects {
public:
    using TMapObjects::TMapObjects;
    // Counts first and then builds for real, so the tests that look at visible layers work on the
    // same objects. The common track layer is counted under player 0.
    void BuildTracksLayer(TSessionID sessionID, TPlayerID playerID) override {
        ++TrackBuilds[playerID];
        TMapObjects::BuildTracksLayer(sessionID, playerID);
    }
    void BuildRecentTracksLayer(TSessionID sessionID, TPlayerID playerID, int32_t first,
                                int32_t count) override {
        // Keeps the argument of the latest call. The flash test reads it to see which tick the
        // layer was last built for.
        LastRecentFirst = first;
        TMapObjects::BuildRecentTracksLayer(sessionID, playerID, first, count);
    }
    // Keyed by player id, not by position. Reading a missing player with square brackets adds an
    // entry of 0, so a test must clear the map before it asks whether it is empty.
    std::map<TPlayerID, int> TrackBuilds;
    int32_t LastRecentFirst = -1;
};

class FormMainMapTest : public TMainWindowTest {
protected:
    // The context is made current before the layers are created, because they live in it. The raw
    // pointer is taken before the move, as the unique_ptr is null afterwards; from then on the
    // window owns the object.
    void SetUp() override {
        REQUIRE_WINDOW_DISPLAY();
        ASSERT_TRUE(Context().makeCurrent(&Surface()));
        auto objects = std::make_unique<TCountingMapObjects>(&client);
        objects_ = objects.get();
        Form().SetMapObjects(std::move(objects));
    }
    void TearDown() override {
        // The window's own map view can have made another context current during the test, and
        // that one is not released here.
        if (QOpenGLContext::currentContext() == &Context()) Context().doneCurrent();
    }

    // One context for the whole program: the GL driver then stays loaded until the end, where the leak
    // checker expects it.
    static QOffscreenSurface& Surface() {
        // Created on first use and deliberately left undeleted, so it outlasts every test. The
        // format has to be set before create, which uses it.
        static QOffscreenSurface* surface = [] {
            auto* made = new QOffscreenSurface;
            made->setFormat(QSurfaceFormat::defaultFormat());
            made->create();
            return made;
        }();
        return *surface;
    }
    static QOpenGLContext& Context() {
        // Shared by all tests like the surface, which is why TearDown merely releases it and
        // destroys nothing.
        static QOpenGLContext* context = [] {
            auto* made = new QOpenGLContext;
            made->create();
            return made;
        }();
        return *context;
    }

    // Session 1 on the patch with players 7 and 8; 7 is controlled and active.
    void Playing() {
        // The flush delivers the notifications queued by the setters. The lines the window sends
        // in answer are then thrown away, so a test starts with an empty record of what was sent.
        ActiveSession(1, {7, 8}, true);
        client.DoSetPlayerConnected(1, 7, true);
        client.DoSetPlayerActive(1, 7, true);
        client.SetControlledPlayerID(7);
        client.FlushGameEvents();
        TakeLines();
    }

    // Takes all the lines sent so far, including those that do not match. A second question about
    // the same click would find nothing, so each action gets one call.
    bool Sent(const std::string& part) {
        for (const std::string& line : TakeLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    bool Visible(int32_t layer) const { return objects_->IsLayerVisible(layer); }

    // The window shown with the patch on its map view, once the view reads its pixels as tiles.
    bool MapShown() {
        TFormMain& form = Form();
        testing::ShowPatch(client, form);
        // The pixel is computed on every poll, since showing the window can still change the view.
        // Reading the same tile back from it proves that the projection is ready for clicks.
        return WaitUntil([&] {
            if (form.MapRenderer() == nullptr || !form.MapControl()->isVisible()) return false;
            const TPoint pixel = Centre(HexTile(2, 2));
            return form.MapRenderer()->GetTileAt(pixel.X, pixel.Y) == HexTile(2, 2);
        });
    }
    // Needs an existing renderer, so MapShown must have succeeded or must itself have checked for
    // one. The pixel holds for the present zoom and position of the view.
    TPoint Centre(TTileID tile) { return Form().MapRenderer()->WorldToScreen(client.GetTilePosition(tile)); }

    // Not owned: the window holds the object, and this pointer is for looking at it.
    TCountingMapObjects* objects_ = nullptr;
};

// One click handler does three things depending on what is selected. With tile a selected and b
// offered, a click on b builds, while a click on a or on the unoffered c drops the selection.
TEST_F(FormMainMapTest, BuildClicksSelectBuildOrClear) {
    Playing();
    const TTileID a = HexTile(1, 1);
    const TTileID b = HexTile(2, 1);
    const TTileID c = HexTile(3, 3);
    // Selected is 0 where the case starts without a selection. Sends is a part of the last line
    // expected, and SelectedAfter is 0 where the click uses up or clears the selection.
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
        // Starts each case from no selection. The offered tile is added just for the cases that
        // have a selected one.
        client.DoSetSelectedTileCount(1, 7, 0);
        if (test.Selected != 0) {
            client.DoSetSelectedTile(1, 7, test.Selected);
            client.DoSetTargetTile(1, 7, b, true);
        }
        client.FlushGameEvents();
        // Setting the state can itself make the window send something, so the record is emptied
        // right before the click.
        TakeLines();
        Form().MapBuildTrack(test.Click);
        const std::vector<std::string> lines = TakeLines();
        ASSERT_FALSE(lines.empty()) << test.Name;
        // Looks at the last line, because the click may send others before the command that
        // counts.
        EXPECT_NE(lines.back().find(test.Sends), std::string::npos) << test.Name << ": " << lines.back();
        EXPECT_EQ(client.GetSelectedTile(1, 7), test.SelectedAfter) << test.Name;
        // Offers belong to a selected tile, so once that is gone they must be gone too. Otherwise
        // the next click could build from a tile no longer chosen.
        if (test.SelectedAfter == 0) {
            EXPECT_EQ(client.GetTargetTileCount(1, 7), 0u) << test.Name;
        }
    }
    // The table checks just that a build command goes out. This repeats it to check the order of
    // the two tiles: the selected one first, then the one clicked.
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
    // The message reads the first line only if there is one, since indexing an empty vector would
    // be undefined.
    EXPECT_TRUE(rest.empty()) << "no controlled player, no command: " << (rest.empty() ? "" : rest[0]);
}

// A click on a tile already planned shortens the plan to end there, and a new tile goes on at the
// end. From start, a, b, c a click on b leaves start, a, b.
TEST_F(FormMainMapTest, ItineraryClicksRestartCutOrAppend) {
    Playing();
    const TTileID start = HexTile(0, 0);
    const TTileID a = HexTile(1, 0);
    const TTileID b = HexTile(2, 0);
    const TTileID c = HexTile(3, 0);
    // The tile needs its number on the map as well as in the player's terminal, so that the two
    // agree about where the route begins.
    client.FindMap(kPatch)->SetTileNumbers(start, TTileNumbers{tn23});
    client.DoSetPlayerStartTerminal(1, 7, TTerminal(tn23, start));
    struct TCase {
        const char* Name;
        std::vector<TTileID> Planned;
        TTileID Click;
        std::vector<TTileID> After;
    };
    // The third row is the edge of the cutting rule: the clicked tile comes directly after the
    // start, and the plan must keep both instead of collapsing to one tile.
    const TCase cases[] = {
        {"the start terminal restarts", {start, a, b}, start, {start}},
        {"a planned tile cuts back to it", {start, a, b, c}, b, {start, a, b}},
        {"the tile after the start keeps the start", {start, a, b}, a, {start, a}},
        {"any other tile is appended", {start, a}, b, {start, a, b}},
    };
    for (const TCase& test : cases) {
        // Empties the plan and fills it anew, so a case does not build on the result of the one
        // before.
        client.SetPlannedItineraryCount(1, 7, 0);
        for (const TTileID tile : test.Planned)
            client.AddPlannedItineraryTile(1, 7, tile);
        client.FlushGameEvents();
        Form().AssembleItinerary(test.Click);
        EXPECT_EQ(client.GetPlannedItineraryTiles(1, 7).TakeRest(), test.After) << test.Name;
    }
}

// A click on the tile where the train stands names no destination of its own, so the whole
// allowance is sent as a distance. A click anywhere else sends that tile as the position to reach.
TEST_F(FormMainMapTest, ClickingTheTrainSendsItToTheCommonEnd) {
    Playing();
    const TTileID end = HexTile(4, 4);
    const TTileID train = HexTile(2, 2);
    client.FindMap(kPatch)->SetTileNumbers(end, TTileNumbers{tn45});
    client.DoSetPlayerEndTerminal(1, 7, TTerminal(tn45, end));
    // An itinerary of a single item is enough to place the train: its tile is where the train
    // stands.
    client.DoSetPlayerItineraryCount(1, 7, 1);
    client.DoSetPlayerItineraryItem(1, 7, 0, TTileSegment(train, mdRight));
    client.DoSetPlayerMotionAllowance(1, 7, 4);
    client.FlushGameEvents();
    // The move to the end relies on a common end terminal, so the test makes sure that the client
    // has worked it out from the player's terminal.
    ASSERT_EQ(client.GetCommonEndTerminal(1).TileID, end);
    TakeLines();
    Form().MoveTrain(train);
    // The 4 is the allowance set above. The session and player ahead of it show on whose behalf
    // the command is sent.
    EXPECT_TRUE(Sent("PLAYERID 7 MOVE 4;")) << "the train's own tile heads for the end";
    Form().MoveTrain(HexTile(3, 2));
    EXPECT_TRUE(Sent(Format("PLAYERID 7 POS %0:d;", {HexTile(3, 2)})));
}

// The server answers a move with every tile the train passed, the one it left first: the mover's own window
// shows the train where it stopped, with the distance and the actions left to it there, as the other
// windows do.
TEST_F(FormMainMapTest, TheMoversOwnTrainStandsWhereTheServerPutIt) {
    Playing();
    TFormMain& form = Form();
    const TTileID a = HexTile(1, 1);
    const TTileID b = HexTile(2, 1);
    const TTileID c = HexTile(3, 1);
    const TTileID d = HexTile(4, 1);
    // The train and its distance belong to the operating stage of a running race, so the session
    // is put there before the itinerary is filled in.
    client.DoSetOperatingStage(1, true);
    client.DoSetSessionRunning(1, true);
    client.DoSetSessionRaceStarted(1, true);
    const TTileID way[] = {a, b, c, d};
    // Lays out a route of four tiles. With the train on the first, three steps remain to the end,
    // which is the distance of -3 asserted below.
    for (int32_t i = 0; i < 4; ++i)
        client.UpdatePlayerItineraryItem(1, 7, i, way[i]);
    client.DoSetPlayerTrainPosition(1, 7, a);
    client.DoSetPlayerMotionAllowance(1, 7, 5);
    client.DoSetCanPlayerMove(1, 7, true);
    client.FlushGameEvents();
    // The panel is opened after the state has been flushed, so its labels start from the finished
    // position.
    form.ShowGamePlayPanel();
    auto* play = qobject_cast<TPanelGamePlay*>(form.GetSidePanel(1));
    ASSERT_NE(play, nullptr);
    QLabel* distance = play->PlayerInfoFrames[0]->TrackLengthLabel;
    QCoreApplication::processEvents();
    // Asserted rather than expected, because the values after the move mean nothing if the train
    // did not start on a with the move action enabled.
    ASSERT_EQ(client.GetPlayerTrainItem(1, 7), a);
    ASSERT_EQ(distance->text().toStdString(), " -3");
    ASSERT_TRUE(form.Action("ActionGameMoveTrain")->isEnabled());

    TakeLines();
    form.MoveTrain(c);
    // Compares the whole list: a move is one line and nothing else, with the target tile as its
    // position.
    ASSERT_EQ(TakeLines(), std::vector<std::string>{Format("SID 1 PLAYERID 7 POS %0:d;", {c})});
    // The server's answer, then its answers to what the window asks after it.
    const std::map<std::string, std::string> answers = {
        {"SID 1 ?STATUS", Format("SID 1 STATUS OPERATINGSTAGE PLAYERID 7 RACE FROM 23 %0:d TO 45 %1:d ACTIVE "
                                 "DONE PLAYERID 8 RACE FROM 23 %0:d TO 45 %1:d WAIT;",
                                 {a, d})},
        {"SID 1 PLAYERID 7 ?QINFO",
         Format("SID 1 PLAYERID 7 QINFO \"P7\" #FF0000 #0000FF 30 4 0 %0:d %1:d 1 1 1 0;", {c, d})}};
    // Names the tiles in the order passed, so the first is the one the train left. Taking that for
    // the new position would put the train back on a instead of on c.
    std::string reply = Format("SID 1 PLAYERID 7 POS %0:d %1:d %2:d COST 2 DIR 90;", {a, b, c});
    // Plays the server: it delivers the reply, lets the window react and collects the answers to
    // whatever it asks next. It ends when nothing known is asked, and ten rounds at most keep a
    // window that asks for ever from hanging the test.
    for (int round = 0; round < 10 && !reply.empty(); ++round) {
        client.ReceiveText(reply);
        QCoreApplication::processEvents();
        reply.clear();
        // One line can hold several requests, each closed by a semicolon. They are split and
        // trimmed to match the keys of the table, and a request without an entry gets no answer.
        for (const std::string& line : TakeLines())
            for (const std::string& part : SplitString(line, ';'))
                if (const auto answer = answers.find(std::string(Trim(part))); answer != answers.end())
                    reply += answer->second;
    }
    EXPECT_EQ(client.GetPlayerTrainItem(1, 7), c);
    // From c just one step is left to d, so the label goes from -3 to -1 once the server's answers
    // are in.
    EXPECT_EQ(distance->text().toStdString(), " -1");
    EXPECT_FALSE(form.Action("ActionGameMoveTrain")->isEnabled()) << "the allowance is spent";
    EXPECT_TRUE(form.Action("ActionGameFinishTurn")->isEnabled());
}

// The timer's handler toggles one layer, chosen by what the player may do now. Moving comes first;
// otherwise the offered or planned tiles blink if there are any, and the selected tiles if not.
TEST_F(FormMainMapTest, TheChoiceBlinksEveryHalfSecond) {
    Playing();
    TFormMain& form = Form();
    EXPECT_EQ(form.InfrastructureHighlightingTimer()->interval(), 500);
    struct TCase {
        const char* Name;
        bool Build, Targets, Itinerary, Planned, Move;
        int32_t Layer;
    };
    // The last row also has the right to build and an offered tile, so it fails if moving is not
    // looked at first.
    const TCase cases[] = {
        {"building, nothing offered", true, false, false, false, false, TMapObjects::SelectedTilesLayer},
        {"building, tiles offered", true, true, false, false, false, TMapObjects::TargetTilesLayer},
        {"itinerary, nothing planned", false, false, true, false, false, TMapObjects::SelectedTilesLayer},
        {"itinerary, planned", false, false, true, true, false, TMapObjects::TargetTilesLayer},
        {"moving beats the rest", true, true, false, false, true, TMapObjects::FirstTrainLayer},
    };
    for (const TCase& test : cases) {
        // Every right and count is written in each case, also when it is off, so nothing carries
        // over from the previous row.
        client.DoSetCanPlayerBuild(1, 7, test.Build);
        client.DoSetCanPlayerSetItinerary(1, 7, test.Itinerary);
        client.DoSetCanPlayerMove(1, 7, test.Move);
        client.DoSetTargetTileCount(1, 7, 0);
        if (test.Targets) client.DoSetTargetTile(1, 7, HexTile(1, 1), true);
        client.SetPlannedItineraryCount(1, 7, 0);
        if (test.Planned) client.AddPlannedItineraryTile(1, 7, HexTile(1, 1));
        client.FlushGameEvents();
        // Hidden after the flush, because the window's reactions to the events may change the
        // layer. From here the first tick must show it and the second hide it.
        objects_->SetLayerVisible(test.Layer, false);
        // The handler is called directly, so the test does not have to wait half a second for each
        // step.
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_TRUE(Visible(test.Layer)) << test.Name;
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_FALSE(Visible(test.Layer)) << test.Name;
    }

    client.DoSetCanPlayerMove(1, 7, false);
    client.DoSetCanPlayerBuild(1, 7, true);
    client.DoSetSelectedTileCount(1, 7, 0);
    // Starting to build without a selection is the state in which the player has something to
    // choose, so the blinking must begin. Stopping ends it and leaves both layers hidden,
    // whichever half of the blink they were in.
    form.StartBuilding(1, 7);
    EXPECT_TRUE(form.InfrastructureHighlightingTimer()->isActive()) << "nothing selected yet";
    form.StopBuilding(1, 7);
    EXPECT_FALSE(form.InfrastructureHighlightingTimer()->isActive());
    EXPECT_FALSE(Visible(TMapObjects::SelectedTilesLayer));
    EXPECT_FALSE(Visible(TMapObjects::TargetTilesLayer));
}

// A window left open for hours: once nothing is left to choose, the blinking stops instead of
// redrawing the whole map twice a second for ever.
TEST_F(FormMainMapTest, TheBlinkingEndsWithTheChoice) {
    Playing();
    TFormMain& form = Form();
    QTimer* timer = form.InfrastructureHighlightingTimer();
    struct TCase {
        const char* Name;
        std::function<void()> Start;
    };
    const TCase cases[] = {
        {"own itinerary confirmed",
         [&] {
             // Granting and then withdrawing the right goes through two flushes, so the window
             // sees both changes. The first sets the timer going, and the withdrawal alone does
             // not stop it.
             client.DoSetCanPlayerSetItinerary(1, 7, true);
             client.FlushGameEvents();
             client.DoSetCanPlayerSetItinerary(1, 7, false);
             client.FlushGameEvents();
         }},
        {"another player's itinerary", [&] { form.StartItinerary(1, 8); }},
    };
    for (const TCase& c : cases) {
        // Stopped first, so a running timer can have been started by this case alone.
        timer->stop();
        c.Start();
        ASSERT_TRUE(timer->isActive()) << c.Name;
        // The tick is where the end is noticed: it finds nothing left to choose for the player
        // controlled here and stops the timer.
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_FALSE(timer->isActive()) << c.Name;
    }
}

// Both players are played here. One status reply hands the turn on: the new player's train blinks for
// the whole turn, whether its id comes before or after the last player's (every round wraps once).
TEST_F(FormMainMapTest, TheTurnsNewPlayerBlinksWhicheverIdComesFirst) {
    Playing();
    TFormMain& form = Form();
    QTimer* timer = form.InfrastructureHighlightingTimer();
    // Playing connects player 7 alone. With 8 connected too, control can pass between them within
    // this window.
    client.DoSetPlayerConnected(1, 8, true);
    for (const TPlayerID player : {7u, 8u}) {
        // Two items give each player a step to make and a train on the first tile, so there is a
        // train layer to blink for either of them.
        client.DoSetPlayerItineraryItem(1, player, 0, TTileSegment(HexTile(1, 1), mdRight));
        client.DoSetPlayerItineraryItem(1, player, 1, TTileSegment(HexTile(2, 1), mdLeft));
    }
    client.FlushGameEvents();
    struct TCase {
        const char* Name;
        const char* Before;
        const char* After;
        TPlayerID Next;
    };
    // The word active follows the player on turn. In the first row it passes from 7 to 8, in the
    // second from 8 back to 7, so the reply that ends one turn is read before the one that starts
    // the next in one row and after it in the other.
    const TCase cases[] = {
        {"to a higher id", "SID 1 STATUS operatingstage playerid 7 active move 3 playerid 8;",
         "SID 1 STATUS operatingstage playerid 7 playerid 8 active move 3;", 8},
        {"round wraps to a lower id", "SID 1 STATUS operatingstage playerid 7 playerid 8 active move 3;",
         "SID 1 STATUS operatingstage playerid 7 active move 3 playerid 8;", 7},
    };
    for (const TCase& c : cases) {
        client.ReceiveText(c.Before);
        client.FlushGameEvents();
        // The first reply may have started the timer for the earlier player. Stopping it means
        // that the second reply has to start it for the new one.
        timer->stop();
        client.ReceiveText(c.After);
        client.FlushGameEvents();
        ASSERT_EQ(client.GetControlledPlayerID(), c.Next) << c.Name;
        EXPECT_TRUE(timer->isActive()) << c.Name;
        const int32_t layer = TMapObjects::FirstTrainLayer + (c.Next == 7 ? 0 : 1);
        // The layer can be in either half of the blink here, so the test asks for a change and not
        // for a fixed state.
        const bool shown = Visible(layer);
        form.InfrastructureHighlightingTimerTimer();
        EXPECT_NE(Visible(layer), shown) << c.Name << ": the new player's train blinks";
    }

    // Switched away and back while the blink has the train hidden: it shows again.
    client.ReceiveText("SID 1 STATUS operatingstage playerid 7 active move 3 playerid 8 active move 2;");
    client.FlushGameEvents();
    // Control is moved by hand this time. The train is then hidden as a tick would leave it, and
    // handing control to 8 must show it again, or it would stay missing while the other train
    // blinks.
    client.SetControlledPlayerID(7);
    objects_->SetLayerVisible(TMapObjects::FirstTrainLayer, false);
    client.SetControlledPlayerID(8);
    EXPECT_TRUE(Visible(TMapObjects::FirstTrainLayer)) << "7's train, no longer blinking";
    client.SetControlledPlayerID(7);
    EXPECT_TRUE(Visible(TMapObjects::FirstTrainLayer + 1)) << "8's train";
    EXPECT_TRUE(timer->isActive()) << "7 may still move";
    timer->stop();
}

TEST_F(FormMainMapTest, OthersNewestTrackFlashesForTenSeconds) {
    Playing();
    TFormMain& form = Form();
    // Layers go by a player's position in the session, not by id: 7 is at position 0 and 8 at
    // position 1.
    const int32_t ownLayer = TMapObjects::FirstRecentTrackLayer;
    const int32_t otherLayer = TMapObjects::FirstRecentTrackLayer + 1;
    // Both players get the same new track, so who built it is the one thing that can make a
    // difference.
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
    // Fifty ticks of 200 milliseconds make ten seconds. Each tick passes its number on as the
    // first segment to draw, so the last build sees 50.
    for (int tick = 1; tick <= 50; ++tick)
        form.RecentTracksTimerTimer();
    EXPECT_EQ(objects_->LastRecentFirst, 50);
    EXPECT_TRUE(Visible(otherLayer)) << "still shown after 50 ticks";
    EXPECT_TRUE(form.RecentTracksTimer()->isActive());
    // The end hides the newest track of every position, not only of the player who built last.
    const int32_t lastLayer = TMapObjects::FirstRecentTrackLayer + TMapObjects::MaxPlayerLayers - 1;
    for (int32_t layer = TMapObjects::FirstRecentTrackLayer; layer <= lastLayer; ++layer)
        objects_->SetLayerVisible(layer, true);
    // Tick 51 is past the end: it hides the layers, stops the timer and empties the players' lists
    // of new track, so the old segments do not flash again with the next change.
    form.RecentTracksTimerTimer();
    for (int32_t layer = TMapObjects::FirstRecentTrackLayer; layer <= lastLayer; ++layer)
        EXPECT_FALSE(Visible(layer)) << "layer " << layer << " hidden at tick 51";
    EXPECT_FALSE(form.RecentTracksTimer()->isActive());
    EXPECT_EQ(client.GetRecentTrackCount(1, 7), 0u);
    EXPECT_EQ(client.GetRecentTrackCount(1, 8), 0u);

    client.SetRecentTrackCount(1, 8, 1);
    client.SetRecentTrackSegment(1, 8, 0, TTileSegment(HexTile(1, 1), mdRight));
    form.TracksChanged(1, 8);
    // The counter has to go back to 0. If it stayed at 51, the next new track would be hidden at
    // its first tick.
    EXPECT_EQ(form.RecentTracksTick(), 0) << "a later change starts again";
}

// Only track this user did not build by hand flashes: a computer player's, even one played here, or a
// player's of another client; and only when there is new track to show.
TEST_F(FormMainMapTest, NewestTrackFlashesForComputerAndRemotePlayersOnly) {
    Playing();
    TFormMain& form = Form();
    struct TCase {
        const char* Name;
        TPlayerID Player;
        bool PlayedHere, Computer;
        uint32_t NewTrack;
        bool Flashes;
    };
    // The first two rows differ just in the computer flag and the last two just in the amount of
    // track, so each pair tests one condition by itself.
    const TCase cases[] = {
        {"played here by hand", 7, true, false, 1, false},
        {"a computer player played here", 7, true, true, 1, true},
        {"played from another client", 8, false, false, 1, true},
        {"another client's, nothing new", 8, false, false, 0, false},
    };
    for (const TCase& c : cases) {
        // Connected means played from this client. The flag is set both ways because the rows use
        // the same two players again.
        client.DoSetPlayerConnected(1, c.Player, c.PlayedHere);
        client.DoSetPlayerAI(1, c.Player, c.Computer);
        client.FlushGameEvents();
        client.SetRecentTrackCount(1, c.Player, c.NewTrack);
        if (c.NewTrack > 0)
            client.SetRecentTrackSegment(1, c.Player, 0, TTileSegment(HexTile(1, 1), mdRight));
        // Asks the client for the position instead of assuming it, since the layer number is
        // counted from there.
        const int32_t layer = TMapObjects::FirstRecentTrackLayer + client.IndexOfPlayer(1, c.Player);
        // With the layer hidden and the timer stopped, both can come on through the call below
        // alone.
        objects_->SetLayerVisible(layer, false);
        form.RecentTracksTimer()->stop();
        form.TracksChanged(1, c.Player);
        EXPECT_EQ(Visible(layer), c.Flashes) << c.Name;
        EXPECT_EQ(form.RecentTracksTimer()->isActive(), c.Flashes) << c.Name;
    }
    form.RecentTracksTimer()->stop();
}

// Building track layers is costly work, repeated per player, so a map change must do it once for
// each of the six and not again when the same map is announced a second time.
TEST_F(FormMainMapTest, MapChangeRebuildsEveryTrackLayerOnce) {
    ActiveSession(1, {1, 2, 3, 4, 5, 6}, true);
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    // Showing the window may already have built layers. The count starts here, so it covers the
    // loaded map and nothing before it.
    objects_->TrackBuilds.clear();
    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    form.MapChanged(1); // unless the loaded map's notification has shown it already
    for (TPlayerID player = 1; player <= 6; ++player)
        EXPECT_EQ(objects_->TrackBuilds[player], 1) << "player " << player;
    EXPECT_EQ(objects_->TrackBuilds[0], 2) << "the common layer: with the map, and with the players'";
    // Also removes the entries that reading the counts has added, without which the check for
    // emptiness below could not hold.
    objects_->TrackBuilds.clear();
    form.MapChanged(1);
    EXPECT_TRUE(objects_->TrackBuilds.empty()) << "the map is shown already";
}

// A new map checks its own entry of the map menu and unchecks the others; a map the menu does not list
// (it came after the menu was built) leaves every entry unchecked.
TEST_F(FormMainMapTest, MapChangeChecksOnlyTheMapsMenuEntry) {
    ActiveSession(1, {7, 8}, true);
    client.SetMapExists("Other", true);
    TFormMain& form = Form();
    // The menu is built while two maps are known. A map added after this call has no entry, which
    // the second half of the test depends on.
    form.UpdateMapsSubMenu();
    QAction* patch = form.FindMapAction(kPatch);
    QAction* other = form.FindMapAction("Other");
    ASSERT_NE(patch, nullptr);
    ASSERT_NE(other, nullptr);
    // Checked by hand, so that the map change has a wrong mark to remove as well as the right one
    // to set.
    other->setChecked(true);
    client.SetMapExists("Later", true);
    // The new map is given tiles, so that the view has something to load when the session moves to
    // it.
    testing::FillWithLand(*client.FindMap("Later"));
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));

    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    form.MapChanged(1); // unless the loaded map's notification has shown it already
    ASSERT_EQ(form.MapRenderer()->GetCurrentMapName(), kPatch);
    EXPECT_TRUE(patch->isChecked());
    EXPECT_FALSE(other->isChecked());

    // Moves the session itself to the unlisted map. The mark on the earlier map must go, although
    // there is no entry to take it over.
    client.DoSetSessionMap(1, "Later");
    client.DoSetMapLoaded("Later", true);
    client.FlushGameEvents();
    form.MapChanged(1);
    ASSERT_EQ(form.MapRenderer()->GetCurrentMapName(), "Later");
    EXPECT_FALSE(patch->isChecked());
    EXPECT_FALSE(other->isChecked());
}

// Switching to another game on the same map keeps the map but shows none of the previous game's players;
// a late notice of the previous game changes no layer.
TEST_F(FormMainMapTest, AnotherSessionOnTheSameMapShowsOnlyItsPlayers) {
    // The first game has four players and the other two, so positions 2 and 3 exist in just one of
    // them. Leftover layers would show up there.
    ActiveSession(2, {5, 6}, true);
    ActiveSession(1, {1, 2, 3, 4}, true);
    client.DoSetSessionConnected(1, true);
    client.DoSetMapLoaded(kPatch, true);
    client.FlushGameEvents();
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    form.MapChanged(1);
    form.ShowTracks(1);
    form.ShowItineraries(1);
    // Asserts that all four layers were visible before the switch; otherwise finding two of them
    // hidden later would prove nothing.
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(Visible(TMapObjects::FirstTrackLayer + i)) << i;

    // Connecting to the second session makes it the active one, as asserted below. The window
    // reacts to that by itself, without a call to MapChanged.
    client.DoSetSessionConnected(2, true);
    client.FlushGameEvents();
    ASSERT_EQ(client.GetActiveSessionID(), 2u);
    // Positions 0 and 1 now belong to players 5 and 6 and stay shown. Positions 2 and 3 have no
    // player in this game and must be hidden.
    for (int32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Visible(TMapObjects::FirstTrackLayer + i), i < 2) << i;
    for (int32_t i = 2; i < 4; ++i)
        EXPECT_FALSE(Visible(TMapObjects::FirstItineraryLayer + i)) << i;
    objects_->TrackBuilds.clear();
    // Player 3 sat at position 2 of the old session. The notice must neither build a layer nor
    // bring that one back into view.
    client.OnTracksChange(1, 3);
    EXPECT_TRUE(objects_->TrackBuilds.empty());
    EXPECT_FALSE(Visible(TMapObjects::FirstTrackLayer + 2));
}

// Finding a town raises a smaller zoom to 4 and leaves a larger one alone: 2 becomes 4 and 6 stays
// 6, so a player who has zoomed in further is not thrown back out.
TEST_F(FormMainMapTest, FindTownZoomsInToFourAtLeast) {
    Playing();
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    QAction* town = form.Action("ActionViewFindTown00");
    // The action carries the town's tile as its data, so one handler can serve every town in the
    // menu.
    town->setData(static_cast<qulonglong>(HexTile(2, 2)));
    for (const auto& [before, after] : {std::pair{2.0, 4.0}, std::pair{6.0, 6.0}}) {
        form.MapRenderer()->Zoom = before;
        town->trigger();
        EXPECT_DOUBLE_EQ(form.MapRenderer()->Zoom, after) << before;
    }
    // 0 is the value for no tile. The zoom of 1 would have become 4 if the handler had gone ahead.
    town->setData(0);
    form.MapRenderer()->Zoom = 1.0;
    town->trigger();
    EXPECT_DOUBLE_EQ(form.MapRenderer()->Zoom, 1.0) << "no tile, no move";
}

// The layer is visible as long as one destination is checked. The entry for all follows the single
// ones: unchecking the first takes its mark away, while the second keeps the layer shown.
TEST_F(FormMainMapTest, SpecialDestinationsOneOrAll) {
    Playing();
    TFormMain& form = Form();
    QAction* first = form.Action("ActionViewShowSpecialDestination00");
    QAction* second = form.Action("ActionViewShowSpecialDestination01");
    QAction* hidden = form.Action("ActionViewShowSpecialDestination02");
    QAction* all = form.Action("ActionViewShowAllSpecialDestinations");
    for (QAction* action : {first, second}) {
        action->setVisible(true);
        // The comparison adds 1 for the second action, so the two carry neighbouring values and
        // stand for different destinations.
        action->setData(static_cast<int>(tn21) + static_cast<int>(action == second));
    }
    all->trigger();
    EXPECT_TRUE(first->isChecked());
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(hidden->isChecked()) << "only the visible ones";
    EXPECT_TRUE(Visible(TMapObjects::SpecialDestinationLayer));
    // Triggering a checked entry unchecks it, so this takes one destination away again.
    first->trigger();
    EXPECT_FALSE(all->isChecked()) << "one unchecked unchecks all";
    EXPECT_TRUE(Visible(TMapObjects::SpecialDestinationLayer));
    second->trigger();
    EXPECT_FALSE(Visible(TMapObjects::SpecialDestinationLayer)) << "nothing chosen";
}

// Each notification leaves the layers it keeps, and the blinking, as the game now stands. Every layer a row
// names starts the other way round, so that only the handler can have put it right; a layer the handler
// must leave alone starts as it should end.
TEST_F(FormMainMapTest, NotificationsKeepTheLayersInStep) {
    Playing();
    TFormMain& form = Form();
    QTimer* timer = form.InfrastructureHighlightingTimer();
    const TTileID a = HexTile(1, 1);
    const TTileID b = HexTile(2, 1);
    using L = TMapObjects;
    const int32_t own = 0;   // position of player 7, on turn and played here
    const int32_t other = 1; // position of player 8
    // Visible is the state wanted afterwards. Kept marks a layer that the handler must not touch,
    // which starts out as wanted instead of reversed.
    struct TLayer {
        int32_t Layer;
        bool Visible;
        bool Kept = false;
    };
    // kOn and kOff demand a running or a stopped timer after the call. With kAny the row says
    // nothing about it, and the timer is neither set nor checked.
    enum { kAny, kOff, kOn };
    // Prepare sets the state of the game and Handle calls the one notification under test. They
    // are kept apart so that the loop can flush events and reverse the layers in between.
    struct TCase {
        const char* Name;
        std::function<void()> Prepare;
        std::function<void()> Handle;
        std::vector<TLayer> Layers;
        int Timer;
    };
    const auto select = [&](TPlayerID player) { client.DoSetSelectedTile(1, player, a); };
    const auto offer = [&](TPlayerID player) { client.DoSetTargetTile(1, player, b, true); };
    const auto train = [&](TPlayerID player) {
        // One step from a to b: the train stands on a.
        client.DoSetPlayerItineraryItem(1, player, 0, TTileSegment(a, mdRight));
        client.DoSetPlayerItineraryItem(1, player, 1, TTileSegment(b, mdLeft));
    };
    const auto nothing = [] {};
    // Returns a function for later, so the player is captured by value: the parameter is gone by
    // the time the row runs.
    const auto selection = [&](TPlayerID player) {
        return [&form, player] { form.TileSelectionChanged(1, player); };
    };
    const TCase cases[] = {
        {"selection: nothing",
         nothing,
         selection(7),
         {{L::SelectedTilesLayer, false}, {L::TargetTilesLayer, false}},
         kOff},
        {"selection: a tile while building",
         [&] {
             select(7);
             // With a tile selected there is nothing left to prompt for, so the timer must stop
             // even though the player may still build.
             client.DoSetCanPlayerBuild(1, 7, true);
         },
         selection(7),
         {{L::SelectedTilesLayer, true}, {L::TargetTilesLayer, false}},
         kOff},
        {"selection: tiles offered",
         [&] {
             select(7);
             // Both layers are wanted here: the offered tiles are shown in addition to the
             // selected one, not in its place.
             offer(7);
         },
         selection(7),
         {{L::SelectedTilesLayer, true}, {L::TargetTilesLayer, true}},
         kAny},
        {"selection: nothing while building",
         [&] { client.DoSetCanPlayerBuild(1, 7, true); },
         selection(7),
         {{L::SelectedTilesLayer, false}, {L::TargetTilesLayer, false}},
         kOn},
        {"selection: nothing while planning",
         [&] {
             train(7);
             // While planning, the player's own train is hidden and the planned route shown
             // instead. The train is placed first, so that hiding it is a decision and not the
             // result of there being none.
             client.DoSetCanPlayerSetItinerary(1, 7, true);
         },
         selection(7),
         {{L::SelectedTilesLayer, false},
          {L::TargetTilesLayer, false},
          {L::PlannedItineraryLayer, true},
          {L::FirstTrainLayer + own, false}},
         kOn},
        {"selection of a player not on turn",
         [&] { select(8); },
         selection(8),
         {{L::SelectedTilesLayer, false, true}},
         kAny},
        {"planned itinerary and candidates",
         [&] {
             client.AddPlannedItineraryTile(1, 7, a);
             // A change of plan also refreshes the offered tiles. This is why the row, and the one
             // for the emptied plan, name that layer too.
             offer(7);
         },
         [&] { form.PlannedItineraryChanged(1, 7); },
         {{L::PlannedItineraryLayer, true}, {L::TargetTilesLayer, true}},
         kAny},
        {"planned itinerary emptied",
         nothing,
         [&] { form.PlannedItineraryChanged(1, 7); },
         {{L::PlannedItineraryLayer, false}, {L::TargetTilesLayer, false}},
         kAny},
        {"itinerary",
         [&] { train(8); },
         [&] { form.ItineraryChanged(1, 8); },
         {{L::FirstItineraryLayer + other, true}, {L::FirstTrainLayer + other, true}},
         kAny},
        {"itinerary emptied",
         nothing,
         [&] { form.ItineraryChanged(1, 8); },
         {{L::FirstItineraryLayer + other, false}, {L::FirstTrainLayer + other, false}},
         kAny},
        {"train placed",
         [&] { train(8); },
         [&] { form.TrainPositionChanged(1, 8); },
         {{L::FirstTrainLayer + other, true}},
         kAny},
        {"train gone",
         nothing,
         [&] { form.TrainPositionChanged(1, 8); },
         {{L::FirstTrainLayer + other, false}},
         kAny},
        {"itinerary starts",
         [&] { train(7); },
         [&] { form.StartItinerary(1, 7); },
         {{L::PlannedItineraryLayer, true}, {L::FirstTrainLayer + own, false}},
         kOn},
        {"itinerary stops",
         [&] { train(7); },
         [&] { form.StopItinerary(1, 7); },
         {{L::PlannedItineraryLayer, false}, {L::FirstTrainLayer + own, false}},
         kAny},
        {"moving starts",
         [&] {
             train(7);
             // The right to move is what starts the blinking. The next row leaves it out: the
             // train is then shown as well, but the timer must be stopped.
             client.DoSetCanPlayerMove(1, 7, true);
         },
         [&] { form.StartMoveTrain(1, 7); },
         {{L::FirstTrainLayer + own, true}},
         kOn},
        {"moving starts without the right",
         [&] { train(7); },
         [&] { form.StartMoveTrain(1, 7); },
         {{L::FirstTrainLayer + own, true}},
         kOff},
        {"moving stops",
         [&] { train(7); },
         [&] { form.StopMoveTrain(1, 7); },
         {{L::FirstTrainLayer + own, true}},
         kOff},
        {"tracks shown",
         nothing,
         [&] { form.ShowTracks(1); },
         {{L::UnownedTrackLayer, true}, {L::FirstTrackLayer + own, true}, {L::FirstTrackLayer + other, true}},
         kAny},
        {"tracks hidden",
         nothing,
         [&] { form.HideTracks(1); },
         {{L::UnownedTrackLayer, true, true},
          {L::FirstTrackLayer + own, false},
          {L::FirstTrackLayer + other, false}},
         kAny},
        {"itineraries shown",
         nothing,
         [&] { form.ShowItineraries(1); },
         {{L::FirstItineraryLayer + own, true},
          {L::FirstItineraryLayer + other, true},
          {L::FirstTrainLayer + own, true},
          {L::FirstTrainLayer + other, true}},
         kAny},
        {"itineraries hidden",
         nothing,
         [&] { form.HideItineraries(1); },
         {{L::FirstItineraryLayer + own, false},
          {L::FirstItineraryLayer + other, false},
          {L::FirstTrainLayer + own, false},
          {L::FirstTrainLayer + other, false}},
         kAny},
    };
    for (const TCase& c : cases) {
        // Takes all rights, selections, offers and routes from both players, so a row that
        // prepares nothing really starts with nothing.
        for (const TPlayerID player : {7u, 8u}) {
            client.DoSetCanPlayerBuild(1, player, false);
            client.DoSetCanPlayerSetItinerary(1, player, false);
            client.DoSetCanPlayerMove(1, player, false);
            client.DoSetSelectedTileCount(1, player, 0);
            client.DoSetTargetTileCount(1, player, 0);
            client.SetPlannedItineraryCount(1, player, 0);
            client.DoSetPlayerItineraryCount(1, player, 0);
        }
        // The order counts: prepare, flush, then reverse. Reversed any earlier, the layers could
        // be put right by the window's reaction to the events, and the handler would get the
        // credit.
        c.Prepare();
        client.FlushGameEvents(); // the window's own reactions come first
        for (const TLayer& layer : c.Layers)
            objects_->SetLayerVisible(layer.Layer, layer.Kept ? layer.Visible : !layer.Visible);
        // The timer is treated like the layers and starts in the opposite state, so a handler that
        // does nothing fails on it.
        if (c.Timer == kOn) timer->stop();
        if (c.Timer == kOff) timer->start();
        c.Handle();
        for (const TLayer& layer : c.Layers)
            EXPECT_EQ(Visible(layer.Layer), layer.Visible) << c.Name << ", layer " << layer.Layer;
        if (c.Timer != kAny) {
            EXPECT_EQ(timer->isActive(), c.Timer == kOn) << c.Name;
        }
    }
    // Leaves no timer running from the last rows when the test ends.
    timer->stop();
}

TEST_F(FormMainMapTest, PointerShowsTheTilesCoordinateAndItsName) {
    Playing();
    // Just one of the two tiles gets a name. The other shows that the name panel stays empty
    // instead of repeating the coordinate.
    client.SetMapTileName(kPatch, HexTile(2, 2), "Alby");
    ASSERT_TRUE(MapShown()) << "the map is not shown";
    TFormMain& form = Form();
    const struct {
        TTileID Tile;
        std::string Name;
    } cases[] = {{HexTile(2, 2), "Alby"}, {HexTile(3, 2), "" /* a tile without a name is its coordinate */}};
    for (const auto& c : cases) {
        ASSERT_TRUE(PointAt(form, Centre(c.Tile))) << c.Tile;
        // Without the editor the panel holds the bare coordinate, with no arrow for the side under
        // the pointer.
        EXPECT_EQ(form.StatusPanel(2)->text().toStdString(), client.GetTileCoordinate(c.Tile));
        EXPECT_EQ(form.StatusPanel(3)->text().toStdString(), c.Name);
    }
}

// Find train centres on the player's train as Find town does on a town's tile.
TEST_F(FormMainMapTest, FindTrainCentresOnThePlayersTrain) {
    Playing();
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    const TTileID train = HexTile(3, 1);
    // One itinerary item places the train of player 8. Player 7 is left without one for the last
    // check.
    client.DoSetPlayerItineraryItem(1, 8, 0, TTileSegment(train, mdRight));
    client.FlushGameEvents();
    TMapRenderer& view = *form.MapRenderer();
    // Puts the view back to the same zoom and centre before each action and returns where it
    // ended. The results can then be compared as a whole, and none depends on the search before
    // it.
    const auto find = [&view](QAction* action) {
        view.SetZoom(2.0);
        view.SetViewCenterProjected({0.5F, 0.5F});
        action->trigger();
        return std::tuple{view.Zoom, view.ViewCenter.X, view.ViewCenter.Y};
    };
    QAction* town = form.Action("ActionViewFindTown00");
    // The town action is pointed at the train's tile to get a reference. Both searches should take
    // the same path, so even the floating point values must match exactly.
    town->setData(static_cast<qulonglong>(train));
    const auto onTheTile = find(town);
    EXPECT_EQ(std::get<0>(onTheTile), 4.0);
    EXPECT_EQ(find(form.Action("ActionViewFindTrainPlayer1")), onTheTile) << "player 8's train";
    // The actions are numbered by position, so 0 is player 7. Zoom 2 and the centre at 0.5 are the
    // values that find has just set.
    EXPECT_EQ(find(form.Action("ActionViewFindTrainPlayer0")), std::tuple(2.0, 0.5F, 0.5F))
        << "player 7 has no train: the view stays";
}

// The map is written at 72 pixels per map unit; a failure names its cause.
// Without a map there is nothing to draw: the player hears so before choosing a file.
TEST_F(FormMainMapTest, ExportWithoutAMapSaysSoBeforeAskingForAFile) {
    // No session is set up here, so the view has no map although the window and its renderer
    // exist.
    TFormMain& form = Form();
    form.show();
    ASSERT_TRUE(WaitUntil([&] { return form.MapRenderer() != nullptr; }));
    bool asked = false;
    // Records that it was called and returns an empty name. The flag is what tells whether the
    // player was asked before being told.
    form.AskExportFileName = [&asked] {
        asked = true;
        return std::string();
    };
    form.Action("ActionFileExportMap")->trigger();
    EXPECT_FALSE(asked);
    // The whole list is compared: one message, and no second one for a failed export.
    EXPECT_EQ(errors, std::vector<std::string>{"Export map: There is no map to export."});
    form.close();
}

TEST_F(FormMainMapTest, ExportMapWritesTheMapAndTellsWhyItCouldNot) {
    Playing();
    ASSERT_TRUE(MapShown()) << "the map is not shown";
    TFormMain& form = Form();
    TMapRenderer& view = *form.MapRenderer();
    std::string file;
    // Holds the variable by reference, so assigning a new path below changes what the next export
    // is given.
    form.AskExportFileName = [&file] { return file; };
    QAction* exportMap = form.Action("ActionFileExportMap");

    file = settings.Folder() + "/map.png";
    exportMap->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{});
    const QImage image(QString::fromStdString(file));
    // The expected size comes from the view's own map width and aspect at the stated 72 pixels, so
    // the test does not depend on how large the patch is.
    const TPoint size = MapExportSize(view.GetMapWidth(), view.GetMapAspect(), 72);
    EXPECT_EQ(image.width(), size.X);
    EXPECT_EQ(image.height(), size.Y);

    // The folder does not exist, so the picture can be drawn but not saved. The message must then
    // name the path and not blame the graphics.
    file = settings.Folder() + "/missing/map.png";
    exportMap->trigger();
    ASSERT_EQ(errors.size(), 1u);
    // Searching backwards from position 0 can match at the very start alone, so this checks what
    // the message begins with.
    EXPECT_EQ(errors[0].rfind("Error: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(file), std::string::npos) << "the file that could not be written: " << errors[0];
    EXPECT_EQ(errors[0].find(MapExportFailedText), std::string::npos) << "not the graphics failure";

    // An empty name is what the dialog gives when it is cancelled. The earlier error is cleared
    // first, so that the list shows this export alone.
    errors.clear();
    file.clear();
    exportMap->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{}) << "no file chosen, nothing to tell";

    // At 72 pixels per unit a width of 1000 comes to 72000 pixels. The folder is a good one this
    // time, so the failure has to come from the drawing.
    view.MapRect = TRectF{0.0F, 0.0F, 1000.0F, 500.0F}; // far larger than any framebuffer
    file = settings.Folder() + "/huge.png";
    exportMap->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{std::string("Error: ") + MapExportFailedText});
}

} // namespace
} // namespace tolvane
