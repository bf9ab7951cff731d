#pragma once
// What changes on the map while a game runs, kept as numbered display-list layers that the renderer
// replays in ascending layer number: ferry lines, the players' track bands, selections, the exterior
// shade, itineraries, trains, the newest track, special destinations, the map editor's marks and the
// map boundaries.

#include "client/mapview/MapControl.h"
#include "client/mapview/TileGeometry.h"
#include "model/LightDictionary.h"
#include "model/TLTypes.h"

#include <QMetaObject>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane {

class TMapEditor;
class TMapRenderer;
class TTolvaneCache;

// Colours are $BBGGRR; this one means "keep the colour already set".
inline constexpr uint32_t clNoneColor = 0x1FFFFFFFu;

// The program settings the layers read from the client object. Empty: the settings' defaults.
struct TMapObjectsSettings {
    std::function<double()> GetMapExteriorIntensity; // 0 .. 1
};

// One shape of a layer in map units: a GL primitive, drawn in its colour or, without one, in the colour
// last set.
struct TMapShape {
    uint32_t Mode = 0; // GL_QUADS, GL_TRIANGLES, GL_POLYGON ...
    std::optional<uint32_t> Color;
    std::vector<TPointF> Points;
    friend bool operator==(const TMapShape&, const TMapShape&) = default;
};

// Where one player's track meets one side of a tile: the lane point and the band's two borders.
struct TTrackSideCrossing {
    TMapDirection Dir = mdNone;
    TPointF Mid, Lo, Hi;
    uint32_t First = 0;  // colour next to the side
    uint32_t Second = 0; // colour next to the join point
};

// The bands of one player's track on one tile: consecutive crossings joined at Join (the tile centre for
// a track that ends in the tile).
struct TTrackTileBands {
    TTileID TileID = 0;
    std::vector<TTrackSideCrossing> Sides;
    TPointF Join;
};

class TMapObjects {
public:
    struct TMapObjectProperties {
        uint32_t DisplayList = 0;
        bool Visible = false;
        static TMapObjectProperties Create(uint32_t displayList) { return {displayList, false}; }
    };

    // Layer numbers; the number is the drawing order. Per-player layers add the player's position.
    static constexpr int32_t FerryLinesLayer = 1;
    static constexpr int32_t UnownedTrackLayer = 2;
    static constexpr int32_t FirstTrackLayer = 3;
    static constexpr int32_t SelectedTilesLayer = 9;
    static constexpr int32_t TargetTilesLayer = 10;
    static constexpr int32_t ExteriorLayer = 11;
    static constexpr int32_t PlannedItineraryLayer = 12;
    static constexpr int32_t FirstItineraryLayer = 13;
    static constexpr int32_t FirstTrainLayer = 19;
    static constexpr int32_t FirstRecentTrackLayer = 25;
    static constexpr int32_t SpecialDestinationLayer = 31;
    static constexpr int32_t MapEditorLayer = 32;
    static constexpr int32_t BoundariesLayer = 33;
    static constexpr int32_t MaxPlayerLayers = 6;
    static constexpr uint32_t SpecialDestinationColor = 0x00FFFFu; // yellow
    static constexpr double DefaultExteriorIntensity = 0.75;

    // The client may be null (nothing to build). Without a control the builders use whatever context is
    // current and do nothing when none is. The layers are forgotten when their context goes.
    explicit TMapObjects(TTolvaneCache* client, TMapControl* control = nullptr,
                         TMapObjectsSettings settings = {});
    virtual ~TMapObjects();
    TMapObjects(const TMapObjects&) = delete;
    TMapObjects& operator=(const TMapObjects&) = delete;

    TLightIntDictionary<TMapObjectProperties> Layers;
    TTileGeometry Geometry;

    virtual void BuildSelectedTilesLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildTargetTilesLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildTracksLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildTrainsLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildExteriorLayer();
    virtual void BuildPlannedItineraryLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildItineraryLayer(TSessionID sessionID, TPlayerID playerID);
    virtual void BuildRecentTracksLayer(TSessionID sessionID, TPlayerID playerID, int32_t first,
                                        int32_t count);
    virtual void BuildFerryLinesLayer();
    virtual void BuildSpecialDestinationLayer(TSessionID sessionID, const TTileNumbers& numbers);
    virtual void BuildMapEditorLayer(TMapEditor* editor);
    virtual void BuildBoundariesLayer();
    virtual void DrawRailSegment(TPointF a1, TPointF a2, TPointF j, TPointF b1, TPointF b2, float width,
                                 uint32_t colorA1, uint32_t colorA2, uint32_t colorB1, uint32_t colorB2);
    virtual TPointF DrawTrackCurve(TTileID tileID, int32_t code, float offset, float lane);
    virtual TPointF ComputeJoinPoint(TPointF a1, TPointF a2, TPointF b1, TPointF b2);

    // The renderer's OnRender handler.
    void DrawLayers(TMapRenderer* sender);
    bool IsLayerVisible(int32_t layer) const;
    void SetLayerVisible(int32_t layer, bool visible);
    void Clear();
    // The layer's list, made (hidden) on first use; 0 when GL gives none or no context is current.
    uint32_t NewLayerList(int32_t layer);
    void BuildTileHighlight(uint32_t color, int32_t layer, TIterator<TTileID> tiles);

    // Where the player's track meets the side, moved by the offset along it; (0, 0) without that track.
    TPointF GetTrackOffsetPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                                TMapDirection direction, float offset);
    TPointF GetTrackMidPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                             TMapDirection direction);
    TPointF GetTrackLoPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                            TMapDirection direction);
    TPointF GetTrackHiPoint(TSessionID sessionID, TPlayerID playerID, TTileID tileID,
                            TMapDirection direction);

    // The layer base + the player's position in the session; 0 for a player at no position 0 .. 5.
    int32_t PlayerLayer(int32_t base, TSessionID sessionID, TPlayerID playerID);
    // The crossings, colours and join point of the player's track on the tile, as the track layer draws
    // them; no sides when the player has no track there.
    TTrackTileBands ComputeTrackTileBands(TSessionID sessionID, TPlayerID playerID, TTileID tileID);
    // The quads and joint triangles of one band; clNoneColor shapes carry no colour.
    static std::vector<TMapShape> RailSegmentShapes(TPointF a1, TPointF a2, TPointF j, TPointF b1, TPointF b2,
                                                    float width, uint32_t colorA1, uint32_t colorA2,
                                                    uint32_t colorB1, uint32_t colorB2);
    // The newest-track shape for step j on the segment: odd steps the wedge under the side, even steps a
    // triangle from the side's middle across the centre.
    static std::vector<TPointF> RecentTrackShape(int64_t step, TPointF center, TMapDirection side);
    // The train's arrow turned towards the side, about the tile centre.
    static std::array<TPointF, 4> TrainArrow(TPointF center, TMapDirection side);
    // The eight vertices of the zigzag across a boundary side.
    static std::array<TPointF, 8> BoundaryZigzag(TPointF center, TMapDirection side);

    TTolvaneCache* Client() const { return client_; }

private:
    double ExteriorIntensity() const;
    void EmitShapes(const std::vector<TMapShape>& shapes);
    // A control was given and is gone: its context, and every list in it, went with it.
    bool ControlGone() const { return hasControl_ && control_ == nullptr; }

    TTolvaneCache* client_;
    // Held as its base: the lists are deleted while the control's base destructor ends its context.
    QPointer<QOpenGLWidget> control_;
    bool hasControl_;
    TMapObjectsSettings settings_;
    QMetaObject::Connection contextConnection_;
};

} // namespace tolvane
