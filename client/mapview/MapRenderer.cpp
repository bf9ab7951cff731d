/*
 * Prepares a map for the control's GL context, paints it, finds the tile or tile side at a pixel
 * and writes the map to an image file. PrepareMap selects the map and builds its drawing data or
 * takes up what the client already has; without a context it leaves the name in pendingMap_, and
 * the next Paint tries again. Render draws one frame for both the screen and the image. The list
 * numbers are kept in the client as well as here, so whenever the lists go, the client's numbers
 * must be cleared too.
 */
#include "client/mapview/MapRenderer.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "client/mapview/TileGeometry.h"
#include "client/net/TolvaneCache.h"

#include <QCursor>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>

#include <GL/gl.h>

#include <array>
#include <cmath>

namespace tolvane {

namespace {
// These apply when the settings carry no function for the value. The second is the zoom from which
// coordinates are drawn.
constexpr int32_t kDefaultRotateMap = 1;
constexpr double kDefaultShowCoordinates = 4.0;
} // namespace

// Mode 1 turns the map to the nearest quarter turn, mode 2 by the exact orientation, and other
// values leave it unturned. Halves round to the even quarter: 50 gives 90, 45 gives 0 and 135
// gives 180.
double MapRotation(int32_t rotateMap, int32_t orientation) {
    switch (rotateMap) {
    case 0:
        return 0.0;
    case 1:
        return RoundHalfEven(orientation / 90.0) * 90.0;
    case 2:
        return orientation;
    default:
        return 0.0;
    }
}

// The width is cut down to a multiple of 4 and the height follows from the cut width, so the
// aspect holds: a rounded width of 1003 becomes 1000, and aspect 1.6 gives height 625. Sizes that
// are empty or exceed 32 bits come back as (0, 0), which RenderToBitmap refuses.
TPoint MapExportSize(double mapWidth, double mapAspect, int pixelsPerUnit) {
    const int64_t width = RoundToInt64(mapWidth * pixelsPerUnit) / 4 * 4;
    if (width <= 0 || !(mapAspect > 0.0)) return {};
    const int64_t height = RoundToInt64(static_cast<double>(width) / mapAspect);
    if (width > INT32_MAX || height > INT32_MAX) return {};
    return {static_cast<int>(width), static_cast<int>(height)};
}

TMapRenderer::TMapRenderer(TMapControl* control, TTolvaneCache* client, TMapRendererSettings settings)
    : TMapBase(control), client_(client), settings_(std::move(settings)) {
    // The handler holds this object's address, so the destructor has to take it off the control
    // again.
    if (control != nullptr) control->OnContextLost = [this] { ContextLost(); };
}

// The client outlives the deleted lists, so its numbers are cleared; otherwise PrepareMap could
// later take up a list that no longer exists.
TMapRenderer::~TMapRenderer() {
    FreeResources();
    if (TMapControl* control = Control()) control->OnContextLost = nullptr;
    if (client_ != nullptr) client_->ClearMapDisplayLists();
}

int32_t TMapRenderer::RotateMapSetting() const {
    return settings_.GetRotateMap ? settings_.GetRotateMap() : kDefaultRotateMap;
}

double TMapRenderer::ShowCoordinatesSetting() const {
    return settings_.GetShowCoordinates ? settings_.GetShowCoordinates() : kDefaultShowCoordinates;
}

// False means that no GL call may follow. Callers either give up or, as FreeResources does, clean
// up without GL.
bool TMapRenderer::MakeCurrent() {
    TMapControl* control = Control();
    if (control == nullptr || control->context() == nullptr || !control->context()->isValid()) return false;
    control->makeCurrent();
    return true;
}

void TMapRenderer::ContextLost() {
    // Called with the dying context current: its lists and textures go with it.
    for (const uint32_t list : DisplayLists)
        glDeleteLists(list, 1);
    DisplayLists.clear();
    // The loop ends only because DeletePieces removes the entry it is given.
    while (!pieces_.empty())
        DeletePieces(pieces_.begin()->first, true);
    FreeStaticFrame(true);
    texts_.Clear();
    if (client_ != nullptr) {
        // The name must be read before the client's numbers are cleared and MapList is reset,
        // since GetCurrentMapName finds it by comparing the two. Kept as pending, it lets the next
        // Paint rebuild the map in a new context.
        pendingMap_ = GetCurrentMapName();
        client_->ClearMapDisplayLists();
    }
    MapList = 0;
}

// Also works without a context: the containers are emptied either way, and GL objects are deleted
// only if the context could be made current. Unlike ContextLost it leaves no pending map, so a
// later paint does not bring the map back.
void TMapRenderer::FreeResources() {
    const bool current = MakeCurrent();
    if (current)
        for (const uint32_t list : DisplayLists)
            glDeleteLists(list, 1);
    DisplayLists.clear();
    while (!pieces_.empty())
        DeletePieces(pieces_.begin()->first, current);
    FreeStaticFrame(current);
    texts_.Clear(current);
    if (TMapControl* control = Control()) {
        control->setVisible(false);
        control->OnMouseDown = nullptr;
        control->OnMouseUp = nullptr;
        control->OnMouseMove = nullptr;
    }
    MapList = 0;
    pendingMap_.clear();
}

void TMapRenderer::Invalidate() {
    if (TMapControl* control = Control()) control->update();
}

// Looks the name up backwards from the list number; empty when no map is shown or the client no
// longer knows the number.
std::string TMapRenderer::GetCurrentMapName() {
    if (MapList == 0 || client_ == nullptr) return {};
    for (const std::string& name : client_->GetMapNames())
        if (client_->GetMapDisplayList(name) == MapList) return name;
    return {};
}

// Needs a client, which the callers check. Top takes the largest Y and Bottom the smallest.
void TMapRenderer::SetMapRectFromExtent(std::string_view mapName) {
    const TPointF min = client_->GetMapMinPoint(mapName);
    const TPointF max = client_->GetMapMaxPoint(mapName);
    MapRect = {min.X, max.Y, max.X, min.Y};
}

void TMapRenderer::PrepareMap(std::string_view mapName) {
    if (client_ == nullptr || !client_->IsMapLoaded(mapName)) return;
    // The map is already shown, so the view with its zoom and position is left as it is.
    if (MapList != 0 && MapList == client_->GetMapDisplayList(mapName) && IsControlReady()) return;
    // Set before the context is tried, and set again when Paint repeats the call for a pending
    // map.
    Rotation = MapRotation(RotateMapSetting(), client_->GetMapOrientation(mapName));
    HookControl();
    if (!MakeCurrent()) {
        // No context before the control is first shown: the first paint prepares the map.
        pendingMap_ = std::string(mapName);
        return;
    }
    pendingMap_.clear();
    glDisable(GL_DEPTH_TEST);
    MapList = client_->GetMapDisplayList(mapName);
    // 0 means that this map has not been built yet. The new list goes into DisplayLists so that it
    // is deleted later, and to the client so that the next call finds it.
    if (MapList == 0) {
        MapList = glGenLists(1);
        DisplayLists.push_back(MapList);
        client_->SetMapDisplayList(mapName, MapList);
        BuildMapList(mapName);
    } else {
        // The pieces exist already and only the rectangle has to be set up again. Y grows towards
        // Top, so the margin is added there and taken off at Bottom.
        SetMapRectFromExtent(mapName);
        MapRect.Left -= MapRectMargin;
        MapRect.Top += MapRectMargin;
        MapRect.Right += MapRectMargin;
        MapRect.Bottom -= MapRectMargin;
    }
    ResetView();
}

uint8_t TMapRenderer::HillMask(std::string_view mapName, TTileID tileID) {
    static constexpr std::array<std::pair<TMapDirection, uint8_t>, 6> bits{{{mdTopRight, 1},
                                                                            {mdRight, 2},
                                                                            {mdBottomRight, 4},
                                                                            {mdBottomLeft, 8},
                                                                            {mdLeft, 16},
                                                                            {mdTopLeft, 32}}};
    // Starts with all six sides set and clears a side's bit when its neighbour is a hill too. What
    // remains are the sides where the hill ends, including those at the map's edge, where the
    // neighbour is 0. Hills to the right and left give 63 - 2 - 16 = 45.
    uint8_t mask = 63;
    for (const auto& [direction, bit] : bits) {
        const TTileID neighbour = client_->GetNeighbourTile(tileID, direction);
        if (neighbour != 0 && client_->GetMainTerrain(mapName, neighbour) == ttHill)
            mask &= static_cast<uint8_t>(~bit);
    }
    return mask;
}

// The outline follows the fill so that the fill does not cover it.
void TMapRenderer::DrawTileTerrain(std::string_view mapName, TTileID tileID) {
    DrawTileFill(mapName, tileID);
    const TPointF p = client_->GetTilePosition(tileID);
    DrawTileOutline(false, p.X, p.Y);
}

void TMapRenderer::DrawTileFill(std::string_view mapName, TTileID tileID, bool waterLines) {
    const TPointF p = client_->GetTilePosition(tileID);
    switch (client_->GetMainTerrain(mapName, tileID)) {
    case ttWater:
        if (waterLines)
            DrawWaterTile(p.X, p.Y);
        else
            DrawWaterFill(p.X, p.Y);
        break;
    case ttSwamp:
        DrawSwampTile(p.X, p.Y);
        break;
    case ttTown:
        DrawTownTile(p.X, p.Y);
        break;
    case ttJunctionStation:
        DrawJunctionStationTile(p.X, p.Y);
        break;
    case ttFerryPort:
        DrawFerryPortTile(p.X, p.Y);
        break;
    case ttHill:
        DrawHillTile(HillMask(mapName, tileID), p.X, p.Y);
        break;
    // Other terrains get no fill, and what was drawn below stays visible.
    default:
        break;
    }
}

void TMapRenderer::DrawTileSides(std::string_view mapName, TTileID tileID) {
    // The loop relies on the six sides being consecutive values from mdLeft to mdBottomRight. A
    // side may have several features; the country border comes last and lies on top.
    for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
        const auto side = static_cast<TMapDirection>(d);
        if (client_->HasMapRiver(mapName, tileID, side)) DrawSideFeature(tileID, side, 1.0 / 3.0, RiverColor);
        if (client_->HasMapStream(mapName, tileID, side)) DrawSideFeature(tileID, side, 0.4, StreamColor);
        if (client_->HasMapCountryBorder(mapName, tileID, side))
            DrawSideFeature(tileID, side, 0.25, CountryBorderColor);
    }
}

void TMapRenderer::BuildMapList(std::string_view mapName) {
    if (client_ == nullptr) return;
    SetMapRectFromExtent(mapName);
    BuildPieces(mapName, client_->GetMapTileIDs(mapName).TakeRest());
}

void TMapRenderer::Paint() {
    if (!pendingMap_.empty()) {
        // The name is taken out and the field cleared before the call, because PrepareMap fills
        // the field again when there is still no context. Clearing it afterwards would lose the
        // map.
        const std::string name = std::move(pendingMap_);
        pendingMap_.clear();
        PrepareMap(name);
    }
    TMapBase::Paint();
}

// Later steps draw over earlier ones: the static map, the labels, the layers hooked to OnRender
// and the town numbers on top. A coordinate setting of 0 or less turns the coordinates off at
// every zoom.
void TMapRenderer::Render() {
    const double showCoordinates = ShowCoordinatesSetting();
    const bool coordinates = showCoordinates > 0.0 && Zoom >= showCoordinates;
    if (MapList != 0)
        DrawStaticMap(coordinates);
    else if (coordinates)
        DrawCoordinates();
    DrawMapLabels();
    if (OnRender) OnRender(this);
    DrawTownNumbers();
}

TTileID TMapRenderer::GetTileAt(int x, int y) {
    if (client_ == nullptr) return 0;
    const TPointF p = ScreenToWorld({x, y});
    // A point that cannot be mapped back to the map gives infinite or NaN values, which no tile
    // can hold.
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return 0;
    constexpr double r = TileRadius;
    constexpr double half = TileInnerRadius;
    // The tiles whose box holds the point, in the tile table's order, restricted to those whose box
    // meets the visible area: the same first hit as searching all visible tiles, at a fraction of the
    // cost.
    const TPointF min = GetVisibleTopLeft();
    const TPointF max = GetVisibleBottomRight();
    for (const TTileID tile : client_->GetTilesInRect(p, p)) {
        const TPointF c = client_->GetTilePosition(tile);
        // Leaves out tiles that lie wholly outside the visible area.
        if (c.X + half < min.X || c.X - half > max.X || c.Y + r < min.Y || c.Y - r > max.Y) continue;
        if (p.X < c.X - half || p.X > c.X + half || p.Y < c.Y - r || p.Y > c.Y + r) continue;
        auto point = [](double px, double py) {
            return TPointF{static_cast<float>(px), static_cast<float>(py)};
        };
        // The hexagon stands on a corner: corners at r above and below the centre, the other four
        // at half to the sides and r / 2 up and down. The box test alone is not enough, as its
        // corner (half, r) lies outside the hexagon.
        const std::array<TPointF, 6> hexagon{
            point(c.X, c.Y - r), point(c.X + half, c.Y - r / 2), point(c.X + half, c.Y + r / 2),
            point(c.X, c.Y + r), point(c.X - half, c.Y + r / 2), point(c.X - half, c.Y - r / 2)};
        if (PointInPolygon(p, hexagon)) return tile;
    }
    return 0;
}

// Off the map the tile is 0, but a direction is still worked out, so callers have to test the tile
// first.
TTileSegment TMapRenderer::GetTileSegmentAt(int x, int y) {
    const TPointF p = ScreenToWorld({x, y});
    const TTileID tile = GetTileAt(x, y);
    TTileGeometry geometry;
    geometry.SetCenter(client_ != nullptr ? client_->GetTilePosition(tile) : TPointF{});
    return TTileSegment(tile, geometry.GetNearestEdge(p));
}

namespace {
// The same pixel layout with colours taken as they stand rather than multiplied by alpha.
QImage::Format StraightAlphaFormat(QImage::Format format) {
    // Each pair has the same number of bits per pixel, which QImage::reinterpretAsFormat requires.
    switch (format) {
    case QImage::Format_ARGB32_Premultiplied:
        return QImage::Format_ARGB32;
    case QImage::Format_RGBA8888_Premultiplied:
        return QImage::Format_RGBA8888;
    case QImage::Format_RGBA64_Premultiplied:
        return QImage::Format_RGBA64;
    default:
        return format;
    }
}

TPoint MousePixel(TMapControl* control) {
    if (control == nullptr) return {};
    // A pointer function set on the control takes the place of the real cursor. Either position is
    // global and has to pass through the widget's coordinates to become a viewport pixel.
    const QPoint pointer = control->GlobalPointer ? control->GlobalPointer() : QCursor::pos();
    const TMapMouse mouse = control->ToViewport(control->mapFromGlobal(pointer));
    return {mouse.X, mouse.Y};
}
} // namespace

TTileID TMapRenderer::GetTileUnderMouse() {
    const TPoint p = MousePixel(Control());
    return GetTileAt(p.X, p.Y);
}

TTileSegment TMapRenderer::GetTileSegmentUnderMouse() {
    const TPoint p = MousePixel(Control());
    return GetTileSegmentAt(p.X, p.Y);
}

// Draws the map into an offscreen framebuffer at the given scale. It returns false when the size,
// the context or the framebuffer does not allow this, but throws when the finished image cannot be
// written.
bool TMapRenderer::RenderToBitmap(const std::string& fileName, int32_t pixelsPerUnit) {
    if (pixelsPerUnit <= 0 || !MakeCurrent()) return false;
    const TPoint size = MapExportSize(GetMapWidth(), GetMapAspect(), pixelsPerUnit);
    if (size.X <= 0 || size.Y <= 0) return false;
    if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects()) return false;
    // The framebuffer's colour buffer is a texture, so the texture limit bounds both sides of the
    // picture.
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (size.X > maxSize || size.Y > maxSize) return false;

    QImage image;
    {
        QOpenGLFramebufferObjectFormat format;
        format.setAttachment(QOpenGLFramebufferObject::Depth);
        format.setInternalTextureFormat(GL_RGBA8);
        QOpenGLFramebufferObject fbo(size.X, size.Y, format);
        if (!fbo.isValid()) return false;

        // The frame drawn here must not leave its viewport and matrices to the mouse code.
        const TViewport viewport = GetViewport();
        const TMat4 modelView = ModelViewMatrix;
        const TMat4 projection = ProjectionMatrix;
        // Being declared after the framebuffer, this is destroyed first, so the control's own
        // framebuffer is bound again before the offscreen one is deleted. It also runs when
        // drawing throws.
        struct TRestore {
            TMapRenderer* Self;
            TViewport Viewport;
            TMat4 ModelView, Projection;
            ~TRestore() {
                glPopAttrib();
                if (TMapControl* control = Self->Control())
                    QOpenGLContext::currentContext()->functions()->glBindFramebuffer(
                        GL_FRAMEBUFFER, control->defaultFramebufferObject());
                Self->SetViewport(Viewport);
                Self->ModelViewMatrix = ModelView;
                Self->ProjectionMatrix = Projection;
            }
        };
        // Must come before the restore object, whose destructor pops what is pushed here.
        glPushAttrib(GL_VIEWPORT_BIT);
        const TRestore restore{this, viewport, modelView, projection};
        fbo.bind();
        glViewport(0, 0, size.X, size.Y);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        BeginRender();
        // Overwrites the matrices that ScreenToWorld and the mouse lookups depend on, hence the
        // copies taken above.
        CaptureMatrices();
        Render();
        EndRender();
        // The colours are as drawn; the alpha that blending left is no part of the picture. Read as
        // premultiplied, the colours would be divided by it on the way to an opaque image.
        image = fbo.toImage();
        // Changes only the label of the format, not the pixels. Read as premultiplied, a colour
        // value of 100 with alpha 128 would become about 199.
        image.reinterpretAsFormat(StraightAlphaFormat(image.format()));
        image = image.convertToFormat(QImage::Format_RGB32);
    }
    if (!image.save(QString::fromStdString(fileName)))
        throw Error(Format("Cannot write the image file \"%s\".", {fileName}));
    return true;
}

} // namespace tolvane
