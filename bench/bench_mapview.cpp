// Map view: picking tiles under pixels, and the time of a frame (on a 2,000-tile map and on the default map,
// per zoom, with coordinates at every zoom or as the client's settings show them, and with the view moving
// by a pixel every frame), of rebuilding the track layers and of the main window's map change on the GL
// context of an X display (run under xvfb-run for Mesa llvmpipe; without a display the frame benchmarks
// report an error).

#include "base/Plugin.h"
#include "client/mapview/MapObjects.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/TolvaneCache.h"
#include "client/net/TolvaneClient.h"
#include "client/ui/FormMain.h"
#include "gamecp/TolvaneServer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tolvane {
namespace {

constexpr const char* kMap = "Bench";
constexpr const char* kDefaultMap = "Sundmark";

QApplication& Application() {
    static QApplication* app = [] {
        SetMapSurfaceFormat();
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "bench_mapview";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A loaded map of columns x rows tiles with some water, hills and towns, a few labels, active.
void AddMap(TTolvaneCache& cache, int columns, int rows) {
    auto id = [columns](int q, int r) { return static_cast<TTileID>(1 + r * columns + q); };
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < columns; ++q) {
            TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(id(q, r));
            tile.PosX = q + ((r % 2) != 0 ? 0.5 : 0.0);
            tile.PosY = r * std::sqrt(3.0) / 2.0;
            tile.Coordinate = std::to_string(q) + "/" + std::to_string(r);
            cache.AddTile(tile);
        }
    cache.LinkTiles();
    cache.SetMapExists(kMap, true);
    static constexpr TTerrainType kinds[] = {ttLand, ttLand,  ttWater, ttHill,
                                             ttHill, ttSwamp, ttLand,  ttTown};
    for (int r = 0; r < rows; ++r)
        for (int q = 0; q < columns; ++q) {
            const TTerrainType kind = kinds[(q * 7 + r * 3) % 8];
            cache.SetMapHasTile(kMap, id(q, r), true);
            cache.SetMapTerrain(kMap, id(q, r), TTerrainTypes({ttLand, kind}));
            if (kind == ttTown) cache.SetMapTileNumbers(kMap, id(q, r), TTileNumbers({tn23, tn45}));
        }
    cache.SetMapLabelCount(kMap, 10);
    for (int i = 0; i < 10; ++i) {
        cache.SetMapLabelName(kMap, i, "Region " + std::to_string(i));
        cache.SetMapLabelAnchor(kMap, i,
                                {static_cast<float>(columns * i / 10), static_cast<float>(rows / 3)});
    }
    cache.DoSetMapLoaded(kMap, true);
    cache.SetSessionExists(1, true);
    cache.DoSetSessionMap(1, kMap);
    cache.DoSetActiveSessionID(1);
}

// Shows the control and waits (bounded) for its GL context; reports the failure to the benchmark.
bool ShowControl(TMapControl& control, benchmark::State& state) {
    control.show();
    QElapsedTimer timer;
    timer.start();
    while (!control.isValid() && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!control.isValid()) state.SkipWithError("no GL context");
    return control.isValid();
}

void BM_PickTiles(benchmark::State& state) {
    TTolvaneCache cache;
    AddMap(cache, 100, 50); // 5,000 tiles
    TMapRenderer renderer(nullptr, &cache);
    renderer.MapRect = {-0.65F, 43.0F, 100.15F, -0.65F};
    renderer.SetViewport({0, 0, 1280, 1024});
    renderer.ResetView();
    uint32_t seed = 12345;
    for (auto _ : state) {
        TTileID found = 0;
        for (int i = 0; i < 10000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            found ^= renderer.GetTileAt(static_cast<int>(seed % 1280), static_cast<int>((seed >> 12) % 1024));
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_PickTiles)->Unit(benchmark::kMillisecond);

class TQuietServer : public TTolvaneServer {
public:
    using TTolvaneServer::TTolvaneServer;
    ~TQuietServer() override { StopGameFileWriter(); }

protected:
    void WriteLogLine(const std::string&) override {}
};

// The default map the build ships (data/map.db beside the program), copied into the cache as the
// server's replies would fill it, and made the active session's map.
bool AddDefaultMap(TTolvaneCache& cache) {
    char folder[] = "/tmp/tolvane_bench_XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    bool found = false;
    {
        TQuietServer server(ProgramFolder() + "/data/map.db");
        server.Initialize(folder);
        found = server.FindMap(kDefaultMap) != nullptr;
        if (found) {
            for (const TTileID tile : server.GetTileIDs().TakeRest()) {
                TTolvaneData::TMapTile copy = TTolvaneData::TMapTile::Create(tile);
                const TPointF p = server.GetTilePosition(tile);
                copy.PosX = p.X;
                copy.PosY = p.Y;
                copy.Coordinate = server.GetTileCoordinate(tile);
                cache.AddTile(copy);
            }
            cache.LinkTiles();
            cache.SetMapExists(kDefaultMap, true);
            cache.SetMapOrientation(kDefaultMap, server.GetMapOrientation(kDefaultMap));
            cache.SetMapMinPoint(kDefaultMap, server.GetMapMinPoint(kDefaultMap));
            cache.SetMapMaxPoint(kDefaultMap, server.GetMapMaxPoint(kDefaultMap));
            for (const TTileID tile : server.GetMapTileIDs(kDefaultMap).TakeRest()) {
                cache.SetMapHasTile(kDefaultMap, tile, true);
                cache.SetMapTerrain(kDefaultMap, tile, server.GetMapTerrain(kDefaultMap, tile));
                cache.SetMapTileNumbers(kDefaultMap, tile, server.GetMapTileNumbers(kDefaultMap, tile));
                for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
                    const auto side = static_cast<TMapDirection>(d);
                    cache.SetMapSideTerrain(kDefaultMap, tile, side,
                                            server.GetMapSideTerrain(kDefaultMap, tile, side));
                }
            }
            const int32_t labels = server.GetMapLabelCount(kDefaultMap);
            cache.SetMapLabelCount(kDefaultMap, labels);
            for (int32_t i = 0; i < labels; ++i) {
                cache.SetMapLabelName(kDefaultMap, i, server.GetMapLabelName(kDefaultMap, i));
                cache.SetMapLabelAnchor(kDefaultMap, i, server.GetMapLabelAnchor(kDefaultMap, i));
                cache.SetMapLabelAlignment(kDefaultMap, i, server.GetMapLabelAlignment(kDefaultMap, i));
                cache.SetMapLabelOrientation(kDefaultMap, i, server.GetMapLabelOrientation(kDefaultMap, i));
            }
            cache.DoSetMapLoaded(kDefaultMap, true);
            cache.SetSessionExists(1, true);
            cache.DoSetSessionMap(1, kDefaultMap);
            cache.DoSetActiveSessionID(1);
        }
    }
    std::filesystem::remove_all(folder);
    return found;
}

// With TOLVANE_BENCH_FRAMES set to a folder, the last frame of each case goes there as a PNG named after
// the case, so that pictures can be compared before and after a change to the renderer.
void SaveFrame(const std::string& name, TMapControl& control) {
    const char* folder = std::getenv("TOLVANE_BENCH_FRAMES");
    if (folder == nullptr || *folder == '\0') return;
    QImage frame(control.width(), control.height(), QImage::Format_RGBA8888);
    glReadPixels(0, 0, frame.width(), frame.height(), GL_RGBA, GL_UNSIGNED_BYTE, frame.bits());
    frame.mirrored().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
}

enum TFrameMap { fmGrid, fmDefault };
enum TFrameView { fvStill, fvMoving };

// Full redraws of a map at a zoom on a 1280 x 1024 control. Coordinates show at every zoom or from the
// client's default zoom on; a moving view shifts by one pixel every frame, back and forth, as a drag does.
void BM_RenderFrame(benchmark::State& state, const char* caseName, TFrameMap map, bool coordinatesAlways,
                    TFrameView view) {
    Application();
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X display with OpenGL (run under xvfb-run)");
        return;
    }
    TTolvaneCache cache;
    if (map == fmGrid) {
        AddMap(cache, 50, 40); // 2,000 tiles
    } else if (!AddDefaultMap(cache)) {
        state.SkipWithError("the default map data/map.db is missing");
        return;
    }
    const std::string name = map == fmGrid ? kMap : kDefaultMap;
    TMapControl control;
    control.resize(1280, 1024);
    TMapRendererSettings settings;
    if (coordinatesAlways) settings.GetShowCoordinates = [] { return 1.0; };
    TMapRenderer renderer(&control, &cache, settings);
    if (!ShowControl(control, state)) return;
    renderer.PrepareMap(name);
    renderer.SetZoom(static_cast<double>(state.range(0)));
    control.makeCurrent();
    auto paint = [&] {
        QOpenGLContext::currentContext()->functions()->glBindFramebuffer(GL_FRAMEBUFFER,
                                                                         control.defaultFramebufferObject());
        renderer.Paint();
        glFinish();
    };
    paint(); // the first frame makes the text textures; the frames measured redraw
    const TPointF center = renderer.ViewCenter;
    auto move = [&](int pixels) {
        const double scale = renderer.GetScale();
        const double step = scale > 0.0 ? pixels / scale : 0.0;
        renderer.SetViewCenterProjected({static_cast<float>(center.X + step), center.Y});
    };
    int frame = 0;
    for (auto _ : state) {
        if (view == fvMoving) move(++frame % 2);
        paint();
    }
    if (view == fvMoving) {
        move(1);
        paint();
    }
    SaveFrame(std::string(caseName) + "_" + std::to_string(state.range(0)), control);
    control.doneCurrent();
}

void FrameZooms(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond);
}

// On the 2,000-tile map: coordinates at every zoom, and the client's default settings (coordinates from
// zoom 4 on); on the default map; and both with a moving view.
BENCHMARK_CAPTURE(BM_RenderFrame, CoordinatesAlways, "CoordinatesAlways", fmGrid, true, fvStill)
    ->Apply(FrameZooms);
BENCHMARK_CAPTURE(BM_RenderFrame, Grid, "Grid", fmGrid, false, fvStill)->Apply(FrameZooms);
BENCHMARK_CAPTURE(BM_RenderFrame, DefaultMap, "DefaultMap", fmDefault, false, fvStill)->Apply(FrameZooms);
BENCHMARK_CAPTURE(BM_RenderFrame, GridMoving, "GridMoving", fmGrid, false, fvMoving)->Apply(FrameZooms);
BENCHMARK_CAPTURE(BM_RenderFrame, DefaultMapMoving, "DefaultMapMoving", fmDefault, false, fvMoving)
    ->Apply(FrameZooms);

constexpr int players = 6;
constexpr int tilesPerPlayer = 300;

// 6 players with 300 track tiles each, half of them shared with the next player so that lanes are
// computed.
void AddTracks(TTolvaneCache& cache) {
    for (TPlayerID p = 1; p <= players; ++p) {
        cache.DoSetPlayerExists(1, p, true);
        cache.DoSetPlayerColor1(1, p, 0x102030u * p);
        cache.DoSetPlayerColor2(1, p, 0x302010u * p);
        for (int k = 0; k < tilesPerPlayer; ++k) {
            const auto tile = static_cast<TTileID>(1 + (p - 1) * tilesPerPlayer / 2 + k);
            cache.DoSetPlayerTrackBuilt(1, p, tile, ToOutboundTrackDirection(mdLeft), true);
            cache.DoSetPlayerTrackBuilt(1, p, tile, ToOutboundTrackDirection(mdRight), true);
        }
    }
    cache.FlushGameEvents();
}

// After a track change every player's track layer is compiled again.
void BM_RebuildTrackLayers(benchmark::State& state) {
    Application();
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X display with OpenGL (run under xvfb-run)");
        return;
    }
    TTolvaneCache cache;
    AddMap(cache, 50, 40);
    AddTracks(cache);
    TMapControl control;
    control.resize(1280, 1024);
    TMapRenderer renderer(&control, &cache);
    TMapObjects objects(&cache, &control);
    if (!ShowControl(control, state)) return;
    renderer.PrepareMap(kMap);
    control.doneCurrent();
    for (auto _ : state) {
        for (TPlayerID p = 1; p <= players; ++p)
            objects.BuildTracksLayer(1, p);
        control.makeCurrent();
        glFinish();
        control.doneCurrent();
    }
    state.SetItemsProcessed(state.iterations() * players * tilesPerPlayer);
}
BENCHMARK(BM_RebuildTrackLayers)->Unit(benchmark::kMillisecond);

// The main window switching the session between two maps on the same tiles (their map lists compiled
// once): every layer of the 6 players with 300 track tiles each is built again.
void BM_MainWindowMapChange(benchmark::State& state) {
    // The window's settings go to a folder of their own, not the user's.
    const std::filesystem::path settings =
        std::filesystem::temp_directory_path() / ("tolvane-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(settings);
    setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
    Application();
    if (QGuiApplication::platformName() != "xcb") {
        state.SkipWithError("needs an X display with OpenGL (run under xvfb-run)");
        return;
    }
    TEventQueue queue;
    TTolvaneClient client(queue);
    AddMap(client, 50, 40);
    const std::string maps[2] = {kMap, "Bench copy"};
    client.SetMapExists(maps[1], true);
    for (const TTileID tile : client.GetMapTileIDs(kMap)) {
        client.SetMapHasTile(maps[1], tile, true);
        client.SetMapTerrain(maps[1], tile, client.GetMapTerrain(kMap, tile));
    }
    client.DoSetMapLoaded(maps[1], true);
    AddTracks(client);
    {
        TFormMain form(client);
        form.OpenHelpPage = [](const std::string&) {};
        form.resize(1280, 1024);
        form.show();
        if (!ShowControl(*form.MapControl(), state)) return;
        client.OnMapChange = nullptr; // the loop calls the window itself
        int n = 0;
        for (auto _ : state) {
            state.PauseTiming();
            client.DoSetSessionMap(1, maps[++n % 2]);
            client.FlushGameEvents();
            state.ResumeTiming();
            form.MapChanged(1);
            form.MapControl()->makeCurrent();
            glFinish();
        }
        state.SetItemsProcessed(state.iterations() * players * tilesPerPlayer);
    }
    std::filesystem::remove_all(settings);
}
BENCHMARK(BM_MainWindowMapChange)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tolvane
