// The program's window playing locally: the hub and the game processor from beside the program, a
// two-player game, the map drawn, and the first track built by clicks on the map. Needs an X display with
// OpenGL and the built plug-ins.

#include "client/ui/FormMain.h"

#include "base/Plugin.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/tests/NetTestSupport.h"
#include "client/ui/CommunicationLog.h"
#include "client/ui/NewGameDialog.h"
#include "client/ui/tests/MainWindowTestSupport.h"
#include "settings/AppSettings.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace tolvane {
namespace {

using testing::BinFolder;
using testing::WaitUntil;

// Drives the real client window through one local game: it connects, creates a two-player game,
// checks the side panels and the drawn map, then plays turns until some player owns a track
// segment. Dialogs and error boxes are replaced by callbacks, so no modal window stalls the run,
// and toasts and errors collect in vectors judged at the end. Later stages use what earlier ones
// produced, so WaitUntil polls for each stage's result before the test goes on. A picture and the
// communication log are left in a folder for inspection.
constexpr int kReadyTimeoutMs = 60000;

TEST(LocalPlaySmokeTest, CreatesAGameAndDrawsItsMap) {
    REQUIRE_WINDOW_DISPLAY();
    if (!std::filesystem::exists(ProcessorFilePath("tolvanecp", BinFolder())) ||
        !std::filesystem::exists(ProcessorFilePath("hubcp", BinFolder())))
        GTEST_SKIP() << "the hub and the game processor are not built";
    testing::TPrivateSettings settings;
    testing::TEnvironment environment;
    // Data paths that follow the XDG rules now fall inside the private settings folder instead of
    // the user's home.
    environment.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    const std::string data = settings.Folder() + "/games";
    std::filesystem::create_directories(data);
    TAppSettings().WriteBool("FirstUse", false);
    // Both settings are stored before the client and the form exist, so start-up already finds
    // them; map.db is looked for in this folder after the connection.
    TAppSettings().WriteString("DataDirectory", data);

    // The pump and the client are built on the queue, so it is declared before them and destroyed
    // after them.
    TEventQueue queue;
    TQtEventPump pump(queue);
    TTolvaneClient client(queue);
    client.LocalProcessorFolder = BinFolder();
    std::vector<std::string> toasts;
    std::vector<std::string> errors;
    {
        TFormMain form(client);
        client.OnToastMessage = [&](uint8_t, const std::string& text) { toasts.push_back(text); };
        // Errors are recorded as "caption: text", so the first one can be quoted when a later wait
        // fails.
        form.ShowError = [&](const std::string& caption, const std::string& text) {
            errors.push_back(caption + ": " + text);
        };
        form.OpenHelpPage = [](const std::string&) {};
        form.Hooks.StageDialog = [](QWidget*, int32_t, const std::array<std::string, 3>&) {};
        form.Hooks.SessionOptionsDialog = [](QWidget*) {};
        // Stands in for the user's input. The first map on offer is taken; with none, MapName
        // keeps its default.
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
        // Opened before connecting, because the log's text goes into the failure message below and
        // into the file saved at the end.
        form.ActionDebugCommunicationLogExecute();

        form.Action("ActionFileConnect")->trigger();
        ASSERT_TRUE(WaitUntil([&] { return form.Action("ActionGameNew")->isEnabled(); }, kReadyTimeoutMs))
            << "not ready; errors: " << (errors.empty() ? "" : errors[0]) << "\nlog:\n"
            << form.CommunicationLog()->toPlainText().toStdString();
        EXPECT_EQ(form.ConnectionStatusLabel()->text().toStdString(), "Connected to local game");
        EXPECT_TRUE(std::filesystem::exists(data + "/map.db"));
        EXPECT_EQ(form.GetSidePanelKind(1), spGameSessions) << "the games show after the connection";

        form.Action("ActionGameNew")->trigger();
        ASSERT_TRUE(WaitUntil(
            [&] {
                // A map name alone is not enough: the data must be loaded and the control both
                // visible and valid before its picture means anything.
                const std::string map = client.GetActiveMapName();
                return !map.empty() && client.IsMapLoaded(map) && form.MapControl()->isVisible() &&
                       form.MapControl()->isValid();
            },
            kReadyTimeoutMs))
            << "no map shown";
        EXPECT_TRUE(WaitUntil([&] { return form.GetSidePanelKind(1) == spGamePlay; }, kReadyTimeoutMs))
            << "the new game's play panel, with its Start, comes forward";
        // The condition never holds, so this runs for the full 500 ms and its result is ignored.
        WaitUntil([] { return false; }, 500); // let the view paint its first frames

        // The play panel is as wide as the user chose, or as its content needs: never wider.
        const QWidget* side = form.findChild<QWidget*>("LeftPanel");
        // The limit is the larger of the two widths: with 200 chosen and content that needs 260,
        // up to 260 passes.
        EXPECT_TRUE(WaitUntil([&] {
            return side->width() <= std::max(form.GetSidePanelWidth(1), side->minimumSizeHint().width());
        })) << side->width()
            << " wide, " << form.GetSidePanelWidth(1) << " chosen";

        // With the map drawn, a drop-down list of a dialog still draws its names.
        {
            TFormNewGame dialog(client, &form);
            dialog.show();
            auto* maps = dialog.findChild<QComboBox*>("ComboBox1");
            const std::set<QRgb> colours = testing::DropDownListColours(*maps);
            // Background and highlight alone could account for two colours; drawn text brings in
            // more.
            EXPECT_GT(colours.size(), 2u) << "the list's names are drawn";
        }

        const QImage picture = form.grab().toImage();
        const QPoint centre = form.MapControl()->mapTo(&form, form.MapControl()->rect().center());
        // The grabbed image is in device pixels while the widget position is in logical ones: at a
        // ratio of 2, (500, 400) is read at (1000, 800).
        const QColor pixel = picture.pixelColor(centre * picture.devicePixelRatio());
        EXPECT_NE(pixel, QColor(0xC5, 0xD1, 0xE8)) << "the empty panel shows instead of the map";
        const std::filesystem::path artifacts =
            std::filesystem::path(BinFolder()).parent_path() / "test-artifacts";
        std::filesystem::create_directories(artifacts);
        EXPECT_TRUE(
            picture.save(QString::fromStdString((artifacts / "main_window_local_play.png").string())));

        // Play on to the first built track: the player whose turn it is rolls, then clicks a home town
        // and one of the tiles offered from it.
        const TSessionID session = client.GetActiveSessionID();
        if (!client.IsSessionRunning(session)) client.SetSessionRunning(session, true);
        std::vector<TTileID> homes;
        std::size_t next = 0;
        int waited = 0;
        // Maps the tile to the screen and back before clicking, so a wrong projection shows up as
        // such and not just as a missing track.
        auto click = [&](TTileID tile) {
            const TPoint pixel = form.MapRenderer()->WorldToScreen(client.GetTilePosition(tile));
            EXPECT_EQ(form.MapRenderer()->GetTileAt(pixel.X, pixel.Y), tile) << "the click lands on the tile";
            QTest::mouseClick(form.MapControl(), Qt::LeftButton, {}, QPoint(pixel.X, pixel.Y));
        };
        auto hasTrack = [&] {
            for (const TPlayerID player : client.GetSessionPlayerIDs(session))
                if (client.GetPlayerTrackSegments(session, player).MoveNext()) return true;
            return false;
        };
        // Each poll makes at most one roll or click and then returns false, so the next poll
        // decides from the state that resulted.
        const bool built = WaitUntil(
            [&] {
                if (hasTrack()) return true;
                const TPlayerID active = client.GetActivePlayerID(session);
                if (active == 0) return false;
                // Both players belong to this client, so control follows the turn.
                if (client.GetControlledPlayerID() != active) client.SetControlledPlayerID(active);
                if (client.CanPlayerRollDice(session, active)) {
                    form.Action("ActionGameRollDice")->trigger();
                    return false;
                }
                if (!client.CanPlayerBuild(session, active)) return false;
                // Filled once, when building first becomes possible. Terminals with tile 0 have no
                // place on the map to click.
                if (homes.empty())
                    for (const TTerminal& terminal : client.GetHomeTownTerminals(session))
                        if (terminal.TileID != 0) homes.push_back(terminal.TileID);
                const TTileID selected = client.GetSelectedTile(session, active);
                if (selected == 0 && !homes.empty()) {
                    // The index wraps round: with three home towns the clicks go to 0, 1, 2 and
                    // then 0 again.
                    click(homes[next++ % homes.size()]);
                    waited = 0;
                } else if (selected != 0 && client.GetTargetTileCount(session, active) > 0) {
                    TIterator<TTileID> targets = client.GetTargetTiles(session, active);
                    if (targets.MoveNext()) click(targets.Current());
                } else if (selected != 0 && ++waited > 100) {
                    // Targets may come some time after the selection, so this happens only from
                    // the 101st poll without any; the count restarts with the next home town.
                    click(selected); // nothing offered from there: clear and try the next home town
                }
                return false;
            },
            kReadyTimeoutMs);
        EXPECT_TRUE(built) << "no track built";
        // Written even when no track was built, since the check above does not end the test.
        std::ofstream((artifacts / "main_window_local_play.log").string())
            << form.CommunicationLog()->toPlainText().toStdString();

        // The streamed text is evaluated only on failure, so errors[0] is not touched while the
        // vector is empty.
        EXPECT_TRUE(errors.empty()) << errors[0];
        for (const std::string& toast : toasts)
            ADD_FAILURE() << "toast: " << toast;

        form.close();
        // The disconnection completes while events are processed, so it is awaited while the form
        // still exists.
        EXPECT_TRUE(WaitUntil([&] { return !client.IsConnected(); }, 30000));
    }
}

} // namespace
} // namespace tolvane
