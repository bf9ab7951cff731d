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
// White space laid around MapRect by the frame drawing, in map units. Both margins exceed
// MapRectMargin (0.15), so the frame lies wholly on white.
constexpr double kMarginX = 0.75;
constexpr double kMarginY = 0.8660254037844386;
constexpr double kFrameWidth = 0.1;

struct TVertex {
    double X, Y;
};

// The low byte is red: FrameColor 0xD6A000 gives red 0, green 0xA0, blue 0xD6. GL allows a colour
// change between begin and end, so shapes of different colours can share one open shape.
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

// A convex polygon as the triangles of a fan from its first corner, in a shape of triangles.
template <std::size_t N>
void FanVertices(const std::array<TVertex, N>& corners) {
    // N corners give N - 2 triangles, so a hexagon gives 4 and a rectangle 2. The caller must have
    // a GL_TRIANGLES shape open.
    for (std::size_t i = 1; i + 1 < N; ++i) {
        glVertex3d(corners[0].X, corners[0].Y, 0.0);
        glVertex3d(corners[i].X, corners[i].Y, 0.0);
        glVertex3d(corners[i + 1].X, corners[i + 1].Y, 0.0);
    }
}

std::array<TVertex, 4> RectangleCorners(double left, double bottom, double right, double top) {
    return {{{left, bottom}, {left, top}, {right, top}, {right, bottom}}};
}

} // namespace

// Joins the open shape when the kind is the same, so the new vertices simply follow the earlier
// ones; a different kind ends the open shape first.
void TMapRenderer::BeginShape(uint32_t mode) {
    if (listState_.ShapeOpen && listState_.Shape == mode) return;
    CloseShape();
    glBegin(mode);
    listState_.ShapeOpen = true;
    listState_.Shape = mode;
}

void TMapRenderer::EndShape() {
    // While a list is compiled, triangles and lines stay open for the next shape of their kind: the
    // driver draws a run of them at once, but each begin and end as a drawing of its own.
    if (!listState_.Tracking || (listState_.Shape != GL_TRIANGLES && listState_.Shape != GL_LINES))
        CloseShape();
}

// GL accepts no mode, width, matrix or end-of-list call between begin and end, so this must run
// before each of them. It does nothing when no shape is open.
void TMapRenderer::CloseShape() {
    if (!listState_.ShapeOpen) return;
    glEnd();
    listState_.ShapeOpen = false;
}

template <typename TCorners>
void TMapRenderer::ConvexPolygon(const TCorners& corners) {
    BeginShape(GL_TRIANGLES);
    FanVertices(corners);
    EndShape();
}

void TMapRenderer::SetPolygonMode(uint32_t mode) {
    // A piece starts with mode 0, which is no GL polygon mode, so its first call is always
    // recorded and the piece doesn't depend on what was drawn before it. Outside compiling, every
    // call goes to GL.
    if (listState_.Tracking && listState_.PolygonMode == mode) return;
    CloseShape();
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    listState_.PolygonMode = mode;
}

void TMapRenderer::SetLineWidth(float width) {
    if (listState_.Tracking && listState_.LineWidth == width) return;
    CloseShape();
    glLineWidth(width);
    listState_.LineWidth = width;
}

// Sets the width too, so that going from a fill to an outline changes only the polygon mode.
void TMapRenderer::FillMode() {
    SetPolygonMode(GL_FILL);
    SetLineWidth(1.0F);
}

void TMapRenderer::DrawMapBackground() {
    FillMode();
    SetColor(White);
    ConvexPolygon(RectangleCorners(MapRect.Left, MapRect.Bottom, MapRect.Right, MapRect.Top));
}

// Fills the hexagon unless the colour's high byte is set, as in NoFill, then draws a band inside
// each side in the mask. bandWidth is a fraction of the adjoining sides; the band's depth is half
// of it in map units, so 0.125 gives 0.0625.
void TMapRenderer::DrawTile(uint8_t sideMask, uint32_t sideColor, double x, double y, double bandWidth,
                            uint32_t fillColor) {
    const std::array<TVertex, 6> c = Corners(x, y);
    if ((fillColor & 0xFF000000u) == 0) {
        FillMode();
        SetColor(fillColor);
        ConvexPolygon(c);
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
        // Adding 5 modulo 6 steps one corner back without a negative index. The band's inner
        // corners slide along the two adjoining sides, so it is a trapezoid that stays within the
        // hexagon.
        const TVertex& beforeA = c[static_cast<std::size_t>((side.First + 5) % 6)];
        const TVertex& afterB = c[static_cast<std::size_t>((side.First + 2) % 6)];
        ConvexPolygon(std::array<TVertex, 4>{
            {a,
             b,
             {b.X + bandWidth * (afterB.X - b.X), b.Y + bandWidth * (afterB.Y - b.Y)},
             {a.X + bandWidth * (beforeA.X - a.X), a.Y + bandWidth * (beforeA.Y - a.Y)}}});
    }
}

void TMapRenderer::DrawTileOutline(bool fill, double x, double y) {
    const std::array<TVertex, 6> c = Corners(x, y);
    if (fill) {
        FillMode();
        SetColor(White);
        ConvexPolygon(c);
    }
    SetPolygonMode(GL_LINE);
    SetLineWidth(1.0F);
    SetColor(Black);
    // The triangles of the filled hexagon with the sides inside it flagged off, so that line mode draws
    // the outline and outlines run on in one shape.
    BeginShape(GL_TRIANGLES);
    // With i = 1 the sides 1-2 and 0-1 show and 2-0 is hidden; i = 2 and 3 show only 2-3 and 3-4;
    // i = 4 shows 4-5 and 5-0. That makes each of the six sides once.
    for (std::size_t i = 1; i + 1 < c.size(); ++i) {
        glEdgeFlag(GL_TRUE);
        glVertex3d(c[i].X, c[i].Y, 0.0);
        glEdgeFlag(i + 2 == c.size() ? GL_TRUE : GL_FALSE);
        glVertex3d(c[i + 1].X, c[i + 1].Y, 0.0);
        glEdgeFlag(i == 1 ? GL_TRUE : GL_FALSE);
        glVertex3d(c[0].X, c[0].Y, 0.0);
    }
    // The flag is GL state that outlasts the shape, and the last vertex may have left it off;
    // later line-mode triangles would lose sides.
    glEdgeFlag(GL_TRUE);
    EndShape();
}

void TMapRenderer::DrawTownTile(double x, double y) {
    // 63 is the sum of all six side bits, so the band runs round the whole tile.
    DrawTile(63, TownSideColor, x, y, static_cast<double>(0.4F), White);
}

void TMapRenderer::DrawHillTile(uint8_t sideMask, double x, double y) {
    // DrawTile leaves fill mode on, which the small triangle below relies on.
    DrawTile(sideMask, Black, x, y, 0.125, HillColor);
    SetColor(Black);
    BeginShape(GL_TRIANGLES);
    glVertex3d(x - 0.05, y - 0.05, 0.0);
    glVertex3d(x + 0.05, y - 0.05, 0.0);
    glVertex3d(x, y + 0.05, 0.0);
    EndShape();
}

void TMapRenderer::DrawSwampTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, SwampColor);
}

void TMapRenderer::DrawWaterTile(double x, double y) {
    DrawWaterFill(x, y);
    DrawWaterWaves(x, y);
}

void TMapRenderer::DrawWaterFill(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, WaterColor);
}

// Each line is one cosine period in 10 segments, from x - 0.5 to x + 0.5. It is lowest at both
// ends, at y + j * kR / 2, and kR / 5 higher in the middle. Polygon mode doesn't affect GL_LINES,
// so only the width is set.
void TMapRenderer::DrawWaterWaves(double x, double y) {
    SetLineWidth(1.0F);
    SetColor(Black);
    const double tenth = kR / 10.0;
    // Each wave side by side, so that the waves of many tiles make one shape.
    BeginShape(GL_LINES);
    for (int j = -1; j <= 1; ++j)
        for (int i = -5; i < 5; ++i)
            for (const int k : {i, i + 1})
                glVertex3d(x + k / 10.0, y + j * kR / 2.0 + tenth * std::cos(k * M_PI / 5.0) + tenth, 0.0);
    EndShape();
}

void TMapRenderer::DrawJunctionStationTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, White);
    glColor3f(0.92941F, 0.17647F, 0.14510F);
    std::array<TVertex, 20> circle{};
    for (std::size_t k = 0; k < circle.size(); ++k)
        circle[k] = {x + std::cos(static_cast<double>(k) * M_PI / 10.0) / 6.0,
                     y + std::sin(static_cast<double>(k) * M_PI / 10.0) / 6.0};
    ConvexPolygon(circle);
}

void TMapRenderer::DrawFerryPortTile(double x, double y) {
    DrawTile(0, Black, x, y, 0.0, White);
    // The shape left open by the white fill must end before the matrix calls.
    CloseShape();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glTranslated(x, y, 0.0);
    // Upright however the map is turned.
    glRotated(-Rotation, 0.0, 0.0, 1.0);
    FillMode();
    for (const TFerrySymbolGroup& group : FerrySymbol()) {
        SetColor(group.White ? White : Black);
        BeginShape(GL_TRIANGLES);
        for (const TPointF& p : group.Triangles)
            glVertex3f(p.X, p.Y, 0.0F);
        EndShape();
    }
    // The last group's triangles may still be open, and the matrix can't be restored inside a
    // shape.
    CloseShape();
    glPopMatrix();
}

// Draws the feature as two bands, one on each side of the shared edge. A width of 0.25 gives each
// tile a band 0.0625 deep, 0.125 together. NoFill keeps the terrain underneath.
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
    // At the map's edge only the tile's own half is drawn.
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
    // The white strips cover whatever the tiles drew outside MapRect, so this must come after
    // them. The left and right strips include the corners.
    ConvexPolygon(RectangleCorners(left - kMarginX, bottom - kMarginY, left, top + kMarginY));
    ConvexPolygon(RectangleCorners(right, bottom - kMarginY, right + kMarginX, top + kMarginY));
    ConvexPolygon(RectangleCorners(left, top, right, top + kMarginY));
    ConvexPolygon(RectangleCorners(left, bottom - kMarginY, right, bottom));

    // This changes the member itself, when the function runs and not when the list is replayed;
    // each further call grows it by another 0.15. The background was drawn with the smaller
    // rectangle.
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
    // The frame lies inside the grown rectangle: 0.15 of margin less 0.1 of frame leaves a 0.05
    // white gap round the map.
    ConvexPolygon(RectangleCorners(l, b, l + kFrameWidth, t));
    ConvexPolygon(RectangleCorners(r - kFrameWidth, b, r, t));
    ConvexPolygon(RectangleCorners(l, t - kFrameWidth, r, t));
    ConvexPolygon(RectangleCorners(l, b, r, b + kFrameWidth));
}

} // namespace tolvane
