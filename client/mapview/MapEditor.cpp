/*
 * Keeps the map editor's selection of tiles and tile sides, and loads the background picture into
 * a GL texture. RenderOverlay decodes a picture, fits it to power-of-two sizes, fades it and
 * uploads it; OverlayArea tells the drawing code where to lay it. The texture belongs to the
 * control's context, so the context's end and the destructor both lead to ReleaseTexture, and the
 * zero it leaves makes the next load create a new texture.
 */
#include "client/mapview/MapEditor.h"

#include "base/Error.h"
#include "base/Format.h"
#include "client/mapview/GLContextScope.h"
#include "client/mapview/MapControl.h"

#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>

namespace tolvane {

namespace {
// Doubles from 1 until the value is reached: 300 gives 512, 256 stays 256, zero or less gives 1.
// The cap at 2^30 keeps the shift from overflowing an int.
int NextPowerOfTwo(int value) {
    int result = 1;
    while (result < value && result < (1 << 30))
        result <<= 1;
    return result;
}
} // namespace

TMapEditor::TMapEditor(TMapControl* control) : Control(control), widget_(control) {}

TMapEditor::~TMapEditor() {
    // The handler captures this, so it must be cut off before the object goes.
    QObject::disconnect(contextConnection_);
    ReleaseTexture();
}

void TMapEditor::ReleaseTexture() {
    if (OverlayTexture == 0) return;
    // Without the control its context, and the texture in it, are gone already.
    if (widget_ != nullptr) {
        const TGLContextScope scope(widget_);
        if (scope.Active()) glDeleteTextures(1, &OverlayTexture);
    }
    // Cleared even when nothing could be deleted, since 0 marks the texture as absent.
    OverlayTexture = 0;
}

bool TMapEditor::IsSegmentSelected(const TTileSegment& segment) const {
    return std::find(Selection.begin(), Selection.end(), segment) != Selection.end();
}

// Adding looks for the segment first, so it is kept once and a single erase removes it.
void TMapEditor::ToggleSegment(const TTileSegment& segment, bool selected) {
    const auto found = std::find(Selection.begin(), Selection.end(), segment);
    if (selected) {
        if (found == Selection.end()) Selection.push_back(segment);
    } else if (found != Selection.end()) {
        Selection.erase(found);
    }
}

bool TMapEditor::IsTileSideSelected(TTileID tileID) const {
    return IsSegmentSelected(TTileSegment(tileID, mdNone));
}

void TMapEditor::ToggleTileSide(TTileID tileID, bool selected) {
    ToggleSegment(TTileSegment(tileID, mdNone), selected);
}

TIterator<TTileSegment> TMapEditor::GetSelectedSegments() const {
    return TIterator<TTileSegment>(Selection);
}

TPoint TMapEditor::OverlayTextureSize(int width, int height) {
    return {NextPowerOfTwo(width), NextPowerOfTwo(height)};
}

// The offset moves all four edges, the size only the right and top ones. With offset 5 and size 10
// in X, Left moves by 0.5 and Right by 1.5.
TRectF TMapEditor::OverlayArea(TPointF mapMin, TPointF mapMax) const {
    TRectF area;
    area.Left = static_cast<float>(mapMin.X + OverlayOffset.X * OverlayStepX);
    area.Bottom = static_cast<float>(mapMin.Y + OverlayOffset.Y * OverlayStepY);
    area.Right = static_cast<float>(mapMax.X + (OverlaySize.X + OverlayOffset.X) * OverlayStepX);
    area.Top = static_cast<float>(mapMax.Y + (OverlaySize.Y + OverlayOffset.Y) * OverlayStepY);
    return area;
}

void TMapEditor::RenderOverlay(const std::string& fileName) {
    if (fileName.empty()) return;
    const QString name = QString::fromStdString(fileName);
    if (!QFileInfo(name).isFile()) return;
    QImageReader reader(name);
    QImage picture = reader.read();
    if (picture.isNull())
        throw Error(
            Format("Cannot read the picture \"%0:s\": %1:s", {fileName, reader.errorString().toStdString()}));
    if (picture.width() == 0 || picture.height() == 0) return;
    const TPoint size = OverlayTextureSize(picture.width(), picture.height());

    const TGLContextScope scope(widget_);
    if (!scope.Active()) return;
    // GL refuses a larger texture without a word, and the old picture would stay as if all went well.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // The scaled size counts, not the picture's own: 3000 pixels across need a texture of 4096.
    if (size.X > maxSize || size.Y > maxSize)
        throw Error(Format("Cannot read the picture \"%0:s\": at %1:d x %2:d pixels it is larger than the "
                           "graphics card can show.",
                           {fileName, picture.width(), picture.height()}));
    // Bytes R, G, B, A as the texture takes them; GL's first row is the picture's bottom.
    QImage pixels = picture.convertToFormat(QImage::Format_RGBA8888)
                        .scaled(size.X, size.Y, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        .mirrored(false, true);
    if (pixels.isNull()) throw Error(Format("Cannot read the picture \"%0:s\": out of memory.", {fileName}));
    // Only alpha is faded, an opaque 255 becoming 128; the colours stay because blending
    // multiplies them by alpha when the picture is drawn.
    for (int y = 0; y < pixels.height(); ++y) {
        uchar* row = pixels.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x)
            row[4 * x + 3] = static_cast<uchar>(row[4 * x + 3] * OverlayOpacity / 255);
    }

    glEnable(GL_TEXTURE_2D);
    if (OverlayTexture == 0) {
        glGenTextures(1, &OverlayTexture);
        // The texture dies with the context: forget it then, and never delete it in another context.
        QObject::disconnect(contextConnection_);
        contextConnection_ =
            QObject::connect(QOpenGLContext::currentContext(), &QOpenGLContext::aboutToBeDestroyed,
                             [this] { ReleaseTexture(); });
    }
    glBindTexture(GL_TEXTURE_2D, OverlayTexture);
    // Only level 0 is uploaded, and GL's default minifying filter wants mipmaps, so the texture
    // would be incomplete without this.
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, size.X, size.Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.constBits());
    glDisable(GL_TEXTURE_2D);
}

} // namespace tolvane
