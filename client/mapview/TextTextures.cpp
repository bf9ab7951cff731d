/*
 * Paints texts into images, keeps them as GL textures and draws them as quads. DrawCentered asks
 * Find for the entry matching text, size and colour; Find returns the cached one or paints and
 * uploads a new one. Entry count and picture bytes are tracked together, and reaching either limit
 * empties the whole cache rather than single entries. Drawing, and clearing with a live context,
 * need the context that owns the textures to be current.
 */
#include "client/mapview/TextTextures.h"

#include "client/mapview/TLFonts.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

namespace tolvane {

TTextTextures::~TTextTextures() {
    // Textures left here belong to a context that is no longer current; the owner clears them in time.
    entries_.clear();
    bytes_ = 0;
}

QFont TTextTextures::MapFont(int pixelSize) {
    QFont font(SansFontFamily);
    // Qt accepts only pixel sizes above zero, hence the lower bound of 1.
    font.setPixelSize(std::max(1, pixelSize));
    return font;
}

double TTextTextures::TextWidth(const QString& text, int pixelSize) {
    if (pixelSize <= 0) return 0.0;
    return QFontMetricsF(MapFont(pixelSize)).horizontalAdvance(text);
}

// The returned pointer refers into the map. Later insertions leave it valid, but a Clear does not,
// and another Find may trigger one; use it before the next lookup.
const TTextTextures::TEntry* TTextTextures::Find(const QString& text, int pixelSize, QColor color) {
    const TKey key{text, pixelSize, color.rgba()};
    if (auto it = entries_.find(key); it != entries_.end()) return &it->second;
    if (entries_.size() >= MaxEntries) Clear();

    const QFont font = MapFont(pixelSize);
    const QFontMetricsF metrics(font);
    // The text is drawn centred, so the two extra pixels leave about one on each side for
    // antialiased edges.
    const double advance = std::ceil(metrics.horizontalAdvance(text)) + 2.0;
    const double tall = std::ceil(metrics.height()) + 2.0;
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    // A texture the context cannot hold would be drawn as a bar of the current colour; the entry without
    // one is kept, so the text is not painted again every frame.
    if (!(advance <= largest) || !(tall <= largest)) return &entries_.emplace(key, TEntry()).first->second;
    const int width = static_cast<int>(advance);
    const int height = static_cast<int>(tall);
    // Four bytes per pixel: a 300 by 50 picture counts as 60000 bytes. The casts come first so
    // that the product is not computed in int.
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (bytes_ + bytes > MaxBytes) Clear();
    bytes_ += bytes;
    QImage image(width, height, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image's pixels are read for the upload.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(QRectF(0, 0, width, height), Qt::AlignCenter, text);
    }
    TEntry entry;
    entry.Width = width;
    entry.Height = height;
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Each row is a whole number of 4-byte pixels, so alignment 4 matches the image's rows without
    // padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.constBits());
    glBindTexture(GL_TEXTURE_2D, 0);
    entry.Texture = texture;
    return &entries_.emplace(key, entry).first->second;
}

void TTextTextures::DrawCentered(const QString& text, int pixelSize, QColor color, double x, double y) {
    if (pixelSize <= 0 || text.isEmpty()) return;
    // Sizes above the limit share one texture: at pixelSize 1024 the text is painted at 256 and
    // drawn with f = 4.
    const int texturePixels = std::min(pixelSize, MaxTexturePixelSize);
    const TEntry* entry = Find(text, texturePixels, color);
    if (entry == nullptr || entry->Texture == 0) return;
    const double f = static_cast<double>(pixelSize) / texturePixels;
    const double w = entry->Width * f;
    const double h = entry->Height * f;
    // On whole pixels each texel meets one pixel; half a pixel off, linear filtering would smear every
    // text of an odd width or height over two.
    const double left = std::round(x - w / 2.0);
    const double top = std::round(y - h / 2.0);

    // Saves the state changed below, so the caller's polygon mode, blending, texture settings and
    // colour return with glPopAttrib.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_POLYGON_BIT);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    // The image format keeps colour not multiplied by alpha, which is what this blend function
    // expects.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The text colour is already in the texture; replace mode keeps the current GL colour from
    // tinting it.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glBindTexture(GL_TEXTURE_2D, entry->Texture);
    glBegin(GL_QUADS);
    // Texture row 0 is the top row of the image and goes to the smaller y, so the text stands
    // upright where y grows downward.
    glTexCoord2d(0.0, 0.0);
    glVertex2d(left, top);
    glTexCoord2d(1.0, 0.0);
    glVertex2d(left + w, top);
    glTexCoord2d(1.0, 1.0);
    glVertex2d(left + w, top + h);
    glTexCoord2d(0.0, 1.0);
    glVertex2d(left, top + h);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
}

// Scans all entries, because the key also holds size and colour. Texts kept without a texture for
// being too large count as well.
bool TTextTextures::Contains(const QString& text) const {
    for (const auto& [key, entry] : entries_)
        if (std::get<0>(key) == text) return true;
    return false;
}

// With contextAlive false the texture names are merely forgotten, as they went away with their
// context. Entries without a texture hold 0, which glDeleteTextures ignores.
void TTextTextures::Clear(bool contextAlive) {
    if (contextAlive)
        for (const auto& [key, entry] : entries_) {
            const GLuint texture = entry.Texture;
            glDeleteTextures(1, &texture);
        }
    entries_.clear();
    bytes_ = 0;
}

} // namespace tolvane
