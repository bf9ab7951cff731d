// The static map on screen. Replaying the whole list costs the GL driver thousands of small drawings a
// frame, most of them outside the view once zoomed in and all of them the same as in the last frame while
// nothing moves. The list is therefore compiled as pieces of consecutive tiles that a frame leaves out
// when they lie outside the view, and what the pieces drew on the control is kept as a picture that the
// next frames copy as long as the list, the view and the drawing state stay the same. Both draw the
// list's drawings in the list's order, so the pixels are those of the whole list.

#include "client/mapview/MapRenderer.h"
#include "client/net/TolvaneCache.h"

#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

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

} // namespace

void TMapRenderer::BuildPieces(std::string_view mapName, const std::vector<TTileID>& tiles) {
    DeletePieces(MapList, true);
    std::vector<TListPiece> pieces;
    auto compile = [&pieces, this](auto draw) -> TListPiece& {
        TListPiece& piece = pieces.emplace_back();
        piece.List = glGenLists(1);
        glNewList(piece.List, GL_COMPILE);
        listState_ = {.Tracking = true};
        draw();
        listState_ = {};
        glEndList();
        return piece;
    };
    // A run of tiles: its list and the area its drawings may touch.
    auto compileRun = [&](void (TMapRenderer::*draw)(std::string_view, TTileID), double reach) {
        for (std::size_t first = 0; first < tiles.size(); first += kPieceTiles) {
            const std::size_t end = std::min(tiles.size(), first + kPieceTiles);
            TListPiece& piece = compile([&] {
                for (std::size_t i = first; i < end; ++i)
                    (this->*draw)(mapName, tiles[i]);
            });
            double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
            for (std::size_t i = first; i < end; ++i) {
                const TPointF p = client_->GetTilePosition(tiles[i]);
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
    };
    compile([this] { DrawMapBackground(); }).Everywhere = true;
    compileRun(&TMapRenderer::DrawTileTerrain, kTileReach);
    compileRun(&TMapRenderer::DrawTileSides, kSideReach);
    compile([this] { DrawMapDecoration(); }).Everywhere = true;

    glNewList(MapList, GL_COMPILE);
    for (const TListPiece& piece : pieces)
        glCallList(piece.List);
    glEndList();
    pieces_[MapList] = std::move(pieces);
    ++builds_;
}

void TMapRenderer::DeletePieces(uint32_t mapList, bool contextAlive) {
    const auto found = pieces_.find(mapList);
    if (found == pieces_.end()) return;
    if (contextAlive)
        for (const TListPiece& piece : found->second)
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
    for (const TListPiece& piece : found->second)
        if (piece.Everywhere || (piece.MaxX >= min.X - margin && piece.MinX <= max.X + margin &&
                                 piece.MaxY >= min.Y - margin && piece.MinY <= max.Y + margin))
            glCallList(piece.List);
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
