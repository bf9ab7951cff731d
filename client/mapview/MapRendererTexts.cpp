// The texts drawn over the map every frame: tile coordinates, map labels and town numbers.

#include "base/Numbers.h"
#include "client/mapview/MapRenderer.h"
#include "client/mapview/StrokeFont.h"
#include "client/net/TolvaneCache.h"

#include <QString>

#include <GL/gl.h>

#include <cmath>

namespace tolvane {

namespace {

constexpr double kCoordinateEm = 0.2; // font height per pixel of scale
constexpr double kLabelEm = 0.45;
constexpr double kNumberSize = 0.4;
constexpr double kSlashSize = 0.7;
// The gap between a label and its anchor: one thin space.
const QString kLabelGap = QString(QChar(0x2009));

// Reads red from the lowest byte, green from the second and blue from the third, so 0x0000FF
// becomes pure red. The top byte is ignored and the result is opaque.
QColor ToQColor(uint32_t color) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                  static_cast<int>((color >> 16) & 0xFF));
}

std::string NumberText(TTileNumber number) {
    return std::to_string(ToNumber(number));
}

} // namespace

// Turns a town's numbers into placed texts, after dropping tnNone and special destinations; when
// none remain the list is empty and nothing is drawn. HAlign 0 starts the text at x, 1 ends it
// there and 2 centres it. VAlign 0 puts the baseline on y, 1 hangs the digits below y and 2
// centres them on it.
std::vector<TStrokeTextItem> TownNumberLayout(const TTileNumbers& numbers, TPointF center) {
    std::vector<std::string> texts;
    for (const TTileNumber number : numbers)
        if (number != tnNone && !IsSpecialDestination(number)) texts.push_back(NumberText(number));
    const float x = center.X;
    const float y = center.Y;
    // A tenth of the tile radius keeps the lower number of the stacked layouts clear of the text
    // standing on y.
    const auto below = static_cast<float>(center.Y - TMapRenderer::TileRadius / 10.0);
    switch (texts.size()) {
    case 0:
        return {};
    case 1:
        return {{texts[0], 2, x, y, 0.7, 2}};
    case 2:
        // The first number ends at x and stands on y, the second starts at x and hangs below y, so
        // they sit on either side of the centred slash.
        return {{texts[0], 1, x, y, kNumberSize, 0},
                {"/", 2, x, y, kSlashSize, 2},
                {texts[1], 0, x, y, kNumberSize, 1}};
    case 3:
        return {{texts[0] + "/" + texts[1], 2, x, y, kNumberSize, 0},
                {texts[2], 2, x, below, kNumberSize, 1}};
    default:
        // With four or more numbers only the first and last are shown: 1, 2, 3, 4 gives 1 above, 4
        // below and a dash between. The result therefore depends on the order of the input.
        return {{texts.front(), 2, x, y, kNumberSize, 0},
                {"-", 2, x, y, kSlashSize, 2},
                {texts.back(), 2, x, below, kNumberSize, 1}};
    }
}

// Moves the anchor half a map unit sideways: left-justified labels to the left, right-justified
// ones to the right. The offset is turned by -rotationDegrees to counter the map's own rotation.
// At 0 degrees a left-justified anchor (3, 2) becomes (2.5, 2); at 90 degrees it becomes (3, 2.5).
TPointF ShiftedLabelAnchor(TPointF anchor, TAlignment alignment, double rotationDegrees) {
    const double rho = rotationDegrees * M_PI / 180.0;
    const double dx = 0.5 * std::cos(rho);
    const double dy = 0.5 * std::sin(rho);
    switch (alignment) {
    case taLeftJustify:
        return {static_cast<float>(anchor.X - dx), static_cast<float>(anchor.Y + dy)};
    case taRightJustify:
        return {static_cast<float>(anchor.X + dx), static_cast<float>(anchor.Y - dy)};
    default:
        return anchor;
    }
}

void TMapRenderer::DrawCoordinates() {
    if (client_ == nullptr) return;
    const std::vector<TTileID> candidates =
        client_->GetTilesInRect(GetVisibleTopLeft(), GetVisibleBottomRight());
    // The text grows with the zoom: scale 40 gives 8 pixels. At scale 2 the product 0.4 rounds to
    // 0, and the method leaves before BeginOverlay, so no overlay is left open.
    const int pixelSize = RoundToInt32(GetScale() * kCoordinateEm);
    if (pixelSize <= 0) return;
    const QColor color = ToQColor(CoordinateColor);
    BeginOverlay();
    for (const TTileID tile : candidates) {
        if (!client_->HasActiveMapTile(tile) || client_->IsActiveMapMarginTile(tile)) continue;
        const TPoint s = WorldToScreen(client_->GetTilePosition(tile));
        texts_.DrawCentered(QString::fromStdString(client_->GetTileCoordinate(tile)), pixelSize, color, s.X,
                            s.Y);
    }
    EndOverlay();
}

void TMapRenderer::DrawMapLabels() {
    if (client_ == nullptr) return;
    const std::string map = client_->GetActiveMapName();
    const int32_t count = client_->GetMapLabelCount(map);
    if (count <= 0) return;
    const TPointF topLeft = GetVisibleTopLeft();
    const TPointF bottomRight = GetVisibleBottomRight();
    const int pixelSize = RoundToInt32(GetScale() * kLabelEm);
    if (pixelSize <= 0) return;
    const QColor color = ToQColor(Black);
    const double gap = TTextTextures::TextWidth(kLabelGap, pixelSize);
    BeginOverlay();
    for (int32_t i = 0; i < count; ++i) {
        TPointF anchor = client_->GetMapLabelAnchor(map, i);
        // The raw anchor is tested, before it is shifted for its alignment. Written as a negated
        // range check, the condition also skips an anchor with a NaN coordinate.
        if (!(topLeft.X <= anchor.X && anchor.X <= bottomRight.X && topLeft.Y <= anchor.Y &&
              anchor.Y <= bottomRight.Y))
            continue;
        const TAlignment alignment = client_->GetMapLabelAlignment(map, i);
        anchor = ShiftedLabelAnchor(anchor, alignment, Rotation);
        TPoint s = WorldToScreen(anchor);
        const QString text = QString::fromStdString(client_->GetMapLabelName(map, i)).toUpper();
        const double width = TTextTextures::TextWidth(text, pixelSize);
        // DrawCentered takes the middle of the text, so a justified label has to move by half its
        // width plus half the gap. With gap 4 and width 60 that is 32 pixels, which leaves the
        // near edge 2 pixels from the shifted anchor.
        if (alignment == taLeftJustify) s.X += RoundToInt32((gap + width) / 2.0);
        if (alignment == taRightJustify) s.X -= RoundToInt32((gap + width) / 2.0);
        glPushMatrix();
        // GL applies the last transform first: the text's centre goes to the origin, is turned
        // there and comes back. The label thus turns around its own middle, not around its anchor.
        glTranslated(s.X, s.Y, 0.0);
        glRotated(client_->GetMapLabelOrientation(map, i), 0.0, 0.0, 1.0);
        glTranslated(-s.X, -s.Y, 0.0);
        texts_.DrawCentered(text, pixelSize, color, s.X, s.Y);
        glPopMatrix();
    }
    EndOverlay();
}

void TMapRenderer::DrawTownNumbers() {
    if (client_ == nullptr) return;
    const std::string map = client_->GetActiveMapName();
    if (map.empty()) return;
    for (const TTileID tile : client_->GetMapTilesWithTerrain(map, ttTown).TakeRest())
        DrawTileNumber(tile);
}

void TMapRenderer::DrawTileNumber(TTileID tileID) {
    if (client_ == nullptr) return;
    const TPointF c = client_->GetTilePosition(tileID);
    const std::vector<TStrokeTextItem> items =
        TownNumberLayout(client_->GetMapTileNumbers(client_->GetActiveMapName(), tileID), c);
    if (items.empty()) return;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    // Turning by -Rotation around the tile centre keeps the numbers upright while the map is
    // rotated. The items are in map coordinates, so the caller's map transform must still be in
    // effect here.
    glTranslated(c.X, c.Y, 0.0);
    glRotated(-Rotation, 0.0, 0.0, 1.0);
    glTranslated(-c.X, -c.Y, 0.0);
    glColor3ub(0, 0, 0);
    for (const TStrokeTextItem& item : items)
        DrawStrokeText(item.Text, item.HAlign, item.X, item.Y, item.Size, item.VAlign);
    glPopMatrix();
}

void TMapRenderer::DrawStrokeText(std::string_view text, int32_t hAlign, float x, float y, double size,
                                  int32_t vAlign) {
    // Scales font units so that a digit is half of size tall: size 0.4 gives digits 0.2 map units
    // high. That is why the vertical alignments below subtract size / 2 for a full digit height
    // and size / 4 for half of one.
    const double s = size * 0.5 / StrokeDigitHeight;
    double baseY = y;
    if (vAlign == 1) baseY = y - size / 2.0;
    if (vAlign == 2) baseY = y - size / 4.0;
    glPushMatrix();
    // Line width is in pixels and is not affected by glScaled, so the strokes stay equally thick
    // at any zoom. The width stays set after the return, since glPopMatrix restores only the
    // matrix.
    glLineWidth(2.0F);
    const double w = GetStrokeTextWidth(text, size);
    double startX = x;
    if (hAlign == 1) startX = x - w;
    if (hAlign == 2) startX = x - w / 2.0;
    // The translation comes before the scaling so that startX and baseY count in map units, while
    // the glyph points that follow count in font units.
    glTranslated(startX, baseY, 0.0);
    glScaled(s, s, s);
    double advance = 0.0;
    for (const char c : text) {
        for (const TStroke& stroke : StrokeGlyph(c)) {
            glBegin(GL_LINE_STRIP);
            for (const TPointF& p : stroke)
                glVertex2d(advance + p.X, p.Y);
            glEnd();
        }
        // Characters without a glyph draw nothing and advance by 0, so they leave no hole in the
        // text.
        advance += StrokeGlyphAdvance(c);
    }
    glPopMatrix();
}

// Must use the same scale factor as DrawStrokeText, or right-aligned and centred texts would
// drift. Each glyph comes out size / 2 wide: "12" at size 0.4 measures 0.4.
double TMapRenderer::GetStrokeTextWidth(std::string_view text, double size) const {
    double width = 0.0;
    for (const char c : text)
        width += StrokeGlyphAdvance(c);
    return width * size * 0.5 / StrokeDigitHeight;
}

} // namespace tolvane
