// The program's window playing locally: the hub and the game processor from beside the program, a
// two-player game, and the map drawn. Needs an X display with OpenGL and the built plug-ins.

#include "client/ui/FormMain.h"

#include "base/Plugin.h"
#include "client/mapview/MapControl.h"
#include "client/net/tests/NetTestSupport.h"
#include "client/ui/CommunicationLog.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "settings/AppSettings.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvane {
namespace {

using testing::BinFolder;
using testing::WaitUntil;

constexpr int kReadyTimeoutMs = 60000;

TEST(LocalPlaySmokeTest, CreatesAGameAndDrawsItsMap) {
    REQUIRE_WINDOW_DISPLAY();
    if (!std::filesystem::exists(ProcessorFilePath("tolvanecp", BinFolder())) ||
        !std::filesystem::exists(ProcessorFilePath("hubcp", BinFolder())))
        GTEST_SKIP() << "the hub and the game processor are not built";
    testing::TPrivateSettings settings;
    testing::TEnvironment environment;
    environment.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    const std::string data = settings.Folder() + "/games";
    std::filesystem::create_directories(data);
    TAppSettings().WriteBool("FirstUse", false);
    TAppSettings().WriteString("DataDirectory", data);

    TEventQueue queue;
    TQtEventPump pump(queue);
    TTolvaneClient client(queue);
    client.LocalProcessorFolder = BinFolder();
    std::vector<std::string> toasts;
    std::vector<std::string> errors;
    {
        TFormMain form(client);
        client.OnToastMessage = [&](uint8_t, const std::string& text) { toasts.push_back(text); };
        form.ShowError = [&](const std::string& caption, const std::string& text) {
            errors.push_back(caption + ": " + text);
        };
        form.OpenHelpPage = [](const std::string&) {};
        form.Hooks.NewGameDialog = [&client](QWidget*) -> std::optional<TNewGameValues> {
            TNewGameValues values;
            values.GameName = "Smoke";
            TStringIterator maps = client.GetMapNames();
            if (maps.MoveNext()) values.MapName = maps.Current();
            values.PlayerCount = 2;
            values.Players[0] = {"Ann", 0x0000FF, true};
            values.Players[1] = {"Bob", 0xFF0000, true};
            return values;
        };
        form.resize(1024, 768);
        form.show();
        ASSERT_TRUE(WaitUntil([&] { return form.GetSidePanelKind(1) == spConnectToServer; }));
        form.ActionDebugCommunicationLogExecute();

        form.Action("ActionFileConnect")->trigger();
        ASSERT_TRUE(WaitUntil([&] { return form.Action("ActionGameNew")->isEnabled(); }, kReadyTimeoutMs))
            << "not ready; errors: " << (errors.empty() ? "" : errors[0]) << "\nlog:\n"
            << form.CommunicationLog()->toPlainText().toStdString();
        EXPECT_EQ(form.ConnectionStatusLabel()->text().toStdString(),
                  "Connected to " + client.GetHost() + ":0");
        EXPECT_TRUE(std::filesystem::exists(data + "/map.db"));

        form.Action("ActionGameNew")->trigger();
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::string map = client.GetActiveMapName();
                return !map.empty() && client.IsMapLoaded(map) && form.MapControl()->isVisible() &&
                       form.MapControl()->isValid();
            },
            kReadyTimeoutMs))
            << "no map shown";
        WaitUntil([] { return false; }, 500); // let the view paint its first frames

        const QImage picture = form.grab().toImage();
        const QPoint centre = form.MapControl()->mapTo(&form, form.MapControl()->rect().center());
        const QColor pixel = picture.pixelColor(centre * picture.devicePixelRatio());
        EXPECT_NE(pixel, QColor(0xC5, 0xD1, 0xE8)) << "the empty panel shows instead of the map";
        const std::filesystem::path artifacts =
            std::filesystem::path(BinFolder()).parent_path() / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        EXPECT_TRUE(
            picture.save(QString::fromStdString((artifacts / "main_window_local_play.png").string())));
        std::ofstream((artifacts / "main_window_local_play.log").string())
            << form.CommunicationLog()->toPlainText().toStdString();
        EXPECT_TRUE(errors.empty()) << errors[0];
        for (const std::string& toast : toasts)
            ADD_FAILURE() << "toast: " << toast;

        form.close();
        EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }, 30000));
    }
}

} // namespace
} // namespace tolvane
