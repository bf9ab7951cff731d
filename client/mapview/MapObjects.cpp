/*
 * Records the map's layers as OpenGL display lists and replays the visible ones. A build method
 * gets its layer's list from NewLayerList, fetches what it needs from the client and only then
 * records, so no client call runs while a list is open. Layers maps a layer number to its list and
 * visibility; a rebuild records over the same list, and per-player layers are numbered from a base
 * plus the player's index. The lists belong to the control's context, and Clear drops them when
 * that context or this object goes.
 */
#include "client/mapview/MapObjects.h"

#include "client/mapview/GLContextScope.h"
#include "client/mapview/MapControl.h"
#include "client/mapview/MapEditor.h"
#include "client/mapview/PointMath.h"
#include "client/net/TolvaneCache.h"

#include <QOpenGLContext>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvane {

namespace {

using namespace pointmath;

// Tiles are one unit wide: the centre is 0.5 from a side, hence 0.5 / cos 30° = 0.577 from a
// corner.
constexpr double kHexRadius = 0.5773502691896257;    // 1 / √3
constexpr double kHexHalfSide = 0.28867513459481287; // R / 2
constexpr int kCircleSteps = 24;
constexpr float kRaised = 0.2F; // trains and itineraries lie over the track

void Vertex(TPointF p, float z = 0.0F) {
    glVertex3f(p.X, p.Y, z);
}

// The corners run round the tile from the lowest one, so they can go straight into a GL_POLYGON,
// which needs a convex outline in order.
std::array<TPointF, 6> Hexagon(TPointF c) {
    const double x = c.X;
    const double y = c.Y;
    return {Pt(x, y - kHexRadius), Pt(x + 0.5, y - kHexHalfSide), Pt(x + 0.5, y + kHexHalfSide),
            Pt(x, y + kHexRadius), Pt(x - 0.5, y + kHexHalfSide), Pt(x - 0.5, y - kHexHalfSide)};
}

// A circle of radius 0.5, worked out once. It has one point more than steps so that callers can
// read k + 1 without wrapping; the modulo makes the last point exactly equal to the first, and the
// ring closes without a rounding gap.
const std::array<TPointF, kCircleSteps + 1>& CirclePoints() {
    static const std::array<TPointF, kCircleSteps + 1> points = [] {
        std::array<TPointF, kCircleSteps + 1> p{};
        for (int k = 0; k <= kCircleSteps; ++k) {
            const double a = 2.0 * std::numbers::pi * (k % kCircleSteps) / kCircleSteps;
            p[static_cast<std::size_t>(k)] = Pt(0.5 * std::cos(a), 0.5 * std::sin(a));
        }
        return p;
    }();
    return points;
}

// The factor scales the radius of 0.5, so 0.35 draws a disc of radius 0.175. It opens its own
// glBegin and must not be called inside another.
void Disc(TPointF c, double radiusFactor) {
    const auto& p = CirclePoints();
    glBegin(GL_TRIANGLES);
    for (int k = 0; k < kCircleSteps; ++k) {
        Vertex(Add(c, Scale(p[static_cast<std::size_t>(k)], radiusFactor)), kRaised);
        Vertex(Add(c, Scale(p[static_cast<std::size_t>(k) + 1], radiusFactor)), kRaised);
        Vertex(c, kRaised);
    }
    glEnd();
}

} // namespace

TMapObjects::TMapObjects(TTolvaneCache* client, TMapControl* control, TMapObjectsSettings settings)
    : client_(client), control_(control), hasControl_(control != nullptr), settings_(std::move(settings)) {}

TMapObjects::~TMapObjects() {
    // The handler calls Clear on this object, so it is cut off before the members go.
    QObject::disconnect(contextConnection_);
    Clear();
}

// The setting is asked anew at each call, so a changed value takes effect when the exterior layer
// is next built.
double TMapObjects::ExteriorIntensity() const {
    return settings_.GetMapExteriorIntensity ? settings_.GetMapExteriorIntensity() : DefaultExteriorIntensity;
}

// Answers 0 for "no layer", which also covers a missing client, so callers that test for 0 may use
// client_ freely. An index outside 0 to MaxPlayerLayers - 1 is refused because the number would
// fall outside the block that starts at base.
int32_t TMapObjects::PlayerLayer(int32_t base, TSessionID sessionID, TPlayerID playerID) {
    if (client_ == nullptr) return 0;
    const int32_t index = client_->IndexOfPlayer(sessionID, playerID);
    if (index < 0 || index >= MaxPlayerLayers) return 0;
    return base + index;
}

// ---- Layer store

uint32_t TMapObjects::NewLayerList(int32_t layer) {
    // A layer that has a list keeps it, and its visibility with it, so a rebuild does not show a
    // hidden layer again. An answer of 0 means that no list could be had, and callers must stop
    // there.
    if (const TMapObjectProperties* stored = Layers.Find(layer)) return stored->DisplayList;
    if (ControlGone()) return 0;
    const TGLContextScope scope(control_);
    if (!scope.Active()) return 0;
    const uint32_t list = glGenLists(1);
    if (list == 0) return 0;
    // One connection serves all the lists; it is made along with the first.
    if (!contextConnection_)
        contextConnection_ =
            QObject::connect(QOpenGLContext::currentContext(), &QOpenGLContext::aboutToBeDestroyed, [this] {
                // The lists live on in the contexts that share with the dying one: delete them, not
                // only forget them.
                Clear();
                // Emptying the handle lets the next new list hook the context that is current
                // then.
                QObject::disconnect(contextConnection_);
                contextConnection_ = {};
            });
    Layers.AddOrSetValue(layer, TMapObjectProperties::Create(list));
    return list;
}

// Creates the list if need be, so a layer's visibility can be set before it is built; a list with
// nothing recorded draws nothing. Once NewLayerList has given a name, the entry exists and Find
// cannot answer null.
void TMapObjects::SetLayerVisible(int32_t layer, bool visible) {
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    Layers.Find(layer)->Visible = visible;
}

bool TMapObjects::IsLayerVisible(int32_t layer) const {
    const TMapObjectProperties* stored = Layers.Find(layer);
    return stored != nullptr && stored->Visible;
}

// The entries go even if the lists could not be deleted, and their visibility goes with them.
// Later builds start from new lists.
void TMapObjects::Clear() {
    if (Layers.GetCount() > 0 && !ControlGone()) {
        // Without a current context there is nothing to delete in.
        const TGLContextScope scope(control_);
        if (scope.Active())
            for (const auto& pair : Layers)
                glDeleteLists(pair.Value.DisplayList, 1);
    }
    Layers.Clear();
}

// Opens no context scope, so the map's context must already be current. The lists hold map
// coordinates and are placed by the matrix loaded at the time of the call.
void TMapObjects::DrawLayers(TMapRenderer* /*sender*/) {
    for (const auto& pair : Layers)
        if (pair.Value.Visible) glCallList(pair.Value.DisplayList);
}

// A shape without a colour takes the one left by whatever was drawn before it, so the order of the
// shapes matters.
void TMapObjects::EmitShapes(const std::vector<TMapShape>& shapes) {
    for (const TMapShape& shape : shapes) {
        if (shape.Color) GLColor3(*shape.Color);
        glBegin(shape.Mode);
        for (const TPointF p : shape.Points)
            Vertex(p);
        glEnd();
    }
}

// ---- Highlights

void TMapObjects::BuildTileHighlight(uint32_t color, int32_t layer, TIterator<TTileID> tiles) {
    if (client_ == nullptr) return;
    // The scope inside NewLayerList ends when that method returns; this one holds the context for
    // the recording that follows.
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    std::vector<TPointF> centers;
    for (const TTileID tile : tiles)
        centers.push_back(client_->GetTilePosition(tile));
    // GL_COMPILE_AND_EXECUTE also draws the layer at once, while GL_COMPILE elsewhere only records
    // it. Being declared after the scope, this object is destroyed first, while the context is
    // still held.
    const TGLListCompilation compiling(list, GL_COMPILE_AND_EXECUTE);
    glEnable(GL_BLEND);
    // Both factors are the alpha of 0.5: half the colour over half the map.
    glBlendFunc(GL_SRC_ALPHA, GL_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glLineWidth(1.0F);
    GLColor4(color, 0.5F);
    for (const TPointF c : centers) {
        glBegin(GL_POLYGON);
        for (const TPointF p : Hexagon(c))
            Vertex(p);
        glEnd();
    }
    // State changed in a list outlasts the call to it, so blending is switched off for the layers
    // that follow.
    glDisable(GL_BLEND);
}

void TMapObjects::BuildSelectedTilesLayer(TSessionID sessionID, TPlayerID playerID) {
    // The check in BuildTileHighlight would come too late, as the arguments below already use the
    // client.
    if (client_ == nullptr) return;
    BuildTileHighlight(client_->GetPlayerColor1(sessionID, playerID), SelectedTilesLayer,
                       client_->GetSelectedTiles(sessionID, playerID));
}

// The layer number is fixed, not counted per player, so building it for another player replaces
// the previous highlight.
void TMapObjects::BuildTargetTilesLayer(TSessionID sessionID, TPlayerID playerID) {
    if (client_ == nullptr) return;
    BuildTileHighlight(client_->GetPlayerColor1(sessionID, playerID), TargetTilesLayer,
                       client_->GetTargetTiles(sessionID, playerID));
}

void TMapObjects::BuildPlannedItineraryLayer(TSessionID sessionID, TPlayerID playerID) {
    if (client_ == nullptr) return;
    BuildTileHighlight(client_->GetPlayerColor1(sessionID, playerID), PlannedItineraryLayer,
                       client_->GetPlannedItineraryTiles(sessionID, playerID));
}

// Gathers the tiles of all the numbers into one layer. With no numbers the list is recorded empty,
// which removes the old highlight.
void TMapObjects::BuildSpecialDestinationLayer(TSessionID sessionID, const TTileNumbers& numbers) {
    if (client_ == nullptr) return;
    const std::string mapName = client_->GetSessionMapName(sessionID);
    std::vector<TTileID> tiles;
    for (const TTileNumber number : numbers)
        for (const TTileID tile : client_->GetMapSpecialDestinationTiles(mapName, number))
            tiles.push_back(tile);
    BuildTileHighlight(SpecialDestinationColor, SpecialDestinationLayer,
                       TIterator<TTileID>(std::move(tiles)));
}

// ---- Newest track

std::vector<TPointF> TMapObjects::RecentTrackShape(int64_t step, TPointF center, TMapDirection side) {
    // Corners are counted from the side: c(0) and c(1) are its ends, c(2) and c(-1) the next ones
    // beyond, which lie opposite each other across the centre. Odd steps give a triangle with its
    // base on the side and its tip at the centre. Even steps turn it round: the tip is the middle
    // of the side, and the base is the middle half of the line from c(-1) to c(2). Testing for !=
    // 0 also works for negative odd steps, whose remainder is -1.
    TTileGeometry geometry;
    geometry.SetCenter(center);
    auto c = [&](int8_t k) { return geometry.GetCorner(geometry.RotateDirection(side, k)); };
    if (step % 2 != 0) return {center, c(0), c(1)};
    return {Scale(Add(c(0), c(1)), 0.5), Add(Scale(c(2), 0.75), Scale(c(-1), 0.25)),
            Add(Scale(c(2), 0.25), Scale(c(-1), 0.75))};
}

void TMapObjects::BuildRecentTracksLayer(TSessionID sessionID, TPlayerID playerID, int32_t first,
                                         int32_t count) {
    const int32_t layer = PlayerLayer(FirstRecentTrackLayer, sessionID, playerID);
    if (layer == 0) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    std::vector<std::vector<TPointF>> shapes;
    const uint32_t n = client_->GetRecentTrackCount(sessionID, playerID);
    if (n > 0)
        for (int64_t j = first; j < static_cast<int64_t>(first) + count; ++j) {
            // Wraps any step into 0 to n - 1, negative ones too: with n = 5, step -1 gives 4 and
            // step 7 gives 2. The test for n > 0 above keeps the modulo from dividing by zero.
            const auto index = static_cast<uint32_t>(((j % n) + n) % n);
            const TTileSegment segment = client_->GetRecentTrackSegment(sessionID, playerID, index);
            // A segment without a side has no shape: its corners would lie at the map's origin.
            if (segment.Direction < mdLeft || segment.Direction > mdBottomRight) continue;
            // The shape follows the step j, not the wrapped index, so the two triangles keep
            // alternating over the wrap: with n = 5, steps 4 and 5 use indices 4 and 0, both even.
            shapes.push_back(
                RecentTrackShape(j, client_->GetTilePosition(segment.TileID), segment.Direction));
        }
    const uint32_t color = client_->GetPlayerColor1(sessionID, playerID);
    const TGLListCompilation compiling(list, GL_COMPILE_AND_EXECUTE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The view's matrix stays: loading the identity here would throw every later layer out of place.
    glMatrixMode(GL_MODELVIEW);
    GLColor4(color, 0.5F);
    for (const auto& shape : shapes) {
        glBegin(GL_POLYGON);
        for (const TPointF p : shape)
            Vertex(p);
        glEnd();
    }
    glDisable(GL_BLEND);
}

// ---- Trains and itineraries

std::array<TPointF, 4> TMapObjects::TrainArrow(TPointF center, TMapDirection side) {
    // An arrow pointing up, listed as notch, left wing, tip, right wing. It is concave, so it has
    // to be drawn as a fan from the notch, its first point.
    static constexpr std::array<TPointF, 4> arrow{
        {{0.0F, -0.126F}, {-0.243F, -0.243F}, {0.0F, 0.333F}, {0.243F, -0.243F}}};
    double degrees = 0.0;
    switch (side) {
    case mdLeft:
        degrees = 270.0;
        break;
    case mdRight:
        degrees = 90.0;
        break;
    case mdTopLeft:
        degrees = 330.0;
        break;
    case mdTopRight:
        degrees = 30.0;
        break;
    case mdBottomLeft:
        degrees = 210.0;
        break;
    case mdBottomRight:
        degrees = 150.0;
        break;
    default:
        break;
    }
    // The angle turns clockwise from up: at 90 degrees the tip (0, 0.333) moves to (0.333, 0),
    // which is right.
    const double a = degrees * std::numbers::pi / 180.0;
    const double cs = std::cos(a);
    const double sn = std::sin(a);
    std::array<TPointF, 4> result{};
    for (std::size_t k = 0; k < arrow.size(); ++k)
        result[k] =
            Pt(center.X + arrow[k].X * cs + arrow[k].Y * sn, center.Y - arrow[k].X * sn + arrow[k].Y * cs);
    return result;
}

void TMapObjects::BuildTrainsLayer(TSessionID sessionID, TPlayerID playerID) {
    const int32_t layer = PlayerLayer(FirstTrainLayer, sessionID, playerID);
    if (layer == 0) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    const TTileID tile = client_->GetPlayerTrainItem(sessionID, playerID);
    if (tile == 0) {
        // Tile 0 means there is no train to show. Recording an empty list wipes the marker left by
        // an earlier build.
        const TGLListCompilation empty(list, GL_COMPILE);
        return;
    }
    const uint32_t color = client_->GetPlayerColor1(sessionID, playerID);
    const TPointF c = client_->GetTilePosition(tile);
    const TMapDirection side = client_->GetPlayerTrainPosition(sessionID, playerID);
    const auto& p = CirclePoints();
    const TGLListCompilation compiling(list, GL_COMPILE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    GLColor4(color, 1.0F);
    glBegin(GL_TRIANGLES);
    // Each step fills a piece of the ring between radius 0.5 and 0.35 with two triangles.
    for (std::size_t k = 0; k < kCircleSteps; ++k) {
        Vertex(Add(c, p[k]), kRaised);
        Vertex(Add(c, Scale(p[k], 0.7)), kRaised);
        Vertex(Add(c, p[k + 1]), kRaised);
        Vertex(Add(c, p[k + 1]), kRaised);
        Vertex(Add(c, Scale(p[k], 0.7)), kRaised);
        Vertex(Add(c, Scale(p[k + 1], 0.7)), kRaised);
    }
    glEnd();
    // The mark fits inside the ring: the arrow's tip is 0.333 and its wings about 0.344 from the
    // centre, against an inner radius of 0.35. A train without a direction gets a disc instead.
    glColor4f(0.0F, 0.0F, 0.0F, 0.8F);
    if (side == mdNone) {
        Disc(c, 0.35);
    } else {
        glBegin(GL_TRIANGLE_FAN);
        for (const TPointF q : TrainArrow(c, side))
            Vertex(q, kRaised);
        glEnd();
    }
    glDisable(GL_BLEND);
}

void TMapObjects::BuildItineraryLayer(TSessionID sessionID, TPlayerID playerID) {
    const int32_t layer = PlayerLayer(FirstItineraryLayer, sessionID, playerID);
    if (layer == 0) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(layer);
    if (list == 0) return;
    std::vector<TPointF> centers;
    // The centres are looked up before recording; an itinerary without tiles leaves an empty list,
    // so the old discs vanish.
    for (const TTileID tile : ExtractTileIDs(client_->GetPlayerItinerarySegments(sessionID, playerID)))
        centers.push_back(client_->GetTilePosition(tile));
    const uint32_t color = client_->GetPlayerColor1(sessionID, playerID);
    const TGLListCompilation compiling(list, GL_COMPILE);
    glMatrixMode(GL_MODELVIEW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    GLColor4(color, 1.0F);
    for (const TPointF c : centers)
        Disc(c, 0.35);
}

// ---- Map-wide layers

void TMapObjects::BuildExteriorLayer() {
    if (client_ == nullptr) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(ExteriorLayer);
    if (list == 0) return;
    const std::string mapName = client_->GetActiveMapName();
    const TPointF min = client_->GetMapMinPoint(mapName);
    const TPointF max = client_->GetMapMaxPoint(mapName);
    const bool specialTransports =
        client_->GetSessionRuleBoolean(client_->GetActiveSessionID(), "EnableSpecialTransports");
    std::vector<TPointF> centers;
    for (const TTileID tile : client_->GetMapTileIDs(mapName)) {
        // Tiles that stay bright are left out: territory, ferry lines and, only when the session's
        // rule is on, special destinations.
        if (client_->IsMapTerritorial(mapName, tile) || client_->HasMapFerryLine(mapName, tile)) continue;
        if (specialTransports && client_->IsMapSpecialDestination(mapName, tile)) continue;
        centers.push_back(client_->GetTilePosition(tile));
    }
    const double intensity = ExteriorIntensity();
    const TGLListCompilation compiling(list, GL_COMPILE);
    glEnable(GL_BLEND);
    // Black with these factors keeps the fraction I of each covered pixel's brightness.
    glBlendFunc(GL_SRC_ALPHA, GL_SRC_ALPHA);
    glMatrixMode(GL_MODELVIEW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    // An intensity of 0.7 turns a brightness of 0.5 into 0.35; 1 leaves the map unchanged and 0
    // makes it black.
    glColor4f(0.0F, 0.0F, 0.0F, static_cast<float>(intensity));
    for (const TPointF c : centers) {
        glBegin(GL_POLYGON);
        // Corners beyond the map's extent are pulled back to its edge, so the shading does not
        // stick out. The inner max keeps the upper bound from falling below the lower one, which
        // std::clamp does not allow.
        for (const TPointF p : Hexagon(c))
            Vertex({std::clamp(p.X, min.X, std::max(min.X, max.X)),
                    std::clamp(p.Y, min.Y, std::max(min.Y, max.Y))});
        glEnd();
    }
    glDisable(GL_BLEND);
}

std::array<TPointF, 8> TMapObjects::BoundaryZigzag(TPointF center, TMapDirection side) {
    TTileGeometry geometry;
    geometry.SetCenter(center);
    const TPointF c1 = geometry.GetCorner(side);
    const TPointF c2 = geometry.GetCorner(geometry.RotateDirection(side, 1));
    TPointF n = Pt(static_cast<double>(c2.Y) - c1.Y, static_cast<double>(c1.X) - c2.X);
    const double length = std::hypot(n.X, n.Y);
    n = length > 0.0 ? Scale(n, 0.5 / length) : TPointF{};
    std::array<TPointF, 8> result{};
    for (std::size_t k = 0; k < 4; ++k) {
        const TPointF a = Add(c1, Scale(Sub(c2, c1), k / 3.0));
        result[2 * k] = Add(a, Scale(n, 0.2));
        result[2 * k + 1] = Sub(a, Scale(n, 0.2));
    }
    return result;
}

void TMapObjects::BuildBoundariesLayer() {
    if (client_ == nullptr) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(BoundariesLayer);
    if (list == 0) return;
    const std::string mapName = client_->GetActiveMapName();
    std::vector<std::array<TPointF, 8>> zigzags;
    // The inner loop relies on the six sides having consecutive values from mdLeft to
    // mdBottomRight.
    for (const TTileID tile : client_->GetMapTileIDs(mapName))
        for (int32_t d = mdLeft; d <= mdBottomRight; ++d) {
            const auto side = static_cast<TMapDirection>(d);
            if (client_->HasMapBoundary(mapName, tile, side))
                zigzags.push_back(BoundaryZigzag(client_->GetTilePosition(tile), side));
        }
    const TGLListCompilation compiling(list, GL_COMPILE);
    glMatrixMode(GL_MODELVIEW);
    for (const auto& zigzag : zigzags) {
        // Line width cannot be changed between glBegin and glEnd, so it is set before each strip.
        glLineWidth(2.0F);
        glColor3f(0.5F, 0.0F, 0.0F);
        glBegin(GL_LINE_STRIP);
        for (const TPointF p : zigzag)
            Vertex(p);
        glEnd();
    }
}

// ---- Map editor

void TMapObjects::BuildMapEditorLayer(TMapEditor* editor) {
    if (client_ == nullptr || editor == nullptr) return;
    const TGLContextScope scope(control_);
    const uint32_t list = NewLayerList(MapEditorLayer);
    if (list == 0) return;
    const std::string mapName = client_->GetActiveMapName();
    // Works on a copy of the selection; selectionCenters runs parallel to it, with the same index
    // for the same segment.
    const std::vector<TTileSegment> selection = editor->GetSelectedSegments().TakeRest();
    std::vector<TPointF> selectionCenters;
    for (const TTileSegment& segment : selection)
        selectionCenters.push_back(client_->GetTilePosition(segment.TileID));
    const TPointF current = client_->GetTilePosition(editor->CurrentSegment.TileID);
    const TPointF min = client_->GetMapMinPoint(mapName);
    const TPointF max = client_->GetMapMaxPoint(mapName);

    TTileGeometry geometry;
    const TGLListCompilation compiling(list, GL_COMPILE);
    glMatrixMode(GL_MODELVIEW);
    glLineWidth(5.0F);
    // Opened before the cases are told apart, so with no current tile or another mode the strip is
    // simply empty.
    glBegin(GL_LINE_STRIP);
    glColor3f(1.0F, 0.0F, 1.0F);
    geometry.SetCenter(current);
    if (editor->CurrentSegment.TileID == 0) {
        // The pointer is off the map: no mark.
    } else if (editor->Mode == 1) {
        // A side runs from the corner of its own direction to the next corner round the tile.
        const TMapDirection d = editor->CurrentSegment.Direction;
        Vertex(geometry.GetCorner(d));
        Vertex(geometry.GetCorner(geometry.RotateDirection(d, 1)));
    } else if (editor->Mode == 0) {
        // A small diamond round the centre, reaching a sixth of a tile each way; the first point
        // is repeated to close the line.
        constexpr double s = 1.0 / 6.0;
        for (const TPointF p :
             {Pt(current.X - s, current.Y), Pt(current.X, current.Y + s), Pt(current.X + s, current.Y),
              Pt(current.X, current.Y - s), Pt(current.X - s, current.Y)})
            Vertex(p);
    }
    glEnd();

    glEnable(GL_BLEND);
    // With yellow at alpha 0.5 this adds full red and green to half of what is there: white
    // becomes (1, 1, 0.5) and black becomes pure yellow.
    glBlendFunc(GL_SRC_COLOR, GL_SRC_ALPHA);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    for (std::size_t k = 0; k < selection.size(); ++k) {
        // The geometry still holds the centre of the tile used before, so it is set anew for each
        // segment.
        geometry.SetCenter(selectionCenters[k]);
        glColor4f(1.0F, 1.0F, 0.0F, 0.5F);
        const TMapDirection d = selection[k].Direction;
        if (d == mdNone) {
            glBegin(GL_POLYGON);
            for (const TMapDirection corner :
                 {mdTopRight, mdRight, mdBottomRight, mdBottomLeft, mdLeft, mdTopLeft})
                Vertex(geometry.GetCorner(corner));
            glEnd();
        } else {
            glLineWidth(8.0F);
            glBegin(GL_LINE_STRIP);
            Vertex(geometry.GetCorner(d));
            Vertex(geometry.GetCorner(geometry.RotateDirection(d, 1)));
            glEnd();
        }
    }
    glDisable(GL_BLEND);

    // The texture's name and the picture's area are fixed at recording, so a change of offset or
    // size needs a rebuild. Another picture loaded into the same texture shows without one.
    if (editor->OverlayTexture != 0) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        // Takes colour and alpha from the texture alone; otherwise the yellow left by the
        // selection would tint the picture. The alpha was already faded in RenderOverlay.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBindTexture(GL_TEXTURE_2D, editor->OverlayTexture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        const TRectF area = editor->OverlayArea(min, max);
        glBegin(GL_POLYGON);
        // Texture row 0 is the picture's bottom, as RenderOverlay flipped it, so coordinate 0 goes
        // with the lower edge.
        glTexCoord2f(0.0F, 0.0F);
        Vertex({area.Left, area.Bottom});
        glTexCoord2f(0.0F, 1.0F);
        Vertex({area.Left, area.Top});
        glTexCoord2f(1.0F, 1.0F);
        Vertex({area.Right, area.Top});
        glTexCoord2f(1.0F, 0.0F);
        Vertex({area.Right, area.Bottom});
        glEnd();
        // Left on, texturing would carry over into the plain shapes of later layers.
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    }
}

} // namespace tolvane
