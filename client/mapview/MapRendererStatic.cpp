// The static map on screen. Replaying the whole list costs the GL driver thousands of small drawings a
// frame, most of them outside the view once zoomed in and all of them the same as in the last frame while
// nothing moves. The list is therefore compiled as pieces of consecutive tiles that a frame leaves out
// when they lie outside the view, and what the pieces drew on the control is kept as a picture that the
// next frames copy as long as the list, the view and the drawing state stay the same. Both draw the
// list's drawings in the list's order, so the pixels are those of the whole list.
//
// What the driver spends most on is each drawing it is handed: a shape between begin and end, and
// every change between filled hexagons and line-mode outlines ends one. A pixel's colour depends only
// on the order of the drawings that reach it, so drawings that cannot share a pixel may change places:
// the terrain is also compiled in waves, each tile after every nearby tile that comes before it in the
// list, and each wave draws all its fills, then all its water lines, then all its outlines, each as one
// shape. Frames draw the waves when tiles two apart cannot share a pixel at the view's scale and a good
// part of the map is in view; zoomed in, the runs of tiles in the list's order leave more out.

#include "base/Numbers.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/TolvaneCache.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace tolvane {

namespace {

// Tiles per piece: runs of a map row, small enough that a zoomed-in view skips most of them.
constexpr std::size_t kPieceTiles = 16;
// How far a drawing may reach past a tile centre: the corner radius covers the hexagon and the ferry
// symbol however it is turned; the bands along a side also draw on the neighbour across it.
constexpr double kTileReach = TMapRenderer::TileRadius;
constexpr double kSideReach = 1.0 + TMapRenderer::TileRadius;
// Pixels a line may reach beyond its geometry, with its smoothing, and the view's corner pixels.
constexpr double kViewMarginPixels = 4.0;
// Tiles whose centres lie this far apart never draw on one pixel from this many pixels per map unit on:
// a tile's drawings lie within kTileReach of its centre, and the nearest tiles but one are sqrt(3) apart.
constexpr double kWaveApart = 1.7;
constexpr double kWaveScale = 2.0 * kViewMarginPixels / (kWaveApart - 2.0 * kTileReach);
// The waves are drawn when at least one in this many runs of tiles meets the view.
constexpr std::size_t kWaveViewShare = 3;

// Tile centres in one square of side kWaveApart beyond which the waves are not worth it: a hexagonal
// map has at most four; piled-up positions would make the search quadratic.
constexpr std::size_t kMaxTilesPerCell = 16;
// No wave for positions beyond this: the cells' numbers stay well within 32 bits.
constexpr double kMaxWaveCoordinate = 1.0e6;

} // namespace

std::vector<int32_t> DrawingWaves(const std::vector<TPointF>& centres, double apart) {
    if (!(apart > 0.0)) return {};
    std::vector<int32_t> waves(centres.size(), 0);
    std::unordered_map<uint64_t, std::vector<std::size_t>> cells;
    auto key = [](int64_t x, int64_t y) {
        return (static_cast<uint64_t>(x) << 32) ^ static_cast<uint64_t>(static_cast<uint32_t>(y));
    };
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const TPointF c = centres[i];
        if (!(std::fabs(c.X) < kMaxWaveCoordinate) || !(std::fabs(c.Y) < kMaxWaveCoordinate)) return {};
        const int64_t cx = Floor(c.X / apart);
        const int64_t cy = Floor(c.Y / apart);
        int32_t wave = 0;
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                const auto found = cells.find(key(cx + dx, cy + dy));
                if (found == cells.end()) continue;
                for (const std::size_t j : found->second) {
                    const double ex = static_cast<double>(centres[j].X) - c.X;
                    const double ey = static_cast<double>(centres[j].Y) - c.Y;
                    if (ex * ex + ey * ey < apart * apart) wave = std::max(wave, waves[j] + 1);
                }
            }
        waves[i] = wave;
        std::vector<std::size_t>& cell = cells[key(cx, cy)];
        if (cell.size() >= kMaxTilesPerCell) return {};
        cell.push_back(i);
    }
    return waves;
}

TMapRenderer::TListPiece& TMapRenderer::CompilePiece(std::vector<TListPiece>& pieces,
                                                     const std::function<void()>& draw) {
    TListPiece& piece = pieces.emplace_back();
    piece.List = glGenLists(1);
    glNewList(piece.List, GL_COMPILE);
    listState_ = {.Tracking = true};
    draw();
    CloseShape();
    listState_ = {};
    glEndList();
    return piece;
}

void TMapRenderer::SetPieceBounds(TListPiece& piece, const std::vector<TTileID>& tiles, double reach) {
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const TTileID tile : tiles) {
        const TPointF p = client_->GetTilePosition(tile);
        minX = std::min(minX, p.X - reach);
        minY = std::min(minY, p.Y - reach);
        maxX = std::max(maxX, p.X + reach);
        maxY = std::max(maxY, p.Y + reach);
    }
    piece.MinX = static_cast<float>(minX);
    piece.MinY = static_cast<float>(minY);
    piece.MaxX = static_cast<float>(maxX);
    piece.MaxY = static_cast<float>(maxY);
}

void TMapRenderer::BuildPieces(std::string_view mapName, const std::vector<TTileID>& tiles) {
    DeletePieces(MapList, true);
    TListPieces built;
    std::vector<TListPiece>& pieces = built.Pieces;
    // A run of tiles: its list and the area its drawings may touch.
    auto compileRun = [&](void (TMapRenderer::*draw)(std::string_view, TTileID), double reach,
                          TListPiece::TTerrainOrder terrain) {
        for (std::size_t first = 0; first < tiles.size(); first += kPieceTiles) {
            const std::vector<TTileID> run(
                tiles.begin() + static_cast<std::ptrdiff_t>(first),
                tiles.begin() + static_cast<std::ptrdiff_t>(std::min(tiles.size(), first + kPieceTiles)));
            TListPiece& piece = CompilePiece(pieces, [&] {
                for (const TTileID tile : run)
                    (this->*draw)(mapName, tile);
            });
            piece.Terrain = terrain;
            SetPieceBounds(piece, run, reach);
        }
    };
    CompilePiece(pieces, [this] { DrawMapBackground(); }).Everywhere = true;
    compileRun(&TMapRenderer::DrawTileTerrain, kTileReach, TListPiece::toListOrder);
    built.Waves = BuildWavePieces(mapName, tiles, pieces);
    compileRun(&TMapRenderer::DrawTileSides, kSideReach, TListPiece::toNone);
    CompilePiece(pieces, [this] { DrawMapDecoration(); }).Everywhere = true;

    glNewList(MapList, GL_COMPILE);
    for (const TListPiece& piece : pieces)
        if (piece.Terrain != TListPiece::toWaves) glCallList(piece.List);
    glEndList();
    pieces_[MapList] = std::move(built);
    ++builds_;
}

bool TMapRenderer::BuildWavePieces(std::string_view mapName, const std::vector<TTileID>& tiles,
                                   std::vector<TListPiece>& pieces) {
    std::vector<TPointF> centres;
    centres.reserve(tiles.size());
    for (const TTileID tile : tiles)
        centres.push_back(client_->GetTilePosition(tile));
    const std::vector<int32_t> waves = DrawingWaves(centres, kWaveApart);
    if (waves.size() != tiles.size()) return false;
    std::map<int32_t, std::vector<TTileID>> byWave; // in the list's order within a wave
    for (std::size_t i = 0; i < tiles.size(); ++i)
        byWave[waves[i]].push_back(tiles[i]);
    // One piece: the waves are drawn when most of the map is in view.
    TListPiece& piece = CompilePiece(pieces, [&] {
        // Of each wave the fills, then the water's lines, then the outlines: three shapes a wave where
        // the list's order has two or more a tile.
        for (const auto& [wave, run] : byWave) {
            for (const TTileID tile : run)
                DrawTileFill(mapName, tile, false);
            for (const TTileID tile : run)
                if (client_->GetMainTerrain(mapName, tile) == ttWater) {
                    const TPointF p = client_->GetTilePosition(tile);
                    DrawWaterWaves(p.X, p.Y);
                }
            for (const TTileID tile : run) {
                const TPointF p = client_->GetTilePosition(tile);
                DrawTileOutline(false, p.X, p.Y);
            }
        }
    });
    piece.Terrain = TListPiece::toWaves;
    SetPieceBounds(piece, tiles, kTileReach);
    return true;
}

void TMapRenderer::DeletePieces(uint32_t mapList, bool contextAlive) {
    const auto found = pieces_.find(mapList);
    if (found == pieces_.end()) return;
    if (contextAlive)
        for (const TListPiece& piece : found->second.Pieces)
            glDeleteLists(piece.List, 1);
    pieces_.erase(found);
}

void TMapRenderer::DrawVisiblePieces() {
    const auto found = pieces_.find(MapList);
    const double scale = GetScale();
    const TPointF min = GetVisibleTopLeft();
    const TPointF max = GetVisibleBottomRight();
    if (found == pieces_.end() || !(scale > 0.0) || !std::isfinite(min.X) || !std::isfinite(min.Y) ||
        !std::isfinite(max.X) || !std::isfinite(max.Y)) {
        glCallList(MapList);
        return;
    }
    const double margin = kViewMarginPixels / scale;
    auto inView = [&](const TListPiece& piece) {
        return piece.Everywhere || (piece.MaxX >= min.X - margin && piece.MinX <= max.X + margin &&
                                    piece.MaxY >= min.Y - margin && piece.MinY <= max.Y + margin);
    };
    // The waves draw the whole map at once: worth it where a good part of the map is in view.
    std::size_t runs = 0;
    std::size_t runsInView = 0;
    for (const TListPiece& piece : found->second.Pieces)
        if (piece.Terrain == TListPiece::toListOrder) {
            ++runs;
            if (inView(piece)) ++runsInView;
        }
    const bool waves = found->second.Waves && scale >= kWaveScale && runsInView * kWaveViewShare >= runs;
    const auto leftOut = waves ? TListPiece::toListOrder : TListPiece::toWaves;
    for (const TListPiece& piece : found->second.Pieces)
        if (piece.Terrain != leftOut && inView(piece)) glCallList(piece.List);
}

void TMapRenderer::DrawStaticMap(bool coordinates) {
    // The coordinates come right after the static map and change with nothing but the view: the kept
    // picture holds them too, which spares a frame a texture for each tile in view.
    auto draw = [this, coordinates] {
        DrawVisiblePieces();
        if (coordinates) DrawCoordinates();
    };
    QOpenGLContext* context = QOpenGLContext::currentContext();
    TMapControl* control = Control();
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    // Only frames on the control are kept: an export draws once, at its own size.
    const TViewport v = GetViewport();
    if (context == nullptr || control == nullptr || control->context() != context || drawFramebuffer == 0 ||
        static_cast<GLuint>(drawFramebuffer) != control->defaultFramebufferObject() || v[2] <= 0 ||
        v[3] <= 0 || !QOpenGLFramebufferObject::hasOpenGLFramebufferBlit()) {
        draw();
        return;
    }
    const TStaticFrameKey key{MapList,
                              builds_,
                              v,
                              ModelViewMatrix,
                              ProjectionMatrix,
                              {glIsEnabled(GL_BLEND) == GL_TRUE, glIsEnabled(GL_TEXTURE_2D) == GL_TRUE,
                               glIsEnabled(GL_LINE_SMOOTH) == GL_TRUE},
                              coordinates};
    QOpenGLExtraFunctions* gl = context->extraFunctions();
    const GLint x0 = v[0], y0 = v[1], x1 = v[0] + v[2], y1 = v[1] + v[3];
    if (staticValid_ && key == staticKey_) {
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, staticFramebuffer_);
        gl->glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
        return;
    }
    // Drawn on the frame, which was just cleared. A view that stays for a second frame is kept from then
    // on; one that moves every frame, as in a drag, is not worth the copy.
    const bool again = key == staticKey_;
    staticKey_ = key;
    staticValid_ = false;
    draw();
    if (!again || !AllocateStaticFrame(x1, y1)) return;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, staticFramebuffer_);
    gl->glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    staticValid_ = true;
}

bool TMapRenderer::AllocateStaticFrame(int width, int height) {
    if (staticFramebuffer_ != 0 && staticWidth_ == width && staticHeight_ == height) return true;
    FreeStaticFrame(true);
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    GLint maxSize = 0;
    gl->glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    if (width > maxSize || height > maxSize) return false;
    GLint drawFramebuffer = 0;
    GLint readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    gl->glGenRenderbuffers(1, &staticColorBuffer_);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, staticColorBuffer_);
    // The format of the control's own framebuffer, so that copying changes no bit.
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl->glGenFramebuffers(1, &staticFramebuffer_);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, staticFramebuffer_);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, staticColorBuffer_);
    const bool complete = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFramebuffer));
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
    staticWidth_ = width;
    staticHeight_ = height;
    if (!complete) FreeStaticFrame(true);
    return complete;
}

void TMapRenderer::FreeStaticFrame(bool contextAlive) {
    if (contextAlive && QOpenGLContext::currentContext() != nullptr) {
        QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
        if (staticFramebuffer_ != 0) gl->glDeleteFramebuffers(1, &staticFramebuffer_);
        if (staticColorBuffer_ != 0) gl->glDeleteRenderbuffers(1, &staticColorBuffer_);
    }
    staticFramebuffer_ = 0;
    staticColorBuffer_ = 0;
    staticWidth_ = 0;
    staticHeight_ = 0;
    staticValid_ = false;
}

} // namespace tolvane
