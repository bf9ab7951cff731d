#pragma once
// Shared set-up of the map view tests: one application per test program (offscreen without a display),
// a skip for tests that need a real GL context, and a small hex map in a game cache.

#include "client/mapview/MapControl.h"
#include "client/net/TolvaneCache.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace tolvane::testing {

// The tests type and read numbers as they are written in them, whatever the machine's language. Called
// once the application exists.
inline void UseTheTestsNumberFormat() {
    QLocale::setDefault(QLocale::c());
}

inline QApplication& TestApplication() {
    static QApplication* app = [] {
        SetMapSurfaceFormat();
        // Geometry, scroll bars and fonts need no display; GL tests skip without one.
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "mapview_tests";
        static char* argv[] = {name, nullptr};
        auto* app = new QApplication(argc, argv); // lives to the end of the program
        UseTheTestsNumberFormat();
        return app;
    }();
    return *app;
}

inline bool HasGLDisplay() {
    TestApplication();
    return QGuiApplication::platformName() == "xcb";
}

#define REQUIRE_GL_DISPLAY()                                                                                 \
    do {                                                                                                     \
        if (!::tolvane::testing::HasGLDisplay())                                                             \
            GTEST_SKIP()                                                                                     \
                << "needs an X display with OpenGL (DISPLAY is unset; ./dev test runs under xvfb-run)";      \
    } while (false)

// Processes events until the condition holds or the time is up.
template <class F>
bool WaitFor(F condition, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A context sharing its GL names with another one, as a window's own context shares with its map
// control's: it outlives that context and still sees what was left undeleted in it.
class TSharingContext {
public:
    explicit TSharingContext(QOpenGLContext* other) {
        surface_.setFormat(other->format());
        surface_.create();
        context_.setFormat(other->format());
        context_.setShareContext(other);
        valid_ = context_.create() && QOpenGLContext::areSharing(&context_, other);
    }
    bool Valid() const { return valid_; }
    bool IsList(uint32_t list) {
        return Ask([list] { return glIsList(list) == GL_TRUE; });
    }
    bool IsTexture(uint32_t texture) {
        return Ask([texture] { return glIsTexture(texture) == GL_TRUE; });
    }

private:
    bool Ask(const std::function<bool()>& question) {
        EXPECT_TRUE(context_.makeCurrent(&surface_));
        const bool answer = question();
        context_.doneCurrent();
        return answer;
    }

    QOffscreenSurface surface_;
    QOpenGLContext context_;
    bool valid_ = false;
};

// A filled square of the given half side around c, in the current colour.
inline void DrawSquare(TPointF c, float half) {
    glBegin(GL_QUADS);
    glVertex2f(c.X - half, c.Y - half);
    glVertex2f(c.X + half, c.Y - half);
    glVertex2f(c.X + half, c.Y + half);
    glVertex2f(c.X - half, c.Y + half);
    glEnd();
}

// Tile (q, r) of a hex grid with pointy-top tiles: rows 0.866 apart, odd rows shifted half a unit.
inline TTileID GridTile(int q, int r) {
    return static_cast<TTileID>(1000 + 100 * r + q);
}

inline TPointF GridPosition(int q, int r) {
    return {static_cast<float>(q + ((r % 2) != 0 ? 0.5 : 0.0)), static_cast<float>(r * std::sqrt(3.0) / 2.0)};
}

// A loaded land map of columns x rows tiles in the cache's tile table (linked).
inline void AddGridMap(TTolvaneCache& cache, const std::string& name, int columns, int rows) {
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < columns; ++q) {
            TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(GridTile(q, r));
            const TPointF p = GridPosition(q, r);
            tile.PosX = p.X;
            tile.PosY = p.Y;
            tile.Coordinate = std::string(1, static_cast<char>('A' + r)) + std::to_string(q + 1);
            cache.AddTile(tile);
        }
    cache.LinkTiles();
    cache.SetMapExists(name, true);
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < columns; ++q) {
            cache.SetMapHasTile(name, GridTile(q, r), true);
            cache.SetMapTerrain(name, GridTile(q, r), TTerrainTypes({ttLand}));
        }
    cache.DoSetMapLoaded(name, true);
}

} // namespace tolvane::testing

namespace tolvane::testing {

// Makes the map the active session's map, so the renderer draws its texts.
inline void ActivateMap(TTolvaneCache& cache, const std::string& name) {
    cache.SetSessionExists(1, true);
    cache.DoSetSessionMap(1, name);
    cache.DoSetActiveSessionID(1);
}

} // namespace tolvane::testing
