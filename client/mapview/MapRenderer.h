#pragma once
// Draws the active session's map: the static map compiled once per map into a display list, the texts
// on top every frame, and the main window's layers in between; answers which tile and side lie under a
// pixel and exports the map as an image. On screen the static map is drawn only in the pieces that meet
// the view, and kept with the coordinates over it as a picture that later frames copy while the view and
// the map stay as they were.

#include "client/mapview/MapBase.h"
#include "client/mapview/TextTextures.h"
#include "model/TLTypes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TTolvaneCache;

// Pixels per map unit of the map picture the main window exports.
inline constexpr int MapExportPixelsPerUnit = 72;
inline constexpr const char* MapExportFailedText =
    "Map couldn't be exported. This might be due to Framebuffer Object Extensions not available.";

// The program settings the renderer reads from the client object. Empty: the settings' defaults.
struct TMapRendererSettings {
    std::function<int32_t()> GetRotateMap;      // 0 none, 1 the map's orientation to 90 degrees, 2 as is
    std::function<double()> GetShowCoordinates; // zoom from which coordinates show; 0 never
};

// One piece of stroke text (town numbers), in map units about the tile centre.
struct TStrokeTextItem {
    std::string Text;
    int32_t HAlign = 0; // 0 starts at X, 1 ends at X, 2 centred
    float X = 0.0F;
    float Y = 0.0F;
    double Size = 0.0;
    int32_t VAlign = 0; // 0 above Y, 1 below Y, 2 centred on Y
    friend bool operator==(const TStrokeTextItem&, const TStrokeTextItem&) = default;
};

// What a town tile shows of its numbers; special destinations are never shown.
std::vector<TStrokeTextItem> TownNumberLayout(const TTileNumbers& numbers, TPointF center);
// Image size of the map exported at the given pixels per map unit: width truncated to a multiple of 4.
TPoint MapExportSize(double mapWidth, double mapAspect, int pixelsPerUnit);
// For each point in order, its wave: one more than the highest wave of the points before it that lie
// less than apart from it, 0 for none. Points of one wave lie at least apart from each other. Empty when
// the points are too far out or too crowded for the search to stay linear.
std::vector<int32_t> DrawingWaves(const std::vector<TPointF>& centres, double apart);
// The rotation a RotateMap setting gives a map of that orientation.
double MapRotation(int32_t rotateMap, int32_t orientation);
// The anchor of a label moved half a unit to the screen's left (alignment 0) or right (1) whatever the
// map's rotation; centred labels keep it.
TPointF ShiftedLabelAnchor(TPointF anchor, TAlignment alignment, double rotationDegrees);

class TMapRenderer : public TMapBase {
public:
    // Fixed tile shape of the drawing.
    static constexpr double TileInnerRadius = 0.5;
    static constexpr double TileRadius = 0.5773502691896257;
    static constexpr double TileHalfSide = 0.28867513459481287;
    static constexpr double MapRectMargin = 0.15;
    static constexpr uint32_t NoFill = 0xFF000000u;
    // Colours as $BBGGRR.
    static constexpr uint32_t White = 0xFFFFFFu;
    static constexpr uint32_t Black = 0x000000u;
    static constexpr uint32_t TownSideColor = 0x0000FFu;
    static constexpr uint32_t HillColor = 0x527ADCu;
    static constexpr uint32_t SwampColor = 0x1BFCBEu;
    static constexpr uint32_t WaterColor = 0xD6A02Eu;
    static constexpr uint32_t RiverColor = 0xCC8D00u;
    static constexpr uint32_t StreamColor = 0x985D00u;
    static constexpr uint32_t CountryBorderColor = 0x203BEBu;
    static constexpr uint32_t FrameColor = 0xD6A000u;
    static constexpr uint32_t CoordinateColor = 0xC0C0C0u;

    // The client may be null (no client object: nothing to draw or pick).
    TMapRenderer(TMapControl* control, TTolvaneCache* client, TMapRendererSettings settings = {});
    ~TMapRenderer() override;

    uint32_t MapList = 0;
    std::vector<uint32_t> DisplayLists;
    std::function<void(TMapRenderer* sender)> OnRender;

    virtual void FreeResources();
    virtual void Invalidate();
    virtual void BuildMapList(std::string_view mapName);
    // False when framebuffer objects are missing or incomplete, or the image would be empty or larger
    // than GL allows; a file that cannot be written throws.
    virtual bool RenderToBitmap(const std::string& fileName, int32_t pixelsPerUnit);
    virtual void DrawMapBackground();
    virtual void DrawTileOutline(bool fill, double x, double y);
    virtual void DrawTile(uint8_t sideMask, uint32_t sideColor, double x, double y, double bandWidth,
                          uint32_t fillColor);
    virtual void DrawTownTile(double x, double y);
    virtual void DrawTileNumber(TTileID tileID);
    virtual void DrawHillTile(uint8_t sideMask, double x, double y);
    virtual void DrawSwampTile(double x, double y);
    virtual void DrawWaterTile(double x, double y);
    // A water tile's fill and the three wavy lines over it.
    void DrawWaterFill(double x, double y);
    void DrawWaterWaves(double x, double y);
    virtual void DrawJunctionStationTile(double x, double y);
    virtual void DrawFerryPortTile(double x, double y);
    virtual void DrawMapDecoration();
    virtual std::string GetCurrentMapName();
    virtual void PrepareMap(std::string_view mapName);
    virtual void DrawCoordinates();
    virtual void DrawMapLabels();
    virtual TTileID GetTileAt(int x, int y);
    virtual TTileSegment GetTileSegmentAt(int x, int y);
    virtual TTileID GetTileUnderMouse();
    virtual TTileSegment GetTileSegmentUnderMouse();

    void Render() override;
    void Paint() override;

    void DrawSideFeature(TTileID tileID, TMapDirection direction, double width, uint32_t color);
    void DrawTownNumbers();
    void DrawStrokeText(std::string_view text, int32_t hAlign, float x, float y, double size, int32_t vAlign);
    double GetStrokeTextWidth(std::string_view text, double size) const;

    TTolvaneCache* Client() const { return client_; }
    const TTextTextures& TextTextures() const { return texts_; }

private:
    int32_t RotateMapSetting() const;
    double ShowCoordinatesSetting() const;
    // Makes the control's context current; false when it has none yet.
    bool MakeCurrent();
    void ContextLost();
    void SetMapRectFromExtent(std::string_view mapName);
    uint8_t HillMask(std::string_view mapName, TTileID tileID);

    // A display list of consecutive drawings of the static map and the map area they may touch.
    struct TListPiece {
        uint32_t List = 0;
        bool Everywhere = false; // background and frame: drawn whatever the view
        // The terrain twice: in the list's order, and in waves of tiles too far apart to share a pixel
        // once tiles are large enough on screen; a frame draws the one or the other.
        enum TTerrainOrder : uint8_t { toNone, toListOrder, toWaves } Terrain = toNone;
        float MinX = 0.0F, MinY = 0.0F, MaxX = 0.0F, MaxY = 0.0F;
    };
    struct TListPieces {
        std::vector<TListPiece> Pieces;
        bool Waves = false;
    };
    // What the drawings of the piece being compiled last set; nothing is known at the start of a piece,
    // which a frame may draw without the pieces before it.
    struct TListState {
        bool Tracking = false;
        uint32_t PolygonMode = 0;
        float LineWidth = 0.0F;
        bool ShapeOpen = false; // between a glBegin and its glEnd
        uint32_t Shape = 0;
    };
    // What the static map of the frame was drawn for: a frame that matches draws the same pixels.
    struct TStaticFrameKey {
        uint32_t List = 0;
        uint64_t Build = 0;
        TViewport Viewport{};
        TMat4 ModelView{}, Projection{};
        std::array<bool, 3> Enabled{}; // blending, texturing and line smoothing
        bool Coordinates = false;
        friend bool operator==(const TStaticFrameKey&, const TStaticFrameKey&) = default;
    };
    // The polygon mode and line width of the drawings; while the static map is compiled, a call that
    // changes neither is left out of the list, which lets the driver draw a run of tiles at once.
    void SetPolygonMode(uint32_t mode);
    // A shape's begin and end; a state change or the end of a piece closes one left open.
    void BeginShape(uint32_t mode);
    void EndShape();
    void CloseShape();
    // A convex polygon as triangles: an array of corners with X and Y.
    template <typename TCorners>
    void ConvexPolygon(const TCorners& corners);
    void SetLineWidth(float width);
    void FillMode();
    // One tile's terrain and outline, its terrain alone (water without its wavy lines, when asked), and
    // the bands along its sides.
    void DrawTileTerrain(std::string_view mapName, TTileID tileID);
    void DrawTileFill(std::string_view mapName, TTileID tileID, bool waterLines = true);
    void DrawTileSides(std::string_view mapName, TTileID tileID);
    // Compiles the map's pieces and then its list, which calls them in order.
    void BuildPieces(std::string_view mapName, const std::vector<TTileID>& tiles);
    // The terrain of the tiles as one piece, wave by wave: of each wave the fills, the water's lines and
    // the outlines; false when the tiles' positions allow no waves.
    bool BuildWavePieces(std::string_view mapName, const std::vector<TTileID>& tiles,
                         std::vector<TListPiece>& pieces);
    TListPiece& CompilePiece(std::vector<TListPiece>& pieces, const std::function<void()>& draw);
    void SetPieceBounds(TListPiece& piece, const std::vector<TTileID>& tiles, double reach);
    void DeletePieces(uint32_t mapList, bool contextAlive);
    // The static map of the list now shown and, when asked, the tile coordinates over it: from the kept
    // picture when drawing on the control, else drawn.
    void DrawStaticMap(bool coordinates);
    void DrawVisiblePieces();
    bool AllocateStaticFrame(int width, int height);
    void FreeStaticFrame(bool contextAlive);

    TTolvaneCache* client_;
    TMapRendererSettings settings_;
    TTextTextures texts_;
    // A map asked for before the control had a context; prepared at the next paint.
    std::string pendingMap_;
    // The pieces of each list this renderer built, by list.
    std::map<uint32_t, TListPieces> pieces_;
    TListState listState_;
    uint64_t builds_ = 0; // count of list builds: a list rebuilt in place is another picture
    // The picture of the static map on the control, kept once a view has stayed for two frames: a
    // framebuffer with one colour buffer; and what the last frame's static map was drawn for.
    uint32_t staticFramebuffer_ = 0;
    uint32_t staticColorBuffer_ = 0;
    int staticWidth_ = 0;
    int staticHeight_ = 0;
    bool staticValid_ = false;
    TStaticFrameKey staticKey_;
};

} // namespace tolvane
