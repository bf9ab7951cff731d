#pragma once
// State of the client's map editor: the tile side under the mouse, whether tiles or sides are selected,
// the selection, and a background picture laid under the hexagons while a map is drawn.

#include "client/mapview/MapBase.h"
#include "model/TLTypes.h"

#include <QMetaObject>
#include <QOpenGLWidget>
#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

class TMapControl;

class TMapEditor {
public:
    // One step of offset or size moves an edge of the picture by this much.
    static constexpr double OverlayStepX = 0.5 / 5.0;
    static constexpr double OverlayStepY = 0.5773502691896257 / 5.0;
    static constexpr int OverlayOpacity = 128; // of 255: the picture shows at about half strength

    // The control is not owned; the texture lives in its context.
    explicit TMapEditor(TMapControl* control);
    virtual ~TMapEditor();
    TMapEditor(const TMapEditor&) = delete;
    TMapEditor& operator=(const TMapEditor&) = delete;

    TTileSegment CurrentSegment{0, mdNone};
    int32_t Mode = 0; // 0 whole tiles, 1 tile sides
    std::vector<TTileSegment> Selection;
    uint32_t OverlayTexture = 0;
    TPoint OverlaySize;
    TPoint OverlayOffset;
    TMapControl* Control = nullptr;

    virtual bool IsSegmentSelected(const TTileSegment& segment) const;
    // Sets the state; it does not invert it.
    virtual void ToggleSegment(const TTileSegment& segment, bool selected);
    // Whether the whole tile is selected; a selected side does not count.
    virtual bool IsTileSideSelected(TTileID tileID) const;
    virtual void ToggleTileSide(TTileID tileID, bool selected);
    // A copy of the selection in its order.
    virtual TIterator<TTileSegment> GetSelectedSegments() const;
    // Loads the picture into the texture (kept across pictures). An empty name or a missing file does
    // nothing; a file that is not a readable picture throws and leaves the texture as it was.
    virtual void RenderOverlay(const std::string& fileName);

    // Where the picture lies over a map with the given extent: the extent moved by offset and size.
    TRectF OverlayArea(TPointF mapMin, TPointF mapMax) const;
    // The texture size of a picture: the next powers of two at or above its sizes.
    static TPoint OverlayTextureSize(int width, int height);

private:
    void ReleaseTexture();

    QPointer<QOpenGLWidget> widget_;
    QMetaObject::Connection contextConnection_;
};

} // namespace tolvane
