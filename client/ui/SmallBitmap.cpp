/*
 * Decides from content and header alone whether a picture may be decoded; the overload for bytes
 * wraps them in a buffer and runs the same check.
 */
#include "client/ui/SmallBitmap.h"

#include <QBuffer>
#include <QImageReader>

namespace tolvane {

bool IsSmallBitmap(QImageReader& reader, int32_t maxSide) {
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format().toLower();
    if (format != "png" && format != "jpeg" && format != "jpg" && format != "gif" && format != "bmp")
        return false;
    const QSize size = reader.size();
    // A header that yields no size gives an invalid QSize, and the picture is refused.
    return size.isValid() && !size.isEmpty() && size.width() <= maxSide && size.height() <= maxSide;
}

bool IsSmallBitmap(const QByteArray& bytes, int32_t maxSide) {
    if (bytes.isEmpty()) return false;
    QByteArray data = bytes;
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return IsSmallBitmap(reader, maxSide);
}

} // namespace tolvane
