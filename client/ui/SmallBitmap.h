#pragma once
// Pictures from outside (chat texts, map flags) are decoded only when they are small and in one of the
// common bitmap formats, told by their content: a declared type or a name could hide a vector picture or
// another format that reads files of its own.

#include <QByteArray>

#include <cstdint>

class QImageReader;

namespace tolvane {

// Whether the reader's content is a PNG, JPEG, GIF or BMP picture whose header gives it at most maxSide
// pixels a side. Reads the header only; the reader then decodes from the start.
bool IsSmallBitmap(QImageReader& reader, int32_t maxSide);

// The same for bytes in memory.
bool IsSmallBitmap(const QByteArray& bytes, int32_t maxSide);

} // namespace tolvane
