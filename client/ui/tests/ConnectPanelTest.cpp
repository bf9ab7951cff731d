// The connect panel of the program's window over a real connection to a small loopback server: what the
// player's clicks on its Connect button do after a login that failed. Needs an X display.

#include "client/ui/ConnectPanel.h"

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
    // The player reads the box and clicks its OK.
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        errors.push_back(box->windowTitle().toStdString() + ": " + box->text().toStdString());
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    reader.start(50);
    form.OpenHelpPage = [](const std::string&) {};
    form.resize(1024, 768);
    form.show();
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

} // namespace
} // namespace tolvane
