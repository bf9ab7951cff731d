// The connect panel of the program's window over a real connection to a small loopback server: what the
// player's clicks on its Connect button do after a login that failed. Needs an X display.

#include "client/ui/ConnectPanel.h"

#include "base/Format.h"
#include "client/net/tests/NetTestSupport.h"
#include "client/ui/FormMain.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "settings/AppSettings.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace tolvane {
namespace {

using testing::TFakeServer;
using testing::WaitUntil;

// The connect panel the window shows now, if any.
TPanelConnectToServer* ShownConnectPanel(TFormMain& form) {
    if (form.GetSidePanelKind(1) != spConnectToServer) return nullptr;
    auto* panel = static_cast<TPanelConnectToServer*>(form.GetSidePanel(1));
    return panel->isVisible() ? panel : nullptr;
}

// Shows the window; the player reads each box it opens and clicks its OK.
void ShowReadingBoxes(TFormMain& form, QTimer& reader, std::vector<std::string>& errors) {
    QObject::connect(&reader, &QTimer::timeout, [&errors] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        errors.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    reader.start(50);
    form.OpenHelpPage = [](const std::string&) {};
    form.resize(1024, 768);
    form.show();
}

// A login that the server breaks off brings the connect panel back with a box naming the reason; once the
// player has closed the box, one click on Connect connects, after each failure of a row.
TEST(ConnectPanelLoginTest, TheFirstClickAfterAFailedLoginConnects) {
    REQUIRE_WINDOW_DISPLAY();
    struct TCase {
        const char* Name;
        std::function<void(TFakeServer&)> Fail;
        std::string Shown;
    };
    const std::string host = "Error: Connection to server 127.0.0.1 ";
    const TCase cases[] = {
        {"a line too long", [](TFakeServer& server) { server.Write(std::string(100, 'x')); },
         host + "closed: a line is longer than 64 bytes."},
        {"closed in the middle of a line", [](TFakeServer& server) { server.Write("PUBKEY abc"); },
         host + "closed by the server during the login."},
    };
    testing::TPrivateSettings settings;
    testing::TEnvironment environment;
    environment.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    TFakeServer server;
    TAppSettings().WriteBool("FirstUse", false);
    TAppSettings().WriteString("LastServer", "127.0.0.1");
    TAppSettings().WriteInteger("LastPort", server.Port());

    TEventQueue queue;
    TQtEventPump pump(queue);
    TTolvaneClient client(queue);
    std::vector<std::string> errors;
    TFormMain form(client);
    client.CommandClient()->MaxLineLength = 64;
    QTimer reader;
    ShowReadingBoxes(form, reader, errors);
    // Each round fails a login and clicks once; the next round's click is the first after that failure.
    for (int round = 0; round < 3; ++round) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", round " + std::to_string(round));
            errors.clear();
            ASSERT_TRUE(WaitUntil([&] { return ShownConnectPanel(form) != nullptr; }));
            QPushButton* button = ShownConnectPanel(form)->findChild<QPushButton*>("Button1");
            ASSERT_TRUE(WaitUntil([&] { return button->isEnabled() && button->isVisible(); }));
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(server.Accept(queue)) << "one click connects";
            ASSERT_EQ(server.ReadLine(queue), "?PUBKEY;");
            ASSERT_TRUE(WaitUntil([&] { return form.WaitForInitializationPanel()->isVisible(); }));

            c.Fail(server);
            server.CloseConnection();
            ASSERT_TRUE(WaitUntil([&] { return ShownConnectPanel(form) != nullptr; }));
            WaitUntil([&] { return !errors.empty(); }, 2000);
            EXPECT_EQ(form.ConnectionStatusLabel()->text().toStdString(), "Disconnected");
            EXPECT_EQ(errors, std::vector<std::string>{c.Shown});
        }
    }
}

// A connection that fails before the login, to a port where nothing listens or to a host that is not known,
// brings a box naming the host, the port and the reason, as a failed login does; each click tries again,
// and the click to a server that is there connects.
TEST(ConnectPanelLoginTest, AFailedConnectionSaysWhyAndTheNextClickTriesAgain) {
    REQUIRE_WINDOW_DISPLAY();
    struct TCase {
        std::string Host;
        uint16_t Port;
        const char* Reason;
    };
    const auto closedPort = static_cast<uint16_t>(testing::ReservePort()); // nothing listens there
    const TCase cases[] = {{"127.0.0.1", closedPort, "Connection refused"},
                           {"no-such-host.invalid", 7777, "the host name is not known"}};
    testing::TPrivateSettings settings;
    testing::TEnvironment environment;
    environment.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    TAppSettings().WriteBool("FirstUse", false);
    TAppSettings().WriteString("LastServer", "127.0.0.1");
    TAppSettings().WriteInteger("LastPort", closedPort);

    TEventQueue queue;
    TQtEventPump pump(queue);
    TTolvaneClient client(queue);
    std::vector<std::string> errors;
    TFormMain form(client);
    QTimer reader;
    ShowReadingBoxes(form, reader, errors);
    // The player types the server into the panel and clicks Connect.
    const auto click = [&](const std::string& host, uint16_t port) {
        TPanelConnectToServer* panel = nullptr;
        EXPECT_TRUE(WaitUntil([&] { return (panel = ShownConnectPanel(form)) != nullptr; }));
        if (!panel) return;
        panel->ComboBoxServer->setEditText(QString::fromStdString(host));
        panel->ComboBoxPort->setEditText(QString::number(port));
        QCoreApplication::processEvents();
        QPushButton* button = panel->findChild<QPushButton*>("Button1");
        EXPECT_TRUE(WaitUntil([&] { return button->isEnabled() && button->isVisible(); }));
        QTest::mouseClick(button, Qt::LeftButton);
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host);
        const std::string shown = Format("Error: Connection to server %0:s on port %1:d failed: %2:s.",
                                         {c.Host, static_cast<int32_t>(c.Port), c.Reason});
        for (int attempt = 0; attempt < 2; ++attempt) {
            errors.clear();
            click(c.Host, c.Port);
            ASSERT_TRUE(WaitUntil([&] { return !errors.empty(); }, 30000)) << "attempt " << attempt;
            ASSERT_TRUE(WaitUntil([&] { return ShownConnectPanel(form) != nullptr; }));
            EXPECT_EQ(errors, std::vector<std::string>{shown}) << "attempt " << attempt;
            EXPECT_EQ(form.ConnectionStatusLabel()->text().toStdString(), "Disconnected");
        }
    }
    TFakeServer server;
    click("127.0.0.1", server.Port());
    ASSERT_TRUE(server.Accept(queue)) << "the click to a server that is there connects";
    EXPECT_EQ(server.ReadLine(queue), "?PUBKEY;");
}

} // namespace
} // namespace tolvane
