#pragma once
// The flag of a map, drawn from the SVG text the server sent for it. A text that could make the renderer
// read anything beyond itself shows the unknown flag instead.

#include "base/Ids.h"

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QLabel;

namespace tolvane {

class TTolvaneCache;

inline constexpr std::size_t kMaxFlagBytes = 256 * 1024;
// Wider flags are not drawn: the picture would grow without bound.
inline constexpr int32_t kMaxFlagAspect = 16;

// Pictures embedded in a flag: small bitmaps only.
inline constexpr int32_t kMaxFlagImageSide = 1024;
// Elements nested deeper are not drawn: the renderer walks them recursively.
inline constexpr std::size_t kMaxFlagDepth = 64;

// At most kMaxFlagBytes of plain well-formed markup (no compressed or UTF-16 text), no entity
// declarations or processing instructions, nesting within kMaxFlagDepth, and every href a "data:" URI of
// a small bitmap.
bool IsSafeFlagText(std::string_view svg);

// The SVG drawn at the height with its own proportions; a null image when it is not a usable picture.
QImage RenderFlag(std::string_view svg, int32_t height);

// Shows the map's flag in the label at the height. The label remembers which map's flag it shows and
// draws only for another map; a map without a usable flag shows "unknownflag.svg" of the resource folder
// (empty: <program folder>/data/client) and is drawn again on the next call.
void FlagImage(TTolvaneCache& cache, const std::string& mapName, QLabel& image, int32_t height,
               const std::string& resourceFolder = {});

// The map whose flag the label shows: 0 for the unknown flag, nothing before the first drawing.
std::optional<TMapID> FlagImageTag(const QLabel& image);

} // namespace tolvane
