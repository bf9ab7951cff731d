// The drawing primitives of the static map list: background, terrain styles, outlines, side bands,
// the ferry symbol and the frame.

#include "client/mapview/FerrySymbol.h"
#include "client/mapview/MapRenderer.h"
#include "client/net/TolvaneCache.h"

#include <GL/gl.h>

#include <array>
#include <cmath>

namespace tolvane {

namespace {

constexpr double kR = TMapRenderer::TileRadius;
constexpr double kHalf = TMapRenderer::TileInnerRadius;
constexpr double kHalfSide = TMapRenderer::TileHalfSide;
constexpr double kMarginX = 0.75;
constexpr double kMarginY = 0.8660254037844386;
constexpr double kFrameWidth = 0.1;

struct TVertex {
    double X, Y;
};

void SetColor(uint32_t color) {
    glColor3ub(static_cast<GLubyte>(color & 0xFF), static_cast<GLubyte>((color >> 8) & 0xFF),
               static_cast<GLubyte>((color >> 16) & 0xFF));
}

// Bottom, bottom-right, top-right, top, top-left, bottom-left.
std::array<TVertex, 6> Corners(double x, double y) {
    return {{{x, y - kR},
             {x + kHalf, y - kHalfSide},
             {x + kHalf, y + kHalfSide},
             {x, y + kR},
             {x - kHalf, y + kHalfSide},
             {x - kHalf, y - kHalfSide}}};
}

void Hexagon(const std::array<TVertex, 6>& corners) {
    glBegin(GL_POLYGON);
    for (const TVertex& c : corners)
        glVertex3d(c.X, c.Y, 0.0);
    glEnd();
}

void Rectangle(double left, double bottom, double right, double top) {
    glBegin(GL_POLYGON);
    glVertex3d(left, bottom, 0.0);
    glVertex3d(left, top, 0.0);
    glVertex3d(right, top, 0.0);
    glVertex3d(right, bottom, 0.0);
    glEnd();
}

} // namespace

void TMapRenderer::SetPolygonMode(uint32_t mode) {
    if (listState_.Tracking && listState_.PolygonMode == mode) return;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    listState_.PolygonMode = mode;
}

void TMapRenderer::SetLineWidth(float width) {
    if (listState_.Tracking && listState_.LineWidth == width) return;
    glLineWidth(width);
    listState_.LineWidth = width;
}

void TMapRenderer::FillMode() {
    SetPolygonMode(GL_FILL);
    SetLineWidth(1.0F);
}

void TMapRenderer::DrawMapBackground() {
    FillMode();
    SetColor(White);
    Rectangle(MapRect.Left, MapRect.Bottom, MapRect.Right, MapRect.Top);
}

void TMapRenderer::DrawTile(uint8_t sideMask, uint32_t sideColor, double x, double y, double bandWidth,
                            uint32_t fillColor) {
    const std::array<TVertex, 6> c = Corners(x, y);
    if ((fillColor & 0xFF000000u) == 0) {
        FillMode();
        SetColor(fillColor);
        Hexagon(c);
    }
    FillMode();
    SetColor(sideColor);
    // Side bit and the index of its first corner in the ring bottom, bottom-right, ... bottom-left.
    struct TSide {
        uint8_t Bit;
        int First;
    };
    static constexpr std::array<TSide, 6> sides{{{4, 0}, {1, 2}, {8, 5}, {32, 3}, {16, 4}, {2, 1}}};
    for (const TSide& side : sides) {
        if ((sideMask & side.Bit) == 0) continue;
        const TVertex& a = c[static_cast<std::size_t>(side.First)];
        const TVertex& b = c[static_cast<std::size_t>((side.First + 1) % 6)];
        const TVertex& beforeA = c[static_cast<std::size_t>((side.First + 5) % 6)];
        const TVertex& afterB = c[static_cast<std::size_t>((side.First + 2) % 6)];
        glBegin(GL_POLYGON);
        glVertex3d(a.X, a.Y, 0.0);
        glVertex3d(b.X, b.Y, 0.0);
        glVertex3d(b.X + bandWidth * (afterB.X - b.X), b.Y + bandWidth * (afterB.Y - b.Y), 0.0);
        glVertex3d(a.X + bandWidth * (beforeA.X - a.X), a.Y + bandWidth * (beforeA.Y - a.Y), 0.0);
        glEnd();
    }
}

void TMapRenderer::DrawTileOutline(bool fill, double x, double y) {
    const std::array<TVertex, 6> c = Corners(x, y);
    if (fill) {
        FillMode();
        SetColor(White);
        Hexagon(c);
    }
    SetPolygonMode(GL_LINE);
    SetLineWidth(1.0F);
    SetColor(Black);
    Hexagon(c);
}

void TMapRenderer::DrawTownTile(double x, double y) {
    DrawTile(63, TownSideColor, x, y, static_cast<double>(0.4F), White);
}

void TMapRenderer::DrawHillTile(uint8_t sideMask, double x, double y) {
    DrawTile(sideMask, Black, x, y, 0.125, HillColor);
    SetColor(Black);
    glBegin(GL_TRIANGLES);
    glVertex3d(x - 0.05, y - 0.05, 0.0);
    glVertex3d(x + 0.05, y - 0.05, 0.0);
    glVertex3d(x, y + 0.05, 0.0);
    glEnd();
}

void TMapRenderer::DrawSwampTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, SwampColor);
}

void TMapRenderer::DrawWaterTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, WaterColor);
    SetLineWidth(1.0F);
    SetColor(Black);
    const double tenth = kR / 10.0;
    for (int j = -1; j <= 1; ++j) {
        glBegin(GL_LINE_STRIP);
        for (int i = -5; i <= 5; ++i)
            glVertex3d(x + i / 10.0, y + j * kR / 2.0 + tenth * std::cos(i * M_PI / 5.0) + tenth, 0.0);
        glEnd();
    }
}

void TMapRenderer::DrawJunctionStationTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, White);
    glColor3f(0.92941F, 0.17647F, 0.14510F);
    glBegin(GL_TRIANGLE_FAN);
    for (int k = 0; k < 20; ++k)
        glVertex3d(x + std::cos(k * M_PI / 10.0) / 6.0, y + std::sin(k * M_PI / 10.0) / 6.0, 0.0);
    glEnd();
}

void TMapRenderer::DrawFerryPortTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, White);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(x, y, 0.0);
    // Upright however the map is turned.
    glRotated(-Rotation, 0.0, 0.0, 1.0);
    FillMode();
    for (const TFerrySymbolGroup& group : FerrySymbol()) {
        SetColor(group.White ? White : Black);
        glBegin(GL_TRIANGLES);
        for (const TPointF& p : group.Triangles)
            glVertex3f(p.X, p.Y, 0.0F);
        glEnd();
    }
    glPopMatrix();
}

void TMapRenderer::DrawSideFeature(TTileID tileID, TMapDirection direction, double width, uint32_t color) {
    auto bit = [](TMapDirection d) -> uint8_t {
        switch (d) {
        case mdTopRight:
            return 1;
        case mdRight:
            return 2;
        case mdBottomRight:
            return 4;
        case mdBottomLeft:
            return 8;
        case mdLeft:
            return 16;
        case mdTopLeft:
            return 32;
        default:
            return 0;
        }
    };
    if (bit(direction) == 0 || client_ == nullptr) return;
    const TPointF p = client_->GetTilePosition(tileID);
    DrawTile(bit(direction), color, p.X, p.Y, width / 2.0, NoFill);
    const TTileID neighbour = client_->GetNeighbourTile(tileID, direction);
    if (neighbour == 0) return;
    const TPointF n = client_->GetTilePosition(neighbour);
    DrawTile(bit(Opposite(direction)), color, n.X, n.Y, width / 2.0, NoFill);
}

void TMapRenderer::DrawMapDecoration() {
    const double left = MapRect.Left;
    const double top = MapRect.Top;
    const double right = MapRect.Right;
    const double bottom = MapRect.Bottom;
    FillMode();
    SetColor(White);
    Rectangle(left - kMarginX, bottom - kMarginY, left, top + kMarginY);
    Rectangle(right, bottom - kMarginY, right + kMarginX, top + kMarginY);
    Rectangle(left, top, right, top + kMarginY);
    Rectangle(left, bottom - kMarginY, right, bottom);

    MapRect.Left -= static_cast<float>(MapRectMargin);
    MapRect.Top += static_cast<float>(MapRectMargin);
    MapRect.Right += static_cast<float>(MapRectMargin);
    MapRect.Bottom -= static_cast<float>(MapRectMargin);

    const double l = MapRect.Left;
    const double t = MapRect.Top;
    const double r = MapRect.Right;
    const double b = MapRect.Bottom;
    FillMode();
    SetColor(FrameColor);
    Rectangle(l, b, l + kFrameWidth, t);
    Rectangle(r - kFrameWidth, b, r, t);
    Rectangle(l, t - kFrameWidth, r, t);
    Rectangle(l, b, r, b + kFrameWidth);
}

} // namespace tolvane
