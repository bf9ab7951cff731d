// The play panel: the automatic actions of the player on turn, computer players, the counters and
// terminal texts, and the panel's life beside the main window.

#include "client/ui/GamePlayPanel.h"

#include "base/Format.h"
#include "client/net/ItineraryRule.h"
#include "client/ui/ElidedText.h"
#include "client/ui/TownInfoFrame.h"
#include "client/ui/tests/DialogTestSupport.h"
#include "client/ui/tests/RecordedActions.h"
#include "client/ui/tests/ShownTextSupport.h"
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace tolvane {
namespace {

using namespace tolvane::testing;
using Lines = std::vector<std::string>;

const char* const kAutoSettings[] = {"AutoRollDice",        "AutoMoveTrain",     "AutoConfirmItinerary",
                                     "AutoChooseItinerary", "AutoDrawTerminals", "AutoFinishTurn"};

// The parts of a text between the separators.
std::vector<std::string> SplitText(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

// What a label or a button shows of its text: an eliding one tells; the toolkit's own shows it all, cut
// wherever its edges fall.
std::string ShownText(QWidget* widget) {
    if (auto* label = qobject_cast<TElidedLabel*>(widget)) return label->ShownText().toStdString();
    if (auto* button = qobject_cast<TElidedToolButton*>(widget)) return button->ShownText().toStdString();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* button = qobject_cast<QToolButton*>(widget)) return button->text().toStdString();
    return {};
}

// The part of the widget the panel's scroll box shows, in the box's view.
QRect ShownPart(QWidget* widget, QWidget* view) {
    return QRect(widget->mapTo(view, QPoint(0, 0)), widget->size()).intersected(view->rect());
}

// Counts the events of a kind that reach a widget while the watch lives.
class TEventWatch : public QObject {
public:
    TEventWatch(QObject* watched, QEvent::Type type, std::function<void()> seen)
        : watched_(watched), type_(type), seen_(std::move(seen)) {
        watched_->installEventFilter(this);
    }
    ~TEventWatch() override { watched_->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == watched_ && event->type() == type_) seen_();
        return false;
    }

private:
    QObject* watched_;
    QEvent::Type type_;
    std::function<void()> seen_;
};

class GamePlayPanelTest : public TDialogTest {
protected:
    GamePlayPanelTest() {
        ActiveSession(5, {2, 3}, true);
        client.DoSetSessionRunning(5, true);
        client.DoSetPlayerConnected(5, 2, true);
        client.DoSetPlayerActive(5, 2, true);
        client.FlushGameEvents();
        sent.clear();
        panel = std::make_unique<TPanelGamePlay>(
            client,
            TGamePlayLinks{actions.Lookup(), [this](const std::string& map) { return actions(map); }});
        panel->CloseRequest = [this] { ++closeRequests; };
    }

    void Settings(std::initializer_list<const char*> on) {
        TAppSettings settings;
        for (const char* name : kAutoSettings)
            settings.WriteBool(name, false);
        for (const char* name : on)
            settings.WriteBool(name, true);
    }
    void Permissions(uint32_t bits) {
        client.DoSetCanPlayerRollDice(5, 2, bits & kRoll);
        client.DoSetCanPlayerMove(5, 2, bits & kMove);
        client.DoSetCanPlayerBuild(5, 2, bits & kBuild);
        client.DoSetCanPlayerSetItinerary(5, 2, bits & kItinerary);
        client.DoSetCanPlayerChooseTerminal(5, 2, bits & kTerminal);
        client.DoSetCanPlayerEndTurn(5, 2, bits & kDone);
        // A valid plan runs from the offered start to the offered end.
        client.SetPlannedItineraryCount(5, 2, 0);
        if (bits & kValidPlan) {
            client.DoSetStartTerminalOption(5, TTerminal(tn23, HexTile(0, 0)));
            client.DoSetEndTerminalOption(5, TTerminal(tn45, HexTile(4, 4)));
            client.AddPlannedItineraryTile(5, 2, HexTile(0, 0));
            client.AddPlannedItineraryTile(5, 2, HexTile(4, 4));
        }
        client.FlushGameEvents();
    }
    std::string Text(QLabel* label) { return label->text().toStdString(); }

    static constexpr uint32_t kRoll = 1, kMove = 2, kBuild = 4, kItinerary = 8, kTerminal = 16, kDone = 32,
                              kValidPlan = 64;

    TRecordedActions actions;
    std::unique_ptr<TPanelGamePlay> panel;
    int closeRequests = 0;
};

TEST_F(GamePlayPanelTest, AutomaticActionsStopAtTheFirstMatchingRow) {
    struct TCase {
        const char* Name;
        uint32_t Permissions;
        std::initializer_list<const char*> On;
        Lines Expected;
    };
    const TCase cases[] = {
        {"roll", kRoll | kDone, {"AutoRollDice", "AutoFinishTurn"}, {"ActionGameRollDice"}},
        {"only move, roll on", kMove, {"AutoRollDice"}, {}},
        {"move first, its setting off", kMove | kDone, {"AutoFinishTurn"}, {}},
        {"move", kMove | kDone, {"AutoMoveTrain", "AutoFinishTurn"}, {"ActionGameMoveTrain"}},
        {"building is manual", kBuild | kDone, {"AutoFinishTurn"}, {}},
        {"confirm a valid plan",
         kItinerary | kValidPlan | kDone,
         {"AutoConfirmItinerary", "AutoChooseItinerary"},
         {"ActionGameConfirmItinerary"}},
        {"a valid plan, confirming off",
         kItinerary | kValidPlan | kDone,
         {"AutoChooseItinerary", "AutoFinishTurn"},
         {}},
        {"itinerary", kItinerary | kDone, {"AutoChooseItinerary"}, {"ActionGameChooseItinerary"}},
        {"terminals", kTerminal, {"AutoDrawTerminals"}, {"ActionGameTerminal"}},
        {"finish", kDone, {"AutoFinishTurn"}, {"ActionGameFinishTurn"}},
        {"nothing allowed", 0, {"AutoRollDice", "AutoFinishTurn"}, {}},
    };
    for (const TCase& c : cases) {
        Settings(c.On);
        Permissions(c.Permissions);
        actions.Triggered.clear();
        panel->UpdateView();
        EXPECT_EQ(actions.Triggered, c.Expected) << c.Name;
    }

    Settings({"AutoRollDice"});
    Permissions(kRoll);
    for (const auto& [connected, active] : {std::pair{false, true}, std::pair{true, false}}) {
        client.DoSetPlayerConnected(5, 2, connected);
        client.DoSetPlayerActive(5, 2, active);
        client.FlushGameEvents();
        actions.Triggered.clear();
        panel->UpdateView();
        EXPECT_EQ(actions.Triggered, Lines{}) << "only for a player on turn that this client plays";
    }
}

// The server lays out every click by its own search. Track from A to B is player 3's, the player's own runs
// from A through C to B. Between a click and the server's answer the clicked tiles are neither confirmed
// (read as direct steps, A B C has an own step) nor refused (A B has none): only the layout the server
// answers for the latest click is judged, and confirmed automatically.
TEST_F(GamePlayPanelTest, OnlyThePlanTheServerLaidOutIsConfirmed) {
    const TTileID a = HexTile(0, 0), b = HexTile(1, 0), c = HexTile(0, 1);
    client.DoSetSessionRuleInteger(5, "MinRouteLength", 0);
    client.DoSetSessionRuleInteger(5, "MaxUsageOfForeignTracks", 10);
    auto build = [this](TPlayerID owner, const std::vector<TTileID>& tiles) {
        for (const TTrackSegment& halfTrack :
             ItineraryHalfTracks(client, tiles).value_or(std::vector<TTrackSegment>()))
            client.DoSetPlayerTrackBuilt(5, owner, halfTrack.TileID, halfTrack.Direction, true);
    };
    build(3, {a, b});
    build(2, {a, c, b});
    struct TCase {
        const char* Name;
        TTileID End;
        std::vector<TTileID> Clicks; // after the start A
        std::string Answer;          // the server's layout for the latest click
    };
    const TCase cases[] = {
        {"A B C", c, {b, c}, Format("NEXTSWITCH %0:d %1:d CONTINUE", {a, c})},
        {"A B", b, {b}, Format("NEXTSWITCH %0:d %1:d %2:d CONTINUE", {a, c, b})},
    };
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[0];
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        Settings({"AutoConfirmItinerary", "AutoChooseItinerary"});
        client.DoSetStartTerminalOption(5, TTerminal(tn23, a));
        client.DoSetEndTerminalOption(5, TTerminal(tn45, test.End));
        client.DoSetCanPlayerSetItinerary(5, 2, true);
        client.SetPlannedItineraryCount(5, 2, 1);
        client.DoSetPlannedItineraryTile(5, 2, 0, a);
        for (const TTileID tile : test.Clicks)
            client.SetPlannedItineraryTile(5, 2, client.GetPlannedItineraryCount(5, 2), tile);
        client.FlushGameEvents();
        actions.Triggered.clear();
        panel->UpdateView();
        QCoreApplication::processEvents();
        EXPECT_FALSE(frame.ConfirmItinerary->isVisibleTo(&frame)) << "before the answer";
        EXPECT_FALSE(frame.ItineraryRefusal->isVisibleTo(&frame)) << "before the answer";
        EXPECT_EQ(actions.Triggered, Lines{}) << "before the answer";
        // One answer for each click; the last is the layout of the latest.
        for (size_t i = 1; i < test.Clicks.size(); ++i)
            client.ReceiveText(Format("SID 5 PLAYERID 2 NEXTSWITCH %0:d CONTINUE;", {a}));
        client.ReceiveText("SID 5 PLAYERID 2 " + test.Answer + ";");
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        EXPECT_TRUE(frame.ConfirmItinerary->isVisibleTo(&frame));
        EXPECT_FALSE(frame.ItineraryRefusal->isVisibleTo(&frame));
        EXPECT_EQ(actions.Triggered, Lines{"ActionGameConfirmItinerary"});
    }
}

// The automatic plan comes in the server's answer. With a small network it runs on another player's track
// only, which the server refuses to take: it is not offered, not sent and not planned again, and the
// player's frame says why, and what the player can change. A plan with a step on the player's own track is
// still confirmed.
TEST_F(GamePlayPanelTest, APlanTheServerWouldRefuseIsNotConfirmedAndThePanelSaysWhy) {
    const TTileID start = HexTile(0, 0), middle = HexTile(1, 0), end = HexTile(2, 0);
    client.DoSetSessionRuleInteger(5, "MinRouteLength", 0);
    client.DoSetSessionRuleInteger(5, "MaxUsageOfForeignTracks", 10);
    client.DoSetStartTerminalOption(5, TTerminal(tn23, start));
    client.DoSetEndTerminalOption(5, TTerminal(tn45, end));
    auto build = [this](TPlayerID owner, const std::vector<TTileID>& tiles) {
        for (const TTrackSegment& halfTrack :
             ItineraryHalfTracks(client, tiles).value_or(std::vector<TTrackSegment>()))
            client.DoSetPlayerTrackBuilt(5, owner, halfTrack.TileID, halfTrack.Direction, true);
    };
    struct TCase {
        const char* Name;
        TPlayerID OwnerOfTheLastStep;
        int32_t MaxUsageOfForeignTracks;
        std::string Refusal; // none: confirmed
    };
    const TCase cases[] = {
        {"a small network: all on player 3's track", 3, 10,
         "The itinerary runs on other players' track only; the rules want at least one step on your own "
         "track or a joint-venture partner's. Building is closed until this race ends: choose a way with "
         "such a step, or, where none joins the terminals, finish your turn and sit out this race."},
        {"a step on own track", 2, 10, ""},
        // Player 3 chooses later: nothing of its itinerary makes up for the steps on its track yet.
        {"too far on the track of a player without an itinerary", 2, 0,
         "The itinerary runs too far on P3's track; P3 has chosen no itinerary yet, so none of it runs on "
         "yours to make up for it, and the rules allow at most 0 steps on P3's track. Choose a way with "
         "fewer steps on it and more on your own track."},
    };
    client.DoSetPlayerName(5, 3, "P3");
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[0];
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const bool confirmed = c.Refusal.empty();
        Settings({"AutoConfirmItinerary", "AutoChooseItinerary"});
        client.DoSetSessionRuleInteger(5, "MaxUsageOfForeignTracks", c.MaxUsageOfForeignTracks);
        client.ClearSessionTracks(5);
        build(3, {start, middle});
        build(c.OwnerOfTheLastStep, {middle, end});
        client.DoSetCanPlayerSetItinerary(5, 2, true);
        client.ReceiveText(
            Format("SID 5 PLAYERID 2 NEXTSWITCH %0:d %1:d %2:d CONTINUE;", {start, middle, end}));
        client.FlushGameEvents();
        actions.Triggered.clear();
        panel->UpdateView();
        QCoreApplication::processEvents();
        EXPECT_EQ(frame.ConfirmItinerary->isVisibleTo(&frame), confirmed);
        EXPECT_EQ(actions.Triggered, confirmed ? Lines{"ActionGameConfirmItinerary"} : Lines{});
        EXPECT_EQ(frame.ItineraryRefusal->isVisibleTo(&frame), !confirmed);
        EXPECT_EQ(frame.ItineraryRefusal->text().toStdString(), c.Refusal);
    }
}

TEST_F(GamePlayPanelTest, ComputerPlayerOnTurnIsAskedToPlayOnceUntilItIsReady) {
    client.DoSetPlayerAI(5, 2, true);
    client.DoSetCanPlayerRollDice(5, 2, true);
    client.FlushGameEvents();
    Settings({"AutoRollDice"});
    const Lines go = {"SID 5 PLAYERID 2 GO;ECHO PLAYER_READY 5 2;SLEEP 1;"};

    panel->UpdateView();
    panel->UpdateView();
    EXPECT_EQ(sent, go) << "no repeat while busy";
    EXPECT_EQ(actions.Triggered, Lines{}) << "a computer player gets no automatic actions";
    client.ReceiveText("ECHO PLAYER_READY 5 2;");
    sent.clear();
    panel->UpdateView();
    EXPECT_EQ(sent, go);
}

// The computer's last step of a turn ends it: the answer says so before the session's status does, and
// asking the computer to play on then was refused with "Player 2 is not active." in front of the person.
TEST_F(GamePlayPanelTest, AComputerPlayerWhoseTurnEndedIsNotAskedToPlayOn) {
    client.DoSetPlayerAI(5, 2, true);
    client.DoSetCanPlayerEndTurn(5, 2, true);
    client.FlushGameEvents();
    const Lines go = {"SID 5 PLAYERID 2 GO;ECHO PLAYER_READY 5 2;SLEEP 1;"};
    panel->UpdateView();
    ASSERT_EQ(sent, go);
    sent.clear();

    client.ReceiveText("SID 5 PLAYERID 2 DONE OK;ECHO PLAYER_READY 5 2;");
    panel->UpdateView();
    EXPECT_EQ(sent, Lines{"SID 5 ?STATUS; SID 5 ?QINFO;"}) << "only the status and the session are asked for";

    // Its next turn.
    sent.clear();
    client.ReceiveText("SID 5 STATUS PLAYERID 2 ACTIVE ROLL;");
    panel->UpdateView();
    EXPECT_EQ(sent, go);
}

TEST_F(GamePlayPanelTest, RefreshAskedForByAnAutomaticActionRunsAfterTheCurrentOne) {
    Settings({"AutoRollDice"});
    Permissions(kRoll);
    // The main window refreshes its panels from the notifications of the action it runs.
    actions.OnTrigger = [this](const std::string&) { panel->UpdateView(); };
    panel->UpdateView();
    EXPECT_FALSE(actions.Triggered.empty());
    EXPECT_LE(actions.Triggered.size(), 4u) << "a permission that stays set does not recurse without end";
}

TEST_F(GamePlayPanelTest, CountersAndTerminalTexts) {
    TGameMap& map = *client.FindMap(kPatch);
    map.SetTerrain(HexTile(2, 2), TTerrainTypes{ttTown});
    map.SetTileNumbers(HexTile(2, 2), TTileNumbers{tn23});
    client.SetMapTileName(kPatch, HexTile(2, 2), "Gamma");
    client.DoSetOperatingStage(5, true);
    client.DoSetConnectedTownCount(5, 5);
    client.DoSetSessionRaceCount(5, 3);
    client.DoSetSessionRaceStarted(5, true);
    client.FlushGameEvents();
    TTownInfoFrame& frame = *panel->TownInfoFrame1;

    panel->UpdateView();
    EXPECT_EQ(Text(frame.ConnectedCount), "05");
    EXPECT_EQ(Text(frame.Label1), "88");
    EXPECT_EQ(Text(frame.TripNumber), "03");
    EXPECT_EQ(Text(frame.StartTerminalTown), "random start");
    EXPECT_EQ(Text(frame.EndTerminalTown), "random destination");
    EXPECT_EQ(Text(frame.StartTerminalNumber), "");

    client.SetSessionRuleBoolean(5, "NextRaceStartsAtPreviousEndTerminal", true);
    client.DoSetPlayerEndTerminal(5, 2, TTerminal(tn23, 0));
    client.FlushGameEvents();
    panel->UpdateView();
    EXPECT_EQ(Text(frame.StartTerminalTown), "recent destination");
    EXPECT_EQ(Text(frame.EndTerminalNumber), "23");
    EXPECT_EQ(Text(frame.EndTerminalTown), "Gamma");
    EXPECT_TRUE(frame.isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->StartGamePanel->isVisibleTo(panel.get()));
}

// The server announces the session's counts only with its other changes: track that is built and a race
// that ends have them asked for, and the panel shows the answer.
TEST_F(GamePlayPanelTest, TheCountersFollowTheTrackAndTheRaces) {
    client.DoSetOperatingStage(5, true);
    client.FlushGameEvents();
    TTownInfoFrame& frame = *panel->TownInfoFrame1;
    const auto askedForCounts = [this] {
        const bool asked = std::find(sent.begin(), sent.end(), "SID 5 ?QINFO;") != sent.end();
        sent.clear();
        return asked;
    };
    struct TCase {
        const char* Name;
        std::string Reply;
        bool Asks;
    };
    const TCase cases[] = {
        {"another player's track",
         Format("SID 5 TRACKS PLAYERID 3 ADD %0:d %1:d;", {HexTile(1, 1), HexTile(2, 1)}), true},
        {"the whole track as asked for",
         Format("SID 5 TRACKS PLAYERID 3 %0:d %1:d;", {HexTile(1, 1), HexTile(2, 1)}), false},
        {"a race starts", "SID 5 STATUS operatingstage playerid 2 active race from 23 to 45 roll;", true},
        {"the race goes on", "SID 5 STATUS operatingstage playerid 2 active race from 23 to 45 roll;", false},
        {"the race ends", "SID 5 STATUS operatingstage playerid 2 active terminal;", true},
    };
    for (const TCase& c : cases) {
        sent.clear();
        client.ReceiveText(c.Reply);
        EXPECT_EQ(askedForCounts(), c.Asks) << c.Name;
    }
    client.ReceiveText("SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z Patch 1 -1 0 2 6 0 1 0 1 4 2 37 0 0 9;");
    panel->UpdateView();
    EXPECT_EQ(Text(frame.ConnectedCount), "02");
    EXPECT_EQ(Text(frame.TripNumber), "10") << "nine races run, the tenth's terminals to choose";
}

// The race number is the race the players are busy with: the one running, and from its end (with the
// building that follows it) until the next starts, the next one, whose terminals and itineraries are being
// chosen.
TEST_F(GamePlayPanelTest, TheRaceNumberIsTheNextRacesWhileItsTerminalsAndItinerariesAreChosen) {
    client.DoSetOperatingStage(5, true);
    TTownInfoFrame& frame = *panel->TownInfoFrame1;
    struct TCase {
        const char* Name;
        std::string Status;
        uint32_t RacesStarted;
        const char* Shown;
    };
    const TCase cases[] = {
        {"the first race's terminals", "SID 5 STATUS operatingstage playerid 2 active terminal;", 0, "01"},
        {"its itineraries", "SID 5 STATUS operatingstage playerid 2 active race from 23 to 45 itinerary;", 0,
         "01"},
        {"the first race runs", "SID 5 STATUS operatingstage playerid 2 active race from 23 to 45 roll;", 1,
         "01"},
        {"the building after it", "SID 5 STATUS operatingstage playerid 2 active race from 23 to 45 build 5;",
         1, "01"},
        {"the second race's terminals", "SID 5 STATUS operatingstage playerid 2 active terminal;", 1, "02"},
        {"its itineraries", "SID 5 STATUS operatingstage playerid 2 active race from 45 to 23 itinerary;", 1,
         "02"},
        {"the second race runs", "SID 5 STATUS operatingstage playerid 2 active race from 45 to 23 move 4;",
         2, "02"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client.ReceiveText(c.Status);
        client.DoSetSessionRaceCount(5, c.RacesStarted);
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        EXPECT_EQ(Text(frame.TripNumber), c.Shown);
    }
}

// A special destination shows its name; its hint adds the places that carry its number, when it has any.
TEST_F(GamePlayPanelTest, SpecialDestinationTerminalShowsItsNameAndPlaces) {
    client.SetMapSpecialDestinationName(kPatch, tni45, "Harbour");
    client.SetMapSpecialDestinationName(kPatch, tni12, "Mine"); // on no tile of the map
    client.SetMapTileNumbers(kPatch, HexTile(4, 0), {tni45});
    client.SetMapTileName(kPatch, HexTile(4, 0), "Pier");
    client.SetMapTileNumbers(kPatch, HexTile(4, 2), {tni45});
    client.SetMapTileName(kPatch, HexTile(4, 2), "Dock");
    client.DoSetOperatingStage(5, true);
    client.DoSetPlayerStartTerminal(5, 2, TTerminal(tni45, 0));
    client.DoSetPlayerEndTerminal(5, 2, TTerminal(tni12, 0));
    client.FlushGameEvents();
    panel->UpdateView();
    TTownInfoFrame& frame = *panel->TownInfoFrame1;
    const struct {
        QLabel* Number;
        QLabel* Town;
        const char* Name;
        const char* Hint;
    } cases[] = {{frame.StartTerminalNumber, frame.StartTerminalTown, "Harbour", "Harbour (Pier, Dock)"},
                 {frame.EndTerminalNumber, frame.EndTerminalTown, "Mine", "Mine"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Text(c.Number), c.Name);
        EXPECT_EQ(ShownToolTip(c.Number->toolTip()), c.Hint);
        EXPECT_EQ(Text(c.Town), "");
        EXPECT_EQ(c.Town->toolTip().toStdString(), "");
    }

    std::string text = "Harbour";
    panel->SpecialDestinationHint(TTerminal(tni45, 0), text);
    EXPECT_EQ(text, "Harbour (Pier, Dock)");
    text = "Mine";
    panel->SpecialDestinationHint(TTerminal(tni12, 0), text);
    EXPECT_EQ(text, "Mine") << "no place, nothing appended";
}

// Only the controlled player, played here and allowed to draw, may open the terminal menus.
TEST_F(GamePlayPanelTest, TerminalIconsAreEnabledForTheControlledPlayerWhoMayDraw) {
    client.DoSetOperatingStage(5, true);
    client.DoSetPlayerConnected(5, 3, true);
    client.SetControlledPlayerID(2);
    const struct {
        const char* Name;
        bool OwnMayDraw, OtherMayDraw, PlayedHere;
        bool Enabled;
    } cases[] = {
        {"may draw", true, false, true, true},
        {"may not draw", false, false, true, false},
        {"another player may draw", false, true, true, false},
        {"played from another client", true, false, false, false},
    };
    TTownInfoFrame& frame = *panel->TownInfoFrame1;
    for (const auto& c : cases) {
        client.DoSetCanPlayerChooseTerminal(5, 2, c.OwnMayDraw);
        client.DoSetCanPlayerChooseTerminal(5, 3, c.OtherMayDraw);
        client.DoSetPlayerConnected(5, 2, c.PlayedHere);
        client.FlushGameEvents();
        panel->UpdateView();
        EXPECT_EQ(frame.StartTerminalIcon->isEnabled(), c.Enabled) << c.Name;
        EXPECT_EQ(frame.EndTerminalIcon->isEnabled(), c.Enabled) << c.Name;
    }
}

// The frames take the quick help setting at every refresh (on when never set).
TEST_F(GamePlayPanelTest, FramesGetTheQuickHelpSetting) {
    client.DoSetCanPlayerRollDice(5, 2, true);
    client.FlushGameEvents();
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[0];
    const auto enterCaption = [&frame] {
        const QPointF at(2, 2);
        QEnterEvent event(at, at, frame.LabelHelpCaption->mapToGlobal(at));
        QCoreApplication::sendEvent(frame.LabelHelpCaption, &event);
    };
    const std::pair<std::optional<bool>, bool> cases[] = {{std::nullopt, true}, {false, false}, {true, true}};
    for (const auto& [setting, quickHelp] : cases) {
        if (setting) TAppSettings().WriteBool("QuickHelp", *setting);
        frame.HideHelpText();
        panel->UpdateView();
        EXPECT_EQ(frame.QuickHelp, quickHelp) << setting.value_or(true);
        enterCaption();
        EXPECT_EQ(frame.LabelHelp->isVisibleTo(&frame), quickHelp) << setting.value_or(true);
    }
}

TEST_F(GamePlayPanelTest, FramesFollowThePlayersAndTheNoPlayerNoteFollowsTheConnection) {
    panel->UpdateView();
    EXPECT_EQ(Text(panel->MapName), kPatch);
    EXPECT_TRUE(panel->PlayerInfoFrames[1]->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->PlayerInfoFrames[2]->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->PlayerInfoFrames[1]->PlayerID, 3u);
    EXPECT_FALSE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));

    client.DoSetPlayerConnected(5, 2, false);
    client.FlushGameEvents();
    panel->UpdateView();
    EXPECT_TRUE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));
}

// After the server's restart a game that has been played stands still until one of its players presses
// Start: the panel says so to the players seated in it and to onlookers alike.
TEST_F(GamePlayPanelTest, APlayedGameThatWaitsForItsStartSaysThatAPlayerMustPressStart) {
    struct TCase {
        const char* Name;
        bool Running;
        uint32_t Rounds;
        bool Seated;
        bool Told;
        bool Finished = false; // last: a game does not come back from its end
    };
    const TCase cases[] = {
        {"played and waiting, seated", false, 3, true, true},
        {"played and waiting, an onlooker", false, 3, false, true},
        {"played and running", true, 3, true, false},
        {"never played", false, 0, true, false},
        // A finished game waits for nothing, and nobody starts it again.
        {"finished, after a restart", false, 3, true, false, true},
    };
    client.DoSetSessionInfoLoaded(5, true);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client.DoSetSessionRunning(5, c.Running);
        client.DoSetSessionRounds(5, c.Rounds);
        client.DoSetPlayerConnected(5, 2, c.Seated);
        if (c.Finished) client.DoSetSessionFinished(5, true);
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        const bool told = panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()) &&
                          Text(panel->NoPlayersConnectedText).find("one of its players must press Start") !=
                              std::string::npos;
        EXPECT_EQ(told, c.Told) << Text(panel->NoPlayersConnectedText);
        // Add player and Start are offered for a game still to be played only.
        EXPECT_EQ(panel->StartGamePanel->isVisibleTo(panel.get()), !c.Running && !c.Finished);
    }
}

// A finished game opened without a seat says that it has ended: it is neither running nor waiting for
// anybody, whether the server still runs it or has restarted since.
TEST_F(GamePlayPanelTest, AFinishedGameOpenedWithoutASeatSaysItHasEnded) {
    client.DoSetSessionInfoLoaded(5, true);
    client.DoSetSessionRounds(5, 3);
    client.DoSetPlayerConnected(5, 2, false);
    client.DoSetSessionFinished(5, true);
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "still running at the server" : "after the server's restart");
        client.DoSetSessionRunning(5, running);
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));
        EXPECT_EQ(Text(panel->NoPlayersConnectedText), "This game has ended.");
    }
}

// A player may stop a running game from its Game menu, with no restart of the server anywhere: the windows
// that watched the game run are told that a player must press Start, and no cause they cannot know.
TEST_F(GamePlayPanelTest, AGameAPlayerStoppedIsNotSaidToWaitSinceARestart) {
    client.DoSetSessionInfoLoaded(5, true);
    client.DoSetSessionRounds(5, 3);
    client.DoSetPlayerConnected(5, 2, true);
    client.DoSetSessionRunning(5, true);
    client.FlushGameEvents();
    panel->UpdateView();
    QCoreApplication::processEvents();
    ASSERT_FALSE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));

    client.DoSetSessionRunning(5, false);
    client.FlushGameEvents();
    panel->UpdateView();
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));
    const std::string text = Text(panel->NoPlayersConnectedText);
    EXPECT_NE(text.find("one of its players must press Start"), std::string::npos) << text;
    EXPECT_EQ(text.find("restart"), std::string::npos) << text;
}

// The counter beside the arrow and the dice of a player at another client show what the server holds after
// each of that player's steps, without a refresh: the allowance it built with, and no die once it is on
// turn again without having rolled. Before the start after a restart nobody's frame is marked on turn.
TEST_F(GamePlayPanelTest, AnotherPlayersFrameShowsWhatTheServerHoldsAfterItsSteps) {
    const std::string info3 = "FROM 0 SID 5 PLAYERID 3 QINFO \"P3\" #FF0000 #0000FF %0:d %1:d 0 0 0 1 0 0 0;";
    client.DoSetSessionInfoLoaded(5, true);
    client.DoSetBuildingStage(5, true);
    client.DoSetPlayerActive(5, 2, false);
    client.DoSetPlayerActive(5, 3, true);
    client.DoSetPlayerBuildingAllowance(5, 3, 4);
    client.DoSetPlayerDie(5, 3, 0, 4);
    client.FlushGameEvents();
    panel->UpdateView();
    QCoreApplication::processEvents();
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[1];
    ASSERT_EQ(Text(frame.TrackLengthLabel), "__4");
    struct TStep {
        const char* Name;
        std::string Notice;
        std::string Status;
        std::string Allowance;
        const char* Counter;
        bool Die;
    };
    const TStep steps[] = {
        {"built with its last allowance", Format(info3, {28, 4}),
         "SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 DICE 4 ACTIVE WAIT;",
         "SID 5 PLAYERID 3 ALLOWANCE 0 0;", "000", true},
        {"on turn again without a roll", Format(info3, {28, 5}),
         "SID 5 STATUS BUILDINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE WAIT;",
         "SID 5 PLAYERID 3 ALLOWANCE 0 0;", "000", false},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        sent.clear();
        client.ReceiveText(step.Notice);
        Serve({{"SID 5 ?STATUS", step.Status}, {"SID 5 PLAYERID 3 ?ALLOWANCE", step.Allowance}});
        panel->UpdateView();
        QCoreApplication::processEvents();
        EXPECT_EQ(Text(frame.TrackLengthLabel), step.Counter);
        EXPECT_EQ(frame.Die1Shape->isVisibleTo(&frame), step.Die);
    }

    // The server restarted: the game waits for its start, with player 3 still marked on turn in the
    // server's information of it.
    client.ReceiveText("SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"\" 0 0 1 2 6 0 1 1 0 3 0 0 0 0 0;");
    client.ReceiveText(Format(info3, {28, 5}));
    Serve({{"SID 5 ?STATUS", "SID 5 STATUS PAUSED;"}});
    panel->UpdateView();
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.PanelHelp->isVisibleTo(&frame)) << Text(frame.LabelHelpCaption);
}

// A game opened without taking a seat, in which this client's own seat waits free: the note names the seat
// and how to take it back from this panel (a single click on the game has shown it in place of the games),
// where "holds none of its players" alone would not tell the player it is its own. Each of the notes is a
// paragraph of its own.
TEST_F(GamePlayPanelTest, AFreeRememberedSeatIsNamedWithHowToTakeItBack) {
    client.SetHost("Game.Example");
    client.SetPort(7777);
    TAppSettings().WriteStrings("Seats game.example:7777", {"5 3"});
    // After the server's restart: the game waits for its start.
    client.DoSetSessionRunning(5, false);
    client.DoSetSessionInfoLoaded(5, true);
    client.DoSetSessionRounds(5, 3);
    client.DoSetPlayerConnected(5, 2, false);
    client.DoSetPlayerName(5, 3, "Bob");
    client.DoSetPlayerInfoLoaded(5, 3, true);
    struct TCase {
        const char* Name;
        bool Free;
        const char* Told;
    };
    const TCase cases[] = {
        {"free", true,
         "Your seat in this game (Bob) is free: click the \"link to player\" button to the left of its name "
         "to take it back."},
        {"held by another client", false, "Your seat in this game (Bob) is held by another client now."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Free: nobody holds the player, so the server lets this client control it.
        client.DoSetPlayerControlled(5, 3, c.Free);
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel->NoPlayersConnectedPanel->isVisibleTo(panel.get()));
        const std::string text = Text(panel->NoPlayersConnectedText);
        const std::vector<std::string> paragraphs = SplitText(text, "\n\n");
        EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), c.Told), paragraphs.end()) << text;
        EXPECT_EQ(paragraphs.size(), 3u) << "the seat, how to take one, the start: " << text;
        EXPECT_EQ(text.find("is free") != std::string::npos, c.Free) << text;
    }
}

TEST_F(GamePlayPanelTest, SessionLeavingTheCacheClosesThePanel) {
    panel->UpdateView();
    EXPECT_EQ(closeRequests, 0);
    client.DoSetSessionExists(5, false);
    client.FlushGameEvents();
    panel->UpdateView();
    EXPECT_EQ(closeRequests, 1);
}

TEST_F(GamePlayPanelTest, MapMenuOfARunningGameDoesNotOpen) {
    int popups = 0;
    panel->PopupMenu = [&](QMenu&, const QPoint&) { ++popups; };
    panel->MapIconClick();
    EXPECT_EQ(popups, 0);
    client.DoSetSessionRunning(5, false);
    client.FlushGameEvents();
    panel->MapIconClick();
    EXPECT_EQ(popups, 1);
    ASSERT_EQ(panel->PopupMenuMaps->actions().size(), 1);
    EXPECT_EQ(panel->PopupMenuMaps->actions()[0], actions(kPatch)) << "the main window's map action";
}

TEST_F(GamePlayPanelTest, DefaultActionShortcutComesBackWhenThePanelGoes) {
    QAction* send = actions("ActionOtherSendDefaultAction");
    panel.reset();
    send->setShortcut(QKeySequence("Ctrl+Return"));
    panel = std::make_unique<TPanelGamePlay>(client, TGamePlayLinks{actions.Lookup(), {}});
    send->setShortcut(QKeySequence(Qt::Key_Return));
    panel.reset();
    EXPECT_EQ(send->shortcut(), QKeySequence("Ctrl+Return"));
}

TEST_F(GamePlayPanelTest, NamesFromTheMapAndThePlayersShowAsTheyStand) {
    TGameMap& map = *client.FindMap(kPatch);
    map.SetTerrain(HexTile(2, 2), TTerrainTypes{ttTown});
    map.SetTileNumbers(HexTile(2, 2), TTileNumbers{tn23});
    client.SetMapTileName(kPatch, HexTile(2, 2), kMarkupName);
    client.DoSetPlayerName(5, 3, kMarkupName);
    client.DoSetOperatingStage(5, true);
    client.DoSetPlayerEndTerminal(5, 2, TTerminal(tn23, 0));
    client.FlushGameEvents();
    panel->UpdateView();
    TTownInfoFrame& frame = *panel->TownInfoFrame1;
    EXPECT_EQ(Text(frame.EndTerminalTown), kMarkupName);
    TLabelsShowing labels = LabelsShowing(*panel, kMarkupName);
    EXPECT_EQ(labels.Count, 2) << "the end terminal's town and the player's frame";
    EXPECT_EQ(labels.ReadAsMarkup, Lines{});
    EXPECT_EQ(ShownToolTip(frame.EndTerminalNumber->toolTip()), kMarkupName);
    EXPECT_EQ(ShownToolTip(frame.EndTerminalTown->toolTip()), kMarkupName);

    client.SetMapExists(kMarkupName, true);
    client.DoSetSessionMap(5, kMarkupName);
    client.FlushGameEvents();
    panel->UpdateView();
    EXPECT_EQ(Text(panel->MapName), kMarkupName);
    labels = LabelsShowing(*panel, kMarkupName);
    EXPECT_EQ(labels.ReadAsMarkup, Lines{});
}

// A long name (46 characters of three words) is cut at its end, with an ellipsis, in the player's frame: in
// the name bar and on the link button alike, each within its own width.
TEST_F(GamePlayPanelTest, ALongPlayerNameIsCutAtItsEndInTheNameBarAndOnTheLinkButton) {
    const std::string name = "Wilhelmina Abernathy-Featherstonehaugh Smythes";
    ASSERT_EQ(name.size(), 46u);
    QAction* link = actions("ActionGamePlayer0Connected");
    link->setText(QString::fromStdString(name)); // the main window names the action after the player
    client.DoSetPlayerName(5, 2, name);
    client.FlushGameEvents();
    panel->resize(250, 700);
    panel->show();
    panel->UpdateView();
    QCoreApplication::processEvents();
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[0];
    for (QWidget* shown :
         {static_cast<QWidget*>(frame.PlayerNameLabel), static_cast<QWidget*>(frame.PlayerConnected)}) {
        SCOPED_TRACE(shown->objectName().toStdString());
        ASSERT_TRUE(shown->isVisible());
        const std::string text = ShownText(shown);
        const std::string ellipsis = "\u2026";
        ASSERT_GE(text.size(), ellipsis.size());
        EXPECT_EQ(text.substr(text.size() - ellipsis.size()), ellipsis) << text;
        EXPECT_EQ(name.rfind(text.substr(0, text.size() - ellipsis.size()), 0), 0u) << text;
        EXPECT_LE(shown->fontMetrics().horizontalAdvance(QString::fromStdString(text)), shown->width())
            << text;
    }
}

// The panel is as wide in the operating stage, with the dice and every button of a turn shown, long names
// and a special destination, as with nothing to do: its width never follows what a turn shows. Narrowed
// after it was wide, the header's pictures and every frame stay whole within the part the scroll box shows.
TEST_F(GamePlayPanelTest, ThePanelsWidthDoesNotFollowItsContentAndTheHeaderStaysWhole) {
    const std::string longName = "Wilhelmina Abernathy-Featherstonehaugh Smythes";
    panel->resize(250, 900);
    ShowUnmapped(*panel);
    const auto minimumWidth = [&] {
        client.FlushGameEvents();
        panel->UpdateView();
        QCoreApplication::processEvents();
        return panel->minimumSizeHint().width();
    };
    client.DoSetBuildingStage(5, true);
    Permissions(0);
    const int plain = minimumWidth();
    EXPECT_LE(plain, 250) << "the panel fits its usual width";

    client.DoSetBuildingStage(5, false);
    client.DoSetOperatingStage(5, true);
    Permissions(kRoll | kDone | kTerminal | kItinerary | kValidPlan);
    client.DoSetPlayerDie(5, 2, 0, 6);
    client.DoSetPlayerDie(5, 2, 1, 5);
    client.DoSetPlayerName(5, 2, longName);
    client.DoSetPlayerName(5, 3, longName);
    client.SetMapSpecialDestinationName(kPatch, tni45, "The Grand Harbour of the Northern Archipelago Isles");
    client.DoSetPlayerStartTerminal(5, 2, TTerminal(tni45, 0));
    EXPECT_EQ(minimumWidth(), plain);
    TPlayerInfoFrame& frame = *panel->PlayerInfoFrames[0];
    for (QWidget* button :
         {static_cast<QWidget*>(frame.RollDiceButton), static_cast<QWidget*>(frame.FinishTurn),
          static_cast<QWidget*>(frame.DrawTerminals), static_cast<QWidget*>(frame.ConfirmItinerary),
          frame.Die1Shape, frame.Die2Shape})
        EXPECT_TRUE(button->isVisible()) << button->objectName().toStdString();

    // Wide for a while, then narrow again, with the scroll bar shown.
    panel->resize(420, 300);
    QCoreApplication::processEvents();
    panel->resize(250, 300);
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(panel->width(), 250);
    QWidget* view = panel->ScrollBox->viewport();
    EXPECT_LE(view->mapTo(panel.get(), QPoint(view->width(), 0)).x(), panel->width());
    ASSERT_TRUE(panel->ScrollBox->verticalScrollBar()->isVisible()) << "the frames are taller than the panel";
    TTownInfoFrame& header = *panel->TownInfoFrame1;
    for (QWidget* picture : {static_cast<QWidget*>(header.Image1), header.StageIcon}) {
        SCOPED_TRACE(picture->objectName().toStdString());
        EXPECT_EQ(picture->visibleRegion(), QRegion(picture->rect()));
        EXPECT_EQ(ShownPart(picture, view).size(), picture->size());
    }
    for (QWidget* part : {static_cast<QWidget*>(&header), static_cast<QWidget*>(panel->PlayerInfoFrames[0]),
                          static_cast<QWidget*>(panel->PlayerInfoFrames[1])}) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_LE(part->mapTo(view, QPoint(part->width(), 0)).x(), view->width());
        EXPECT_LE(part->mapTo(panel.get(), QPoint(part->width(), 0)).x(), panel->width());
    }
}

// The frames fit the panel before a step of the game and after it: the scroll bar must not show in between,
// at no moment of the step. Showing a part of a frame lays the panel out at once, with the parts that are
// about to be hidden (the button of the turn's last action, the frame of the player whose turn ended) still
// at their old sizes; the toolkit takes each hidden part's change up one level a pass of the event loop.
// Steps of the operating stage: this client's turn, the terminals, a roll, the end of the turn, the other
// player's turn, a player joining and leaving. Played once in a tall panel to find the frames' height after
// each step, then again, before each step in a panel just tall enough for the frames before and after it.
TEST_F(GamePlayPanelTest, NoScrollBarShowsOverFramesThatFitThePanel) {
    const std::string info =
        "FROM 0 SID 5 PLAYERID %0:d QINFO \"%1:s\" #FF0000 #0000FF %2:d 3 0 0 0 %3:d %4:d 0 0;";
    const std::string session =
        "SID 5 QINFO \"Game\" 2026-01-02T03:04:05Z \"Patch\" 1 0 0 2 6 0 1 0 1 3 4 0 0 0 %0:d;";
    client.DoSetSessionInfoLoaded(5, true);
    client.DoSetOperatingStage(5, true);
    client.ReceiveText(Format(info, {2, "Ann", 20, 1, 1}) + Format(info, {3, "Bob", 30, 0, 0}) +
                       "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 ACTIVE ROLL PLAYERID 3 WAIT;");
    sent.clear();
    struct TStep {
        const char* Name;
        std::string Text;
        std::map<std::string, std::string> Answers;
    };
    const TStep steps[] = {
        {"the turn of this client's player",
         "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 ACTIVE ROLL TERMINAL PLAYERID 3 WAIT;",
         {}},
        {"terminals drawn",
         "SID 5 PLAYERID 2 TERMINAL 12 0 34 0 OK;",
         {{"SID 5 ?STATUS", "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 ACTIVE ROLL ITINERARY RACE FROM 12 TO 34 "
                            "PLAYERID 3 WAIT;"}}},
        {"rolled",
         "SID 5 PLAYERID 2 ROLL 3 4; SID 5 STATUS OPERATINGSTAGE PLAYERID 2 ACTIVE DICE 3 4 MOVE 7 "
         "DONE RACE FROM 12 TO 34 PLAYERID 3 WAIT;",
         {}},
        {"turn finished",
         "SID 5 PLAYERID 2 DONE OK;",
         {{"SID 5 ?STATUS", "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE ROLL;"},
          {"SID 5 ?QINFO", Format(session, {1})}}},
        {"the other player rolled",
         Format(info, {3, "Bob", 30, 1, 0}) + "NOTICE SID 5 PLAYERID 3 CHANGE;",
         {{"SID 5 ?STATUS",
           "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 WAIT PLAYERID 3 ACTIVE DICE 5 6 MOVE 11 DONE;"},
          {"SID 5 PLAYERID 3 ?QINFO", Format(info, {3, "Bob", 30, 1, 0})},
          {"SID 5 ?QINFO", Format(session, {1})}}},
        {"the other player's turn finished",
         Format(info, {3, "Bob", 42, 0, 0}) + Format(info, {2, "Ann", 20, 1, 1}),
         {{"SID 5 ?STATUS", "SID 5 STATUS OPERATINGSTAGE PLAYERID 2 ACTIVE ROLL PLAYERID 3 WAIT;"},
          {"SID 5 ?QINFO", Format(session, {2})}}},
        {"a player joined",
         "NOTICE SID 5 PLAYERLISTCHANGE;",
         {{"SID 5 ?PLAYERS", "SID 5 PLAYERS 2 3 4;"},
          {"SID 5 ?PLAYERINFO", Format(info, {4, "Cid", 0, 0, 0})}}},
        {"a player left",
         "NOTICE SID 5 PLAYERLISTCHANGE;",
         {{"SID 5 ?PLAYERS", "SID 5 PLAYERS 2 3;"}, {"SID 5 ?PLAYERINFO", ""}}},
    };
    QScrollBar& bar = *panel->ScrollBox->verticalScrollBar();
    QWidget& content = *panel->ScrollBox->widget();
    int shown = 0;
    TEventWatch watch(&bar, QEvent::Show, [&shown] { ++shown; });
    // The frames' height once every layout has taken the step.
    const auto settledHeight = [&] {
        for (int pass = 0; pass < 20; ++pass)
            QCoreApplication::processEvents();
        return content.minimumSizeHint().height();
    };
    // The frames' settled height after each look of the first play.
    std::vector<int> heights;
    const auto play = [&](bool check) {
        size_t index = 0;
        const auto look = [&](const std::string& when) {
            SCOPED_TRACE(when);
            if (check) {
                // Just tall enough for the frames before the step and after it.
                panel->resize(250, std::max(settledHeight(), heights.at(index)) + 2);
                settledHeight();
                ASSERT_FALSE(bar.isVisible()) << "the frames fit the panel";
                shown = 0;
            }
            panel->UpdateView();
            // Laid out from the inside out at once: no event is needed for the content's layout to hold
            // the size it settles at.
            const int atOnce = content.layout()->totalMinimumSize().height();
            QCoreApplication::processEvents();
            const bool visible = bar.isVisible();
            const int height = settledHeight();
            EXPECT_EQ(atOnce, height) << "the content's layout before any event";
            if (!check) heights.push_back(height);
            ++index;
            if (!check || height > panel->ScrollBox->viewport()->height()) return;
            EXPECT_FALSE(visible) << "frames " << height << " px high, the panel " << panel->height();
            EXPECT_EQ(shown, 0) << "the bar showed during the step";
        };
        for (const TStep& step : steps) {
            sent.clear();
            client.ReceiveText(step.Text);
            look(std::string(step.Name) + ", told");
            Serve(step.Answers);
            look(std::string(step.Name) + ", answered");
        }
    };
    panel->resize(250, 2000);
    ShowUnmapped(*panel);
    play(false);
    play(true);
}

} // namespace
} // namespace tolvane
