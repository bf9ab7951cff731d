// Window placement in the settings and the connect panel.

#include "client/ui/SidePanel.h"
#include "client/ui/CommunicationLog.h"
#include "client/ui/ConnectPanel.h"

#include "client/ui/tests/MainWindowTestSupport.h"
#include "client/ui/tests/ShownTextSupport.h"
#include "settings/AppSettings.h"

#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using testing::TMainWindowTest;

// Checks that window placement survives a trip through the settings, that the connect panel turns
// its fields into the client's host and port, and how the about box behaves. Placement tests write
// keys such as "FormMain.NormalLeft", by hand or through SaveFormPlacement, and then call
// RestoreFormPlacement on a new widget with the same object name. Separate TAppSettings objects
// see the same stored values, which is what links these steps. Connect panel tests set up the
// client before making the panel, because the panel takes its first contents from it.
class PlacementTest : public TMainWindowTest {
protected:
    // The two rectangles differ in every number, so a test can tell which of them a restored
    // window took.
    void Store(const std::string& form, const std::string& state) {
        TAppSettings settings;
        settings.Prefix = form + ".";
        const std::pair<const char*, int> values[] = {
            {"NormalLeft", 10},   {"NormalTop", 20},   {"NormalWidth", 300},   {"NormalHeight", 200},
            {"RestoredLeft", 30}, {"RestoredTop", 40}, {"RestoredWidth", 500}, {"RestoredHeight", 400}};
        for (const auto& [name, value] : values)
            settings.WriteInteger(name, value);
        settings.WriteString("WindowState", state);
    }
    // The object name is the key to the stored placement. The starting rectangle matches neither
    // of those in Store, so a restore that does nothing is noticed.
    static std::unique_ptr<QWidget> Window(const char* name) {
        auto window = std::make_unique<QWidget>();
        window->setObjectName(name);
        window->setGeometry(5, 6, 250, 150);
        return window;
    }
};

// Missing keys must not be read as zeros, which would move the window to the corner and take away
// its size.
TEST_F(PlacementTest, NothingStoredKeepsThePlacement) {
    auto window = Window("FormMain");
    RestoreFormPlacement(*window);
    EXPECT_EQ(window->geometry(), QRect(5, 6, 250, 150));
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
}

// Minimized and unknown states come back as normal windows on the "Normal" rectangle; maximized on the
// "Restored" one.
TEST_F(PlacementTest, StoredStates) {
    struct TCase {
        const char* State;
        Qt::WindowStates Expected;
        QRect Bounds;
    };
    const TCase cases[] = {{"wsNormal", Qt::WindowNoState, {10, 20, 300, 200}},
                           {"wsMinimized", Qt::WindowNoState, {10, 20, 300, 200}},
                           {"wsBogus", Qt::WindowNoState, {10, 20, 300, 200}},
                           {"wsMaximized", Qt::WindowMaximized, {30, 40, 500, 400}}};
    for (const TCase& c : cases) {
        Store("FormMain", c.State);
        auto window = Window("FormMain");
        RestoreFormPlacement(*window);
        EXPECT_EQ(window->windowState(), c.Expected) << c.State;
        // The window is never shown, so the maximized state leaves geometry() on the rectangle
        // that was set.
        EXPECT_EQ(window->geometry(), c.Bounds) << c.State;
    }
}

// A maximized window comes back maximized, and un-maximized it returns where it was before.
TEST_F(PlacementTest, AMaximizedWindowComesBackMaximizedOverItsRestoredRectangle) {
    const QRect restored(30, 40, 500, 400);
    auto saved = Window("FormMain");
    saved->setGeometry(restored);
    // The geometry has to be set before the state: the rectangle a window has when it is maximized
    // is the one it returns to.
    saved->setWindowState(Qt::WindowMaximized);
    SaveFormPlacement(*saved);
    TAppSettings settings;
    settings.Prefix = "FormMain.";
    EXPECT_EQ(settings.ReadString("WindowState"), "wsMaximized");
    EXPECT_EQ(QRect(settings.ReadInteger("RestoredLeft"), settings.ReadInteger("RestoredTop"),
                    settings.ReadInteger("RestoredWidth"), settings.ReadInteger("RestoredHeight")),
              restored);

    // A second widget with the same name, so the rectangle can only have come from the settings.
    auto again = Window("FormMain");
    RestoreFormPlacement(*again);
    EXPECT_EQ(again->windowState(), Qt::WindowMaximized);
    EXPECT_EQ(again->normalGeometry(), restored);
    again->setWindowState(Qt::WindowNoState);
    EXPECT_EQ(again->geometry(), restored) << "un-maximized, it lands on the restored rectangle";
}

TEST_F(PlacementTest, SavedPerWindowName) {
    auto main = Window("FormMain");
    auto info = Window("GameInfoWindow");
    info->setGeometry(70, 80, 222, 111);
    SaveFormPlacement(*main);
    SaveFormPlacement(*info);
    // No prefix this time, so the keys are written out in full with the window's name in front.
    TAppSettings settings;
    EXPECT_EQ(settings.ReadString("FormMain.WindowState"), "wsNormal");
    EXPECT_EQ(settings.ReadInteger("FormMain.NormalWidth"), 250);
    EXPECT_EQ(settings.ReadInteger("GameInfoWindow.NormalWidth"), 222);
    // A normal window fills the "Restored" keys too, here with its left edge of 70.
    EXPECT_EQ(settings.ReadInteger("GameInfoWindow.RestoredLeft"), 70);
    auto again = Window("GameInfoWindow");
    RestoreFormPlacement(*again);
    EXPECT_EQ(again->geometry(), QRect(70, 80, 222, 111));
}

// Whatever the settings file holds, the window lands on a rectangle whose edges can be computed.
TEST_F(PlacementTest, ValuesAtTheIntegerLimits) {
    for (const char* state : {"wsNormal", "wsMaximized"})
        for (const int32_t value : {INT32_MIN, INT32_MAX}) {
            // With INT32_MAX as both left edge and width, the right edge, left + width - 1, would
            // overflow an int. The limit checked below, 2 * QWIDGETSIZE_MAX, is the most that an
            // edge and a size of up to QWIDGETSIZE_MAX each can add up to.
            TAppSettings settings;
            settings.Prefix = "FormMain.";
            for (const char* name : {"NormalLeft", "NormalTop", "NormalWidth", "NormalHeight", "RestoredLeft",
                                     "RestoredTop", "RestoredWidth", "RestoredHeight"})
                settings.WriteInteger(name, value);
            settings.WriteString("WindowState", state);
            auto window = Window("FormMain");
            RestoreFormPlacement(*window);
            // The normal rectangle is the one to check for a maximized window; where it is not
            // valid, the window's own geometry counts.
            const QRect bounds =
                window->normalGeometry().isValid() ? window->normalGeometry() : window->geometry();
            EXPECT_GE(bounds.width(), 0) << state << " " << value;
            EXPECT_LE(bounds.right(), 2 * QWIDGETSIZE_MAX) << state << " " << value;
            EXPECT_LE(bounds.bottom(), 2 * QWIDGETSIZE_MAX) << state << " " << value;
        }
}

class ConnectPanelTest : public TMainWindowTest {
protected:
    // Made anew on each call and without a parent, so the caller owns it. Host, port and known
    // servers have to be in the client by then.
    std::unique_ptr<TPanelConnectToServer> Panel() {
        return std::make_unique<TPanelConnectToServer>(client, nullptr);
    }
    static QStringList Items(QComboBox* box) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        return items;
    }
};

// Three servers give two hosts and two ports, as "alpha" and 7777 each occur twice. Beta is entry
// 1 of the list but known server 2, so the entry has to carry the server's index as its data.
TEST_F(ConnectPanelTest, KnownServersListEachTextOnce) {
    client.SetKnownServerCount(3);
    const std::pair<const char*, uint16_t> servers[] = {{"alpha", 7777}, {"alpha", 8000}, {"beta", 7777}};
    for (int i = 0; i < 3; ++i) {
        client.SetKnownServerHost(i, servers[i].first);
        client.SetKnownServerPort(i, servers[i].second);
    }
    // A port other than 0 opens the panel on the remote choice; the tests below set 0 to get the
    // local one.
    client.SetPort(8000);
    client.SetHost("alpha");
    auto panel = Panel();
    EXPECT_EQ(Items(panel->ComboBoxServer), (QStringList{"alpha", "beta"}));
    EXPECT_EQ(Items(panel->ComboBoxPort), (QStringList{"7777", "8000"}));
    EXPECT_EQ(panel->ComboBoxServer->itemData(1).toInt(), 2) << "the index of the known server";
    EXPECT_TRUE(panel->RadioButtonRemote->isChecked());
    EXPECT_EQ(panel->ComboBoxPort->currentText(), "8000");
    EXPECT_TRUE(panel->Button1->isEnabled());
}

TEST_F(ConnectPanelTest, LocalChoiceNeedsADataDirectory) {
    client.SetPort(0);
    auto panel = Panel();
    EXPECT_TRUE(panel->RadioButtonLocal->isChecked());
    EXPECT_TRUE(panel->ComboBoxServer->currentText().isEmpty());
    // The panel opens on the local choice, and only UpdateView finds that no data directory is set
    // and moves to the remote one.
    panel->UpdateView();
    EXPECT_FALSE(panel->RadioButtonLocal->isEnabled());
    EXPECT_FALSE(panel->LabelHelpConnectLocal->isHidden());
    // The other way in is chosen, its fields open; Connect waits for their texts.
    EXPECT_FALSE(panel->RadioButtonLocal->isChecked());
    EXPECT_TRUE(panel->RadioButtonRemote->isChecked());
    EXPECT_TRUE(panel->ComboBoxServer->isEnabled());
    EXPECT_TRUE(panel->ComboBoxPort->isEnabled());
    EXPECT_FALSE(panel->Button1->isEnabled());

    // With a data directory stored, a new panel keeps the local choice through the same
    // UpdateView.
    TAppSettings().WriteString("DataDirectory", settings.Folder());
    auto ready = Panel();
    ready->UpdateView();
    EXPECT_TRUE(ready->RadioButtonLocal->isChecked());
    EXPECT_TRUE(ready->LabelHelpConnectLocal->isHidden());
    EXPECT_TRUE(ready->Button1->isEnabled());
}

// The button has to follow each edit at once, with no call to UpdateView in between, and emptying
// either text has to disable it again.
TEST_F(ConnectPanelTest, RemoteChoiceNeedsBothTexts) {
    client.SetPort(0);
    auto panel = Panel();
    EXPECT_TRUE(panel->ComboBoxServer->currentText().isEmpty());
    EXPECT_TRUE(panel->ComboBoxPort->currentText().isEmpty());
    panel->RadioButtonRemote->setChecked(true);
    EXPECT_FALSE(panel->Button1->isEnabled());
    panel->ComboBoxServer->setEditText("example.org");
    EXPECT_FALSE(panel->Button1->isEnabled());
    panel->ComboBoxPort->setEditText("8080");
    EXPECT_TRUE(panel->Button1->isEnabled());
    panel->ComboBoxPort->setEditText("");
    EXPECT_FALSE(panel->Button1->isEnabled());
    panel->ComboBoxPort->setEditText("8080");
    panel->ComboBoxServer->setEditText("");
    EXPECT_FALSE(panel->Button1->isEnabled());
    // The local choice needs neither text. UpdateView is left out here, since without a data
    // directory it would take this choice away.
    panel->RadioButtonLocal->setChecked(true);
    EXPECT_TRUE(panel->Button1->isEnabled());
}

// A port outside 1..65535 is refused instead of wrapping round to another port.
TEST_F(ConnectPanelTest, BeginConnectTakesOnlyPortNumbers) {
    // Recognizable values, so a refused attempt that still wrote a host or port would be noticed.
    client.SetHost("before");
    client.SetPort(1234);
    auto panel = Panel();
    panel->ComboBoxServer->setEditText("example.org");
    // Cut to 16 bits, 70000 would become 4464, a valid port nobody asked for. 0 is a number but
    // outside the range, and "http" is no number.
    for (const char* bad : {"70000", "0", "http"}) {
        panel->ComboBoxPort->setEditText(bad);
        EXPECT_FALSE(panel->BeginConnect()) << bad;
        EXPECT_TRUE(panel->isEnabled()) << bad;
        EXPECT_EQ(client.GetHost(), "before");
        EXPECT_EQ(client.GetPort(), 1234);
    }
    panel->ComboBoxPort->setEditText("8080");
    EXPECT_TRUE(panel->BeginConnect());
    // The panel locks itself while connecting and stays locked until CancelConnect; after a
    // refusal it stays open so the port can be corrected.
    EXPECT_FALSE(panel->isEnabled());
    EXPECT_EQ(client.GetHost(), "example.org");
    EXPECT_EQ(client.GetPort(), 8080);
    panel->CancelConnect();
    EXPECT_TRUE(panel->isEnabled());
    EXPECT_EQ(panel->ComboBoxServer->currentText(), "example.org") << "the entries stay";
}

// For a local connection the host is the path of the library and the port is 0, so the same two
// client fields describe both kinds of connection.
TEST_F(ConnectPanelTest, LocalConnectionUsesTheHubLibrary) {
    client.SetPort(0);
    client.LocalProcessorFolder = testing::BinFolder();
    TAppSettings().WriteString("DataDirectory", settings.Folder());
    auto panel = Panel();
    panel->UpdateView();
    ASSERT_TRUE(panel->BeginConnect());
    EXPECT_EQ(client.GetHost(), client.LocalProcessorPath());
    EXPECT_EQ(client.GetPort(), 0);
}

TEST_F(PlacementTest, AboutBoxClosesOnAPictureClick) {
    TFormAbout about;
    EXPECT_EQ(about.size(), QSize(406, 240));
    EXPECT_EQ(about.ClientVersion->text(), "<clientversion>");
    about.show();
    auto* banner = about.findChild<QLabel*>("Image1");
    ASSERT_NE(banner, nullptr);
    const QPointF at(2, 2);
    // Only the release is sent, without a press before it, so the box has to close on the release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, banner->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(banner, &release);
    EXPECT_FALSE(about.isVisible());
}

// The server names its own version.
TEST_F(PlacementTest, AboutBoxShowsTheVersionsAsTheyStand) {
    TFormAbout about;
    about.ServerVersion->setText(QString::fromStdString(testing::kMarkupName));
    about.ClientVersion->setText(QString::fromStdString(testing::kMarkupName));
    const testing::TLabelsShowing labels = testing::LabelsShowing(about, testing::kMarkupName);
    // The list below would also be empty if no label held the text, so both version labels have to
    // be found first.
    EXPECT_EQ(labels.Count, 2);
    EXPECT_EQ(labels.ReadAsMarkup, std::vector<std::string>{});
}

} // namespace
} // namespace tolvane
