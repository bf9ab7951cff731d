// Side panels dragged by their caption to the other side of the main window: what a drop moves, what it
// closes, what it refuses, and how the window finds a panel on the side it was dragged to. Needs an X
// display with OpenGL (./dev test runs the tests under xvfb-run).

#include "client/ui/FormMain.h"

#include "client/ui/ConnectPanel.h"
#include "client/ui/tests/FormMainTestSupport.h"
#include "settings/AppSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tolvane {
namespace {

// A panel that counts its refreshes and carries its kind's caption.
class TStandInPanel : public TSidePanel {
public:
    TStandInPanel(const std::string& caption, QWidget* parent) : TSidePanel(parent) {
        setWindowTitle(QString::fromStdString(caption));
    }
    void UpdateView() override { ++Updates; }
    int Updates = 0;
};

class FormMainDockingTest : public testing::TFormMainTest {
protected:
    // The window, 1000 pixels wide, with stand-ins for every panel but the connect panel.
    TFormMain& Window() {
        TFormMain& form = Form();
        form.resize(1000, 700);
        form.Hooks.CreateSidePanel = [](TPanelKind kind, QWidget* parent) -> TSidePanel* {
            static const std::map<TPanelKind, const char*> captions{
                {spGameSessions, "Games"}, {spChat, "Chat"}, {spGamePlay, "Play"}};
            return new TStandInPanel(captions.at(kind), parent);
        };
        form.Hooks.SessionListChanged = [this](TSidePanel* panel, TSessionID sessionID, bool added) {
            listChanges.push_back({panel, sessionID, added});
        };
        return form;
    }
    QWidget* Side(const char* name) { return Form().findChild<QWidget*>(name); }
    std::string Divider(const char* name) { return Form().findChild<QLabel*>(name)->text().toStdString(); }
    struct TListChange {
        TSidePanel* Panel;
        TSessionID SessionID;
        bool Added;
        bool operator==(const TListChange&) const = default;
    };
    std::vector<TListChange> listChanges;
};

// The panel itself moves, with the bookkeeping of showing it there: its caption over the new side, that
// side's stored width, a refresh; the side it left closes and keeps its width for next time.
TEST_F(FormMainDockingTest, ADroppedPanelDocksOnTheOtherSide) {
    TFormMain& form = Window();
    TAppSettings().WriteInteger("SidePanelSizeRight", 300);
    auto* panel = static_cast<TStandInPanel*>(form.ShowSidePanel(spGameSessions, 1));
    ASSERT_NE(panel, nullptr);
    const int updates = panel->Updates;

    ASSERT_TRUE(form.DockSidePanel(1, 2));
    EXPECT_EQ(form.GetSidePanel(2), panel);
    EXPECT_EQ(form.GetSidePanelKind(2), spGameSessions);
    EXPECT_EQ(panel->parentWidget(), Side("RightSidePanelContainer"));
    EXPECT_TRUE(panel->isVisibleTo(&form));
    EXPECT_EQ(Divider("DividerSidePanelRight"), "Games");
    EXPECT_EQ(form.GetSidePanelWidth(2), 300);
    EXPECT_EQ(panel->Updates, updates + 1);

    EXPECT_EQ(form.GetSidePanel(1), nullptr);
    EXPECT_EQ(form.GetSidePanelKind(1), spNone);
    EXPECT_FALSE(Side("LeftPanel")->isVisibleTo(&form));
    EXPECT_EQ(TAppSettings().ReadInteger("SidePanelSizeLeft"), 200) << "the left side's width is kept";
    EXPECT_TRUE(Enabled("ActionViewHidePanel"));

    ASSERT_TRUE(form.DockSidePanel(2, 1)) << "and back";
    EXPECT_EQ(form.GetSidePanel(1), panel);
    EXPECT_EQ(Divider("DividerSidePanelLeft"), "Games");
    EXPECT_EQ(TAppSettings().ReadInteger("SidePanelSizeRight"), 300);
}

// A drop on a side that shows a panel closes that panel as showing another one there would.
TEST_F(FormMainDockingTest, ThePanelOnTheDropSideIsClosed) {
    TFormMain& form = Window();
    TSidePanel* connect = form.ShowSidePanel(spConnectToServer, 1);
    QPointer<TSidePanel> chat = form.ShowSidePanel(spChat, 2);
    ASSERT_TRUE(Checked("ActionViewToggleChatPanel"));
    const int32_t rightWidth = form.GetSidePanelWidth(2);

    ASSERT_TRUE(form.DockSidePanel(1, 2));
    EXPECT_EQ(form.GetSidePanel(2), connect);
    EXPECT_EQ(Divider("DividerSidePanelRight"), "Connect to Game Server");
    EXPECT_FALSE(Checked("ActionViewToggleChatPanel")) << "the chat went";
    EXPECT_EQ(TAppSettings().ReadInteger("SidePanelSizeRight"), rightWidth);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(chat.isNull()) << "the closed panel is released";
    EXPECT_EQ(Form().findChildren<TPanelConnectToServer*>().size(), 1) << "moved, not copied";
}

// The chat keeps its check wherever it stands; the window finds it there to hide it, and shows no second
// one on the right.
TEST_F(FormMainDockingTest, AChatOnTheLeftIsStillTheChat) {
    TFormMain& form = Window();
    TSidePanel* chat = form.ShowSidePanel(spChat, 2);
    ASSERT_TRUE(form.DockSidePanel(2, 1));
    EXPECT_EQ(form.GetSidePanelKind(1), spChat);
    EXPECT_TRUE(Checked("ActionViewToggleChatPanel"));

    form.ShowChatPanel();
    EXPECT_EQ(form.GetSidePanel(2), nullptr);
    EXPECT_EQ(form.GetSidePanel(1), chat);

    form.Action("ActionViewToggleChatPanel")->setEnabled(true); // as in a session
    form.Action("ActionViewToggleChatPanel")->trigger();
    EXPECT_EQ(form.GetSidePanel(1), nullptr);
    EXPECT_FALSE(Checked("ActionViewToggleChatPanel"));
}

// The connect panel on the right is the one whose entries connect, and the one a disconnect enables again.
TEST_F(FormMainDockingTest, AConnectPanelOnTheRightIsStillTheConnectPanel) {
    TFormMain& form = Window();
    auto* panel = static_cast<TPanelConnectToServer*>(form.ShowSidePanel(spConnectToServer, 1));
    ASSERT_TRUE(form.DockSidePanel(1, 2));
    panel->RadioButtonRemote->setChecked(true);
    panel->ComboBoxServer->setEditText("example.org");
    panel->ComboBoxPort->setEditText("70000");
    form.Action("ActionFileConnect")->trigger();
    EXPECT_EQ(errors, std::vector<std::string>{"Error: The port must be a number from 1 to 65535."})
        << "the typed entries were read";

    panel->setEnabled(false);
    form.ClientDisconnected();
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_EQ(form.GetSidePanel(1), nullptr) << "no second connect panel";
}

TEST_F(FormMainDockingTest, TheSessionsPanelOnTheRightFollowsTheList) {
    TFormMain& form = Window();
    TSidePanel* sessions = form.ShowSidePanel(spGameSessions, 1);
    ASSERT_TRUE(form.DockSidePanel(1, 2));
    form.SessionAdded(4);
    form.SessionRemoved(4);
    EXPECT_EQ(listChanges, (std::vector<TListChange>{{sessions, 4, true}, {sessions, 4, false}}));
}

// Drops that have nothing to move, or a panel that stays where the game puts it, change nothing.
TEST_F(FormMainDockingTest, DropsThatMoveNothing) {
    TFormMain& form = Window();
    const struct {
        const char* Name;
        TPanelKind Left;
        int32_t From;
        int32_t To;
    } cases[] = {
        {"onto its own side", spGameSessions, 1, 1}, {"from an empty side", spGameSessions, 2, 1},
        {"from no side", spGameSessions, 0, 2},      {"to no side", spGameSessions, 1, 3},
        {"the play panel", spGamePlay, 1, 2},
    };
    for (const auto& c : cases) {
        TSidePanel* left = form.ShowSidePanel(c.Left, 1);
        form.HideSidePanel(2);
        TAppSettings().WriteInteger("SidePanelSizeLeft", 250);
        EXPECT_FALSE(form.DockSidePanel(c.From, c.To)) << c.Name;
        EXPECT_EQ(form.GetSidePanel(1), left) << c.Name;
        EXPECT_EQ(form.GetSidePanel(2), nullptr) << c.Name;
        EXPECT_FALSE(Side("RightPanel")->isVisibleTo(&form)) << c.Name;
        EXPECT_EQ(TAppSettings().ReadInteger("SidePanelSizeLeft"), 250) << c.Name;
    }
}

// The play panel is not dragged at all; nor is anything from an empty side. A drag of the same kind that
// this window did not start (another program's) is no panel to take.
TEST_F(FormMainDockingTest, ThePlayPanelStartsNoDrag) {
    TFormMain& form = Window();
    TSidePanel* play = form.ShowSidePanel(spGamePlay, 1);
    EXPECT_FALSE(form.StartSidePanelDrag(1));
    EXPECT_FALSE(form.StartSidePanelDrag(2)) << "an empty side";
    EXPECT_EQ(form.GetSidePanel(1), play);
    EXPECT_FALSE(Side("RightPanel")->isVisibleTo(&form)) << "no drop target shown";
    EXPECT_FALSE(Form().findChild<QLabel*>("DividerSidePanelLeft")->testAttribute(Qt::WA_SetCursor))
        << "its caption offers no hand";
    form.ShowSidePanel(spChat, 2);
    EXPECT_EQ(Form().findChild<QLabel*>("DividerSidePanelRight")->cursor().shape(), Qt::OpenHandCursor);

    QMimeData data;
    data.setData(SidePanelMimeType, "2");
    QWidget* zone = Side("LeftDropZone");
    ASSERT_NE(zone, nullptr);
    QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(form.GetSidePanel(1), play);
    EXPECT_EQ(form.GetSidePanelKind(2), spChat);
}

} // namespace
} // namespace tolvane
