#pragma once
// Shared set-up of the tests of the dialogs and grids that stand alone: one application per test program
// (offscreen without a display) and a private settings folder per test.

#include "client/mapview/tests/MapViewFixture.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tolvane::testing {

// The program's application, or one made here (offscreen when there is no display).
inline QApplication& WindowsApplication() {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv); // lives to the end of the program
    UseTheTestsNumberFormat();
    return *app;
}

// Processes events until the condition holds or the time is up.
template <class F>
bool WaitUntil(F condition, int timeoutMs = 10000) {
    return WaitFor(condition, timeoutMs);
}

// Lets the layouts take new texts and sizes: each level's request is posted while the one below is
// handled, so a few rounds reach the top.
inline void SettleLayouts() {
    for (int round = 0; round < 16; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

// Shows a window that the X server never maps, for a test that resizes it and reads its size: a shown
// window's size is the server's to confirm, and a size it confirmed late would undo the test's resize.
inline void ShowUnmapped(QWidget& window) {
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.show();
}

// A red PNG picture of the size, as bytes.
inline std::string PngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The client's data folder beside the built program.
inline std::string ClientDataFolder() {
    const char* bin = std::getenv("TOLVANE_BIN_DIR");
    if (bin != nullptr && *bin != '\0') return std::string(bin) + "/data/client";
    return (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "bin/data/client")
        .string();
}

// Points XDG_CONFIG_HOME and XDG_DATA_HOME at a fresh folder for the test and restores them after.
class TPrivateSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowsApplication();
        char pattern[] = "/tmp/tolvane_ui_XXXXXX";
        const char* made = mkdtemp(pattern);
        ASSERT_NE(made, nullptr);
        folder_ = made;
        Keep("XDG_CONFIG_HOME", savedConfig_);
        Keep("XDG_DATA_HOME", savedData_);
        setenv("XDG_CONFIG_HOME", (folder_ + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ + "/data").c_str(), 1);
    }
    void TearDown() override {
        Restore("XDG_CONFIG_HOME", savedConfig_);
        Restore("XDG_DATA_HOME", savedData_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& Folder() const { return folder_; }

private:
    struct TSaved {
        bool Present = false;
        std::string Value;
    };
    static void Keep(const char* name, TSaved& saved) {
        const char* value = std::getenv(name);
        saved.Present = value != nullptr;
        saved.Value = value != nullptr ? value : "";
    }
    static void Restore(const char* name, const TSaved& saved) {
        if (saved.Present)
            setenv(name, saved.Value.c_str(), 1);
        else
            unsetenv(name);
    }
    std::string folder_;
    TSaved savedConfig_;
    TSaved savedData_;
};

} // namespace tolvane::testing
