#pragma once
// The main window over the client with a fake transport: private settings and data folders, the
// window's dialogs, help pages and message boxes recorded instead of shown.

#include "client/mapview/MapControl.h"
#include "client/net/tests/ClientTestSupport.h"
#include "client/ui/FormMain.h"
#include "client/ui/tests/StandaloneWindowsSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tolvane::testing {

// The map view's GL format must be the default before the test program's application exists.
inline const bool kMapSurfaceFormatSet = (SetMapSurfaceFormat(), true);

inline bool HasWindowDisplay() {
    WindowsApplication();
    return QGuiApplication::platformName() == "xcb";
}

#define REQUIRE_WINDOW_DISPLAY()                                                                             \
    do {                                                                                                     \
        if (!::tolvane::testing::HasWindowDisplay())                                                         \
            GTEST_SKIP() << "the main window needs an X display with OpenGL (./dev test runs xvfb-run)";     \
    } while (false)

// Opens the drop-down list of the box and answers the colours the screen shows over its items (what the
// window system displays, not what the list would paint into a picture); the list is closed again.
inline std::set<QRgb> DropDownListColours(QComboBox& box) {
    box.showPopup();
    QWidget* list = box.view()->viewport();
    std::set<QRgb> colours;
    if (WaitUntil([&] { return list->isVisible(); })) {
        // The window system shows what the list painted some time after the list is shown, later on a busy
        // machine: the screen is read until it shows more than a plain box, or until the wait ends.
        WaitUntil(
            [&] {
                const QRect area(list->mapToGlobal(QPoint(0, 0)), list->size());
                const QImage shot = QGuiApplication::primaryScreen()
                                        ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                                        .toImage();
                colours.clear();
                for (int y = 0; y < shot.height(); ++y)
                    for (int x = 0; x < shot.width(); ++x)
                        colours.insert(shot.pixel(x, y));
                return colours.size() > 2;
            },
            5000);
    }
    box.hidePopup();
    return colours;
}

class TMainWindowTest : public TClientTest {
protected:
    TMainWindowTest() {
        WindowsApplication();
        environment_.Set("XDG_DATA_HOME", settings.Folder() + "/data");
    }

    // The window, its hooks recording what it asks; not shown.
    TFormMain& Form() {
        if (!form_) {
            form_ = std::make_unique<TFormMain>(client);
            form_->OpenHelpPage = [this](const std::string& page) { helpPages.push_back(page); };
            form_->AskYesNo = [this](const std::string& caption, const std::string& text) {
                questions.push_back(caption + ": " + text);
                return answer;
            };
            form_->ShowError = [this](const std::string& caption, const std::string& text) {
                errors.push_back(caption + ": " + text);
            };
            form_->AskText = [this](const std::string&, const std::string&,
                                    const std::string&) -> std::optional<std::string> { return typed; };
            NeutralizeDialogs(*form_);
        }
        return *form_;
    }

    // Lines the fake transport was handed since the last call.
    std::vector<std::string> TakeLines() {
        std::vector<std::string> lines;
        lines.swap(client.Fake().Lines);
        return lines;
    }

    void DestroyForm() { form_.reset(); }

    // The window's modal dialogs recorded by name and cancelled, never shown.
    void NeutralizeDialogs(TFormMain& form) {
        TFormMainHooks& hooks = form.Hooks;
        hooks.NewGameDialog = [this](QWidget*) -> std::optional<TNewGameValues> {
            opened.push_back("NewGame");
            return std::nullopt;
        };
        hooks.PlayerDialog = [this](QWidget*, TPlayerValues&) {
            opened.push_back("Player");
            return false;
        };
        hooks.SessionOptionsDialog = [this](QWidget*) { opened.push_back("SessionOptions"); };
        hooks.ProgramOptionsDialog = [this](QWidget*) { opened.push_back("ProgramOptions"); };
        hooks.CreateGameInfoWindow = [this](QWidget*) -> QWidget* {
            opened.push_back("GameInfo");
            return nullptr;
        };
        hooks.StageDialog = [this](QWidget*, int32_t stage, const std::array<std::string, 3>&) {
            opened.push_back("Stage " + std::to_string(stage));
        };
        hooks.TownNumberDialog = [this](QWidget*, TTileNumbers&, std::string&) {
            opened.push_back("TownNumbers");
            return false;
        };
        hooks.AskOverlayFileName = [this](QWidget*) {
            opened.push_back("OverlayFile");
            return std::string();
        };
    }

    std::vector<std::string> helpPages;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::vector<std::string> opened;
    bool answer = true;
    std::optional<std::string> typed;

private:
    TEnvironment environment_;
    std::unique_ptr<TFormMain> form_;
};

} // namespace tolvane::testing
