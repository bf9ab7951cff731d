// One player's frame in the play panel: the counters, the dice, the help texts and acting for the player.

#include "client/ui/PlayerInfoFrame.h"
#include "client/ui/ColorButton.h"
#include "client/ui/tests/DialogTestSupport.h"
#include "client/ui/tests/RecordedActions.h"
#include "client/ui/tests/ShownTextSupport.h"

#include <QEnterEvent>
#include <QLabel>
#include <QToolButton>

#include <algorithm>
#include <tuple>

namespace tolvane {
namespace {

using namespace tolvane::testing;

// Drives one player frame against a client session that holds players 2 and 3, and checks what the
// frame shows and which actions it triggers. Most tests put state into the client with the DoSet
// calls, flush the game events where the change needs it, and then call Update with a player ID.
// The frame isn't tied to one player: the ID given to the last Update decides whose data it shows
// and for whom its buttons act. Track length, allowance, distance and die values can also be set
// on the frame directly. Clicks end in recorded action names, so no main window is needed.
class PlayerInfoFrameTest : public TDialogTest {
protected:
    PlayerInfoFrameTest() {
        ActiveSession(5, {2, 3});
        client.DoSetPlayerColor1(5, 2, 0x0000FF);
        client.DoSetPlayerConnected(5, 2, true);
        client.DoSetPlayerConnected(5, 3, true);
        client.FlushGameEvents();
        sent.clear();
    }

    // isVisibleTo asks whether the widget would show if the frame did. Most tests never show the
    // frame, and plain isVisible would be false for every widget in it.
    bool Shown(QWidget* widget) { return widget->isVisibleTo(&frame); }
    std::string Text(QLabel* label) { return label->text().toStdString(); }

    // Has to stay above the frame: members are built in declaration order, and the frame's
    // initializer already calls Lookup on this one. It is also destroyed after the frame.
    TRecordedActions actions;
    TPlayerInfoFrame frame{client, actions.Lookup()};
};

TEST_F(PlayerInfoFrameTest, CreditGetsAFourthDigitAbove999) {
    // The background holds one 8 for each digit place. The 7 comes after the 1000 on purpose: the
    // label has to shrink from four places back to three, and 7 is padded with zeros to 007.
    for (const auto& [credit, digits, background] :
         {std::tuple{999, "999", "888"}, std::tuple{1000, "1000", "8888"}, std::tuple{7, "007", "888"}}) {
        client.DoSetPlayerCredit(5, 2, credit);
        frame.Update(2);
        EXPECT_EQ(Text(frame.CreditLabel), digits);
        EXPECT_EQ(Text(frame.Label1), background);
    }
}

TEST_F(PlayerInfoFrameTest, LastNonZeroOfLengthAllowanceAndDistanceIsShown) {
    struct TCase {
        int32_t Length, Allowance, Distance;
        const char* Shown;
        const char* Background;
    };
    // Distance wins over allowance, and allowance over length, whenever it isn't zero: 3, 7, 5
    // shows the distance as " -5". The number of places follows the length alone, so with length
    // 1200 an allowance of 7 becomes "___7" over four eights, while 1234 with length 3 still has
    // three eights behind it. Length is padded with zeros, allowance with underscores and distance
    // with spaces after a minus sign.
    const TCase cases[] = {
        {3, 0, 0, "003", "888"},     {3, 7, 0, "__7", "888"},      {3, 0, 5, " -5", "888"},
        {3, 7, 5, " -5", "888"},     {1200, 7, 0, "___7", "8888"}, {1200, 0, 0, "1200", "8888"},
        {3, 1234, 0, "1234", "888"}, // a number wider than the digits is not cut
    };
    for (const TCase& c : cases) {
        // All three values are set for each row, zeros included, because the frame keeps them
        // between rows and a leftover distance would hide the next row's allowance.
        frame.SetTrackLength(c.Length);
        frame.SetBuildingAllowance(c.Allowance);
        frame.SetRemainingDistance(c.Distance);
        EXPECT_EQ(Text(frame.TrackLengthLabel), c.Shown)
            << c.Length << " " << c.Allowance << " " << c.Distance;
        EXPECT_EQ(Text(frame.Label2), c.Background);
    }
}

TEST_F(PlayerInfoFrameTest, DiePipsFollowTheValue) {
    using P = TPlayerInfoFrame;
    // The index is the die's value, so the empty first entry stands for a die that hasn't been
    // rolled. Odd values add the centre pip to the pattern of the even value below them.
    const std::vector<std::vector<int>> pips = {
        {},
        {P::pipCenter},
        {P::pipTR, P::pipBL},
        {P::pipCenter, P::pipTR, P::pipBL},
        {P::pipTL, P::pipTR, P::pipBL, P::pipBR},
        {P::pipCenter, P::pipTL, P::pipTR, P::pipBL, P::pipBR},
        {P::pipTL, P::pipTR, P::pipL, P::pipR, P::pipBL, P::pipBR},
    };
    frame.SetActive(true); // the dice's row is the player on turn's
    // Starts with 6 and goes straight to 0, so pips that a new value fails to switch off are
    // noticed. Going only upwards would hide some of these leftovers.
    for (int value : {6, 0, 1, 2, 3, 4, 5}) {
        frame.SetDie1(value);
        std::vector<int> shown;
        for (int pip = 0; pip < P::pipCount; ++pip)
            if (Shown(frame.Die1Pips[static_cast<size_t>(pip)])) shown.push_back(pip);
        std::sort(shown.begin(), shown.end());
        std::vector<int> expected = pips[static_cast<size_t>(value)];
        // The table lists pips in reading order while the loop above collects them by number;
        // sorting makes the comparison independent of how the pip constants are numbered.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << value;
        EXPECT_EQ(Shown(frame.Die1Shape), value != 0) << value;
    }
}

TEST_F(PlayerInfoFrameTest, OnlyThePlayerOnTurnShowsDiceHelpAndColour) {
    client.DoSetPlayerActive(5, 2, true);
    // Both players get a first die, and player 3 may even roll. What is missing for player 3 below
    // is therefore missing because it isn't that player's turn, not for want of data.
    client.DoSetPlayerDie(5, 2, 0, 3);
    client.DoSetPlayerDie(5, 3, 0, 4);
    client.DoSetCanPlayerRollDice(5, 3, true);
    client.FlushGameEvents();

    frame.Update(2);
    EXPECT_TRUE(Shown(frame.Panel3));
    EXPECT_TRUE(Shown(frame.PanelHelp));
    EXPECT_TRUE(Shown(frame.Die1Shape));
    EXPECT_FALSE(Shown(frame.Die2Shape)) << "no second roll yet";
    // The colour is the one the fixture gave player 2, converted back to the client's integer
    // form.
    EXPECT_EQ(TColorButton::FromQColor(frame.Panel4->palette().color(QPalette::Window)), 0x0000FFu);

    frame.Update(3);
    EXPECT_FALSE(Shown(frame.Panel3));
    EXPECT_FALSE(Shown(frame.PanelHelp));
    EXPECT_FALSE(Shown(frame.Die1Shape));
    // Off turn the panel takes the same background as Panel1, so the colour of the player shown
    // before must not linger.
    EXPECT_EQ(frame.Panel4->palette().color(QPalette::Window),
              frame.Panel1->palette().color(QPalette::Window));
}

TEST_F(PlayerInfoFrameTest, HelpFollowsTheFirstPermissionOrWaitsForAnotherClient) {
    client.DoSetPlayerActive(5, 2, true);
    // The right to end the turn is granted first, yet the caption names building: the frame has
    // its own order of precedence, and the order of the calls doesn't matter. The finish button
    // still shows, since buttons follow their own permission and not the caption.
    client.DoSetCanPlayerEndTurn(5, 2, true);
    client.DoSetCanPlayerBuild(5, 2, true);
    client.FlushGameEvents();
    frame.Update(2);
    EXPECT_EQ(Text(frame.LabelHelpCaption), "Build tracks");
    EXPECT_TRUE(Shown(frame.FinishTurn));
    EXPECT_FALSE(Shown(frame.RollDiceButton));

    // The permissions from above stay granted. Only where the player is controlled changes, and
    // that alone replaces "Build tracks" with "Wait".
    client.DoSetPlayerConnected(5, 2, false);
    client.DoSetPlayerControlled(5, 2, false); // another client holds it
    client.FlushGameEvents();
    frame.Update(2);
    EXPECT_EQ(Text(frame.LabelHelpCaption), "Wait");
    EXPECT_EQ(Text(frame.LabelHelp),
              "The player in charge is controlled from a different client. Please wait "
              "for him to finish his turn.");
    EXPECT_FALSE(frame.PlayerConnected->isEnabled());
    EXPECT_EQ(frame.PlayerConnected->toolTip().toStdString(),
              "This player is controlled from another client.");
}

// The long text appears only while the pointer is on the caption, and only with quick help on.
TEST_F(PlayerInfoFrameTest, LongHelpShowsWhileThePointerIsOnTheCaptionWithQuickHelp) {
    client.DoSetPlayerActive(5, 2, true);
    client.DoSetCanPlayerRollDice(5, 2, true);
    client.FlushGameEvents();
    // The events go straight to the caption, so the test doesn't depend on where the real pointer
    // is. sendEvent returns after the event is handled, and the result can be checked at once.
    const auto enter = [this] {
        const QPointF at(2, 2);
        QEnterEvent event(at, at, frame.LabelHelpCaption->mapToGlobal(at));
        QCoreApplication::sendEvent(frame.LabelHelpCaption, &event);
    };
    const auto leave = [this] {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(frame.LabelHelpCaption, &event);
    };

    frame.Update(2);
    EXPECT_EQ(Text(frame.LabelHelpCaption), "Roll dice");
    EXPECT_FALSE(Shown(frame.LabelHelp)) << "hidden at first";
    enter();
    EXPECT_TRUE(Shown(frame.LabelHelp));
    EXPECT_EQ(Text(frame.LabelHelp), "Click \"roll dice\" to continue.");
    leave();
    EXPECT_FALSE(Shown(frame.LabelHelp));

    // Update switches quick help on again, as the end of this test shows, so a caller that wants
    // it off has to clear it after each Update.
    frame.QuickHelp = false;
    enter();
    EXPECT_FALSE(Shown(frame.LabelHelp)) << "quick help off";
    leave();
    frame.Update(2);
    EXPECT_TRUE(frame.QuickHelp) << "each refresh starts with quick help on";
}

TEST_F(PlayerInfoFrameTest, ComputerIndicatorOnlyWhileAComputerPlayerIsOnTurn) {
    const struct {
        bool Computer, OnTurn, Shown;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
    for (const auto& c : cases) {
        client.DoSetPlayerAI(5, 2, c.Computer);
        client.DoSetPlayerActive(5, 2, c.OnTurn);
        client.FlushGameEvents();
        frame.Update(2);
        // Measured against Panel3 and not the frame: Panel3 is itself hidden for a player who
        // isn't on turn, which would make the second row pass whatever state the indicator had.
        EXPECT_EQ(frame.AIIndicator->isVisibleTo(frame.Panel3), c.Shown) << c.Computer << " " << c.OnTurn;
    }
}

// Each action button stands for one thing the player on turn may do now.
TEST_F(PlayerInfoFrameTest, ActionButtonsFollowWhatThePlayerMayDo) {
    // Bits for the rows below. The first three become permissions in the client; the last two only
    // choose which planned itinerary is built.
    enum : uint32_t { kRoll = 1, kDone = 2, kTerminal = 4, kValidPlan = 8, kPlanToNowhere = 16 };
    struct TCase {
        const char* Name;
        uint32_t Permissions;
        bool PlayedHere;
        bool Roll, Finish, Draw, Confirm;
    };
    // In the last row only the roll button goes away: finishing, drawing and confirming stay on
    // offer for a player who is played from another client. The row before it shows that several
    // buttons may stand side by side, unlike the help caption, which names one thing.
    const TCase cases[] = {
        {"nothing", 0, true, false, false, false, false},
        {"terminals may be drawn", kTerminal, true, false, false, true, false},
        {"a plan from the start to the end", kValidPlan, true, false, false, false, true},
        {"a plan that misses the end", kPlanToNowhere, true, false, false, false, false},
        {"everything", kRoll | kDone | kTerminal | kValidPlan, true, true, true, true, true},
        {"played from another client", kRoll | kDone | kTerminal | kValidPlan, false, false, true, true,
         true},
    };
    const TTileID start = HexTile(0, 0);
    const TTileID end = HexTile(4, 4);
    client.DoSetPlayerActive(5, 2, true);
    client.DoSetStartTerminalOption(5, TTerminal(tn23, start));
    client.DoSetEndTerminalOption(5, TTerminal(tn45, end));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        client.DoSetPlayerConnected(5, 2, c.PlayedHere);
        client.DoSetCanPlayerRollDice(5, 2, c.Permissions & kRoll);
        client.DoSetCanPlayerEndTurn(5, 2, c.Permissions & kDone);
        client.DoSetCanPlayerChooseTerminal(5, 2, c.Permissions & kTerminal);
        // Empties the plan left by the row before, as the tiles below are added to whatever is
        // there.
        client.SetPlannedItineraryCount(5, 2, 0);
        if (c.Permissions & (kValidPlan | kPlanToNowhere)) {
            client.AddPlannedItineraryTile(5, 2, start);
            // Both plans begin at the start terminal and differ in their last tile. Ending on the
            // end terminal's tile brings up the confirm button; ending on (2, 2) doesn't.
            client.AddPlannedItineraryTile(5, 2, (c.Permissions & kValidPlan) ? end : HexTile(2, 2));
        }
        client.FlushGameEvents();
        frame.Update(2);
        EXPECT_EQ(Shown(frame.RollDiceButton), c.Roll);
        EXPECT_EQ(Shown(frame.FinishTurn), c.Finish);
        EXPECT_EQ(Shown(frame.DrawTerminals), c.Draw);
        EXPECT_EQ(Shown(frame.ConfirmItinerary), c.Confirm);
    }
}

TEST_F(PlayerInfoFrameTest, ActingFromAnotherPlayersFrameSwitchesTheControlledPlayerFirst) {
    client.DoSetPlayerActive(5, 2, true);
    client.DoSetPlayerActive(5, 3, true);
    client.DoSetCanPlayerRollDice(5, 3, true);
    client.SetControlledPlayerID(2);
    TPlayerID controlledAtTrigger = 0;
    // Reads the controlled player at the moment the action fires. A check after the click would
    // also pass if the switch came too late, after the action had already run for player 2.
    actions.OnTrigger = [&](const std::string&) { controlledAtTrigger = client.GetControlledPlayerID(); };

    frame.Update(3);
    ASSERT_TRUE(Shown(frame.RollDiceButton));
    frame.RollDiceButton->click();
    EXPECT_EQ(actions.Triggered, std::vector<std::string>{"ActionGameRollDice"});
    EXPECT_EQ(controlledAtTrigger, 3u);
}

TEST_F(PlayerInfoFrameTest, DoubleClickOnTheNameOpensThePlayerDialogOfItsPosition) {
    frame.Update(3);
    DoubleClick(frame.PlayerNameLabel);
    // The number in the action's name is the position in the session, counted from zero, and not
    // the player ID: player 3 is second in {2, 3} and gets 1.
    EXPECT_EQ(actions.Triggered, std::vector<std::string>{"ActionGameModifyPlayer1"});
}

TEST_F(PlayerInfoFrameTest, ThePlayersNameShowsAsItStands) {
    client.DoSetPlayerName(5, 2, kMarkupName);
    client.FlushGameEvents();
    QAction* connected = actions("ActionGamePlayer0Connected");
    frame.SetConnectedAction(connected);
    frame.Update(2);
    const TLabelsShowing labels = LabelsShowing(frame, kMarkupName);
    EXPECT_EQ(labels.Count, 1);
    EXPECT_EQ(labels.ReadAsMarkup, std::vector<std::string>{});

    // The main window names the connect action after the player; the button keeps its own hint.
    const std::string hint = frame.PlayerConnected->toolTip().toStdString();
    EXPECT_EQ(hint, "This player is controlled from this client. Click to disconnect.");
    // A QAction without a tool tip of its own derives one from its text. A button that took its
    // hint from the action would now show the player's name, so both a new text and a new checked
    // state must leave the hint alone.
    connected->setText(QString::fromStdString(kMarkupName));
    connected->setChecked(true);
    EXPECT_EQ(frame.PlayerConnected->toolTip().toStdString(), hint);
}

TEST_F(PlayerInfoFrameTest, ALongNameIsClippedAndLeavesTheRoomToTheColouredName) {
    QAction* connected = actions("ActionGamePlayer0Connected");
    frame.SetConnectedAction(connected);
    frame.Update(2);
    // Taken with the action already bound and the frame refreshed, so the name is all that differs
    // in the second measurement.
    const int shortNameWidth = frame.minimumSizeHint().width();

    const std::string longName(150, 'W');
    client.DoSetPlayerName(5, 2, longName);
    client.FlushGameEvents();
    connected->setText(QString::fromStdString(longName)); // as the main window names it
    frame.Update(2);
    EXPECT_EQ(frame.minimumSizeHint().width(), shortNameWidth) << "the play panel would push the map aside";

    // A window can't be narrower than its layout's minimum, so keeping 240 pixels shows that the
    // long name doesn't force the frame wider. The layouts must settle before the widths of the
    // children mean anything.
    frame.resize(240, frame.sizeHint().height());
    frame.show();
    SettleLayouts();
    EXPECT_EQ(frame.width(), 240);
    EXPECT_GT(frame.PlayerNameLabel->width(), frame.PlayerConnected->width());
}

} // namespace
} // namespace tolvane
