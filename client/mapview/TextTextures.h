#pragma once
// Texts for pixel-space drawing: each text is painted once into an image, uploaded as a texture and then
// drawn as a textured quad. The textures belong to the GL context that was current when they were made.

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <map>
#include <tuple>

namespace tolvane {

class TTextTextures {
public:
    // Larger texts are drawn from a texture of this pixel size, scaled up, so memory stays bounded at
    // any zoom.
    static constexpr int MaxTexturePixelSize = 256;
    // Beyond this many cached texts, or this many bytes of their pictures, the cache starts afresh.
    static constexpr std::size_t MaxEntries = 4096;
    static constexpr std::size_t MaxBytes = 256 * 1024 * 1024;

    TTextTextures() = default;
    ~TTextTextures();
    TTextTextures(const TTextTextures&) = delete;
    TTextTextures& operator=(const TTextTextures&) = delete;

    // The sans font of the map at the given pixel size.
    static QFont MapFont(int pixelSize);
    // The advance width of the text in that font, in pixels.
    static double TextWidth(const QString& text, int pixelSize);

    // Draws the text centred on (x, y) in the current (pixel) coordinates. Needs a current GL context. A
    // text wider or taller than the context's largest texture is not drawn.
    void DrawCentered(const QString& text, int pixelSize, QColor color, double x, double y);
    // Deletes every texture; the context they were made in must be current (or gone).
    void Clear(bool contextAlive = true);
    std::size_t Count() const { return entries_.size(); }
    // Whether the text has been drawn since the last Clear, in any size or colour.
    bool Contains(const QString& text) const;

private:
    struct TEntry {
        uint32_t Texture = 0;
        int Width = 0; // image pixels
        int Height = 0;
    };
    using TKey = std::tuple<QString, int, QRgb>;

    const TEntry* Find(const QString& text, int pixelSize, QColor color);

    std::map<TKey, TEntry> entries_;
    std::size_t bytes_ = 0;
};

} // namespace tolvane
