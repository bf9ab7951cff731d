#pragma once
// The small value types of the game model: board sides, track directions and levels, terrain, tile
// numbers, segments, terminals and track owners, with their text and JSON forms and iterator helpers.

#include "base/Ids.h"
#include "base/Iterator.h"
#include "base/JsonText.h"
#include "base/Strings.h"
#include "model/EnumSet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// ---------------------------------------------------------------------------------------------------
// Enumerations and their name tables (index = ordinal)

enum TMapDirection : int32_t { mdNone, mdLeft, mdRight, mdTopLeft, mdTopRight, mdBottomLeft, mdBottomRight };
inline constexpr std::array<std::string_view, 7> MapDirectionNames{
    "mdNone", "mdLeft", "mdRight", "mdTopLeft", "mdTopRight", "mdBottomLeft", "mdBottomRight"};

enum TTrackDirection : int32_t {
    tdNone,
    tdRightOutbound,
    tdBottomRightOutbound,
    tdBottomLeftOutbound,
    tdLeftOutbound,
    tdTopLeftOutbound,
    tdTopRightOutbound,
    tdRightInbound,
    tdBottomRightInbound,
    tdBottomLeftInbound,
    tdLeftInbound,
    tdTopLeftInbound,
    tdTopRightInbound
};
inline constexpr std::array<std::string_view, 13> TrackDirectionNames{"tdNone",
                                                                      "tdRightOutbound",
                                                                      "tdBottomRightOutbound",
                                                                      "tdBottomLeftOutbound",
                                                                      "tdLeftOutbound",
                                                                      "tdTopLeftOutbound",
                                                                      "tdTopRightOutbound",
                                                                      "tdRightInbound",
                                                                      "tdBottomRightInbound",
                                                                      "tdBottomLeftInbound",
                                                                      "tdLeftInbound",
                                                                      "tdTopLeftInbound",
                                                                      "tdTopRightInbound"};

enum TTrackLevel : int32_t {
    tlNone,
    tlGround,
    tlRaised,
    tlLowered,
    tlGroundToRaised,
    tlRaisedToGround,
    tlLoweredToGround,
    tlGroundToLowered
};
inline constexpr std::array<std::string_view, 8> TrackLevelNames{
    "tlNone",           "tlGround",         "tlRaised",          "tlLowered",
    "tlGroundToRaised", "tlRaisedToGround", "tlLoweredToGround", "tlGroundToLowered"};

// -1 lowered, 0 ground, 1 raised; callers loop from TrackHeightMinValue to TrackHeightMaxValue.
using TTrackHeight = int8_t;
inline constexpr TTrackHeight TrackHeightMinValue = -1;
inline constexpr TTrackHeight TrackHeightMaxValue = 1;

enum TTerrainType : int32_t {
    ttNone,
    ttLand,
    ttWater,
    ttHill,
    ttSwamp,
    ttTown,
    ttJunctionStation,
    ttFerryPort,
    ttRiver,
    ttStream,
    ttCountryBorder,
    ttTunnel,
    ttBoundary,
    ttExtraterritorial,
    ttSpecialDestination,
    ttSmallTown,
    ttFerryLine,
    ttMargin,
    ttPrebuiltTrack
};
inline constexpr std::array<std::string_view, 19> TerrainTypeNames{"ttNone",
                                                                   "ttLand",
                                                                   "ttWater",
                                                                   "ttHill",
                                                                   "ttSwamp",
                                                                   "ttTown",
                                                                   "ttJunctionStation",
                                                                   "ttFerryPort",
                                                                   "ttRiver",
                                                                   "ttStream",
                                                                   "ttCountryBorder",
                                                                   "ttTunnel",
                                                                   "ttBoundary",
                                                                   "ttExtraterritorial",
                                                                   "ttSpecialDestination",
                                                                   "ttSmallTown",
                                                                   "ttFerryLine",
                                                                   "ttMargin",
                                                                   "ttPrebuiltTrack"};

// Ordinals 1-36: special destinations ("tni" + two dice digits), 37-72: towns ("tn" + two dice digits).
// clang-format off
enum TTileNumber : int32_t {
    tnNone,
    tni11, tni12, tni13, tni14, tni15, tni16,
    tni21, tni22, tni23, tni24, tni25, tni26,
    tni31, tni32, tni33, tni34, tni35, tni36,
    tni41, tni42, tni43, tni44, tni45, tni46,
    tni51, tni52, tni53, tni54, tni55, tni56,
    tni61, tni62, tni63, tni64, tni65, tni66,
    tn11, tn12, tn13, tn14, tn15, tn16,
    tn21, tn22, tn23, tn24, tn25, tn26,
    tn31, tn32, tn33, tn34, tn35, tn36,
    tn41, tn42, tn43, tn44, tn45, tn46,
    tn51, tn52, tn53, tn54, tn55, tn56,
    tn61, tn62, tn63, tn64, tn65, tn66
};
inline constexpr std::array<std::string_view, 73> TileNumberNames{
    "tnNone",
    "tni11", "tni12", "tni13", "tni14", "tni15", "tni16",
    "tni21", "tni22", "tni23", "tni24", "tni25", "tni26",
    "tni31", "tni32", "tni33", "tni34", "tni35", "tni36",
    "tni41", "tni42", "tni43", "tni44", "tni45", "tni46",
    "tni51", "tni52", "tni53", "tni54", "tni55", "tni56",
    "tni61", "tni62", "tni63", "tni64", "tni65", "tni66",
    "tn11", "tn12", "tn13", "tn14", "tn15", "tn16",
    "tn21", "tn22", "tn23", "tn24", "tn25", "tn26",
    "tn31", "tn32", "tn33", "tn34", "tn35", "tn36",
    "tn41", "tn42", "tn43", "tn44", "tn45", "tn46",
    "tn51", "tn52", "tn53", "tn54", "tn55", "tn56",
    "tn61", "tn62", "tn63", "tn64", "tn65", "tn66"};
// clang-format on

enum TTrackState : int32_t { tsNone, tsPending, tsBuilt };
inline constexpr std::array<std::string_view, 3> TrackStateNames{"tsNone", "tsPending", "tsBuilt"};

enum TOperatingCostType : int32_t {
    ocNone,
    ocRegular,
    ocUphill,
    ocTunnel,
    ocSlightCurve,
    ocSharpCurve,
    ocLoadFerry,
    ocUnloadFerry,
    ocFerryLine,
    ocInvalid
};
inline constexpr std::array<std::string_view, 10> OperatingCostTypeNames{
    "ocNone",       "ocRegular",   "ocUphill",      "ocTunnel",    "ocSlightCurve",
    "ocSharpCurve", "ocLoadFerry", "ocUnloadFerry", "ocFerryLine", "ocInvalid"};

// How the two ids of a TPlayer select track owners (see TPlayer::Matches).
enum TPlayerMask : int32_t { pkNone, pkExclusive_AB, pkExclusive_A_B_AB, pkAny };
inline constexpr std::array<std::string_view, 4> PlayerMaskNames{"pkNone", "pkExclusive_AB",
                                                                 "pkExclusive_A_B_AB", "pkAny"};

// The name of an ordinal, empty for an ordinal outside the table.
template <class E, std::size_t N>
std::string EnumName(const std::array<std::string_view, N>& names, E value) {
    const auto ordinal = static_cast<int64_t>(value);
    if (ordinal < 0 || ordinal >= static_cast<int64_t>(N)) return {};
    return std::string(names[static_cast<std::size_t>(ordinal)]);
}

// The value whose name equals text without regard to ASCII case; ordinal 0 (the none value) otherwise.
template <class E, std::size_t N>
E EnumFromName(const std::array<std::string_view, N>& names, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i)
        if (SameText(names[i], text)) return static_cast<E>(i);
    return static_cast<E>(0);
}

using TTerrainTypes = TEnumSet<TTerrainType, 19>;
using TTileNumbers = TEnumSet<TTileNumber, 73>;

using TTileIDPair = TPair<TTileID, TTileID>;   // a link from one tile to another
using TUInt32Pair = TPair<uint32_t, uint32_t>; // e.g. a ferry line's id and branch

// ---------------------------------------------------------------------------------------------------
// Map directions (sides of a tile)

std::string ToString(TMapDirection direction); // "mdLeft"
TMapDirection Opposite(TMapDirection direction);
TMapDirection RotateClockwise(TMapDirection direction, uint8_t steps);
TMapDirection RotateCounterClockwise(TMapDirection direction, uint8_t steps);
TTrackDirection ToInboundTrackDirection(TMapDirection direction);
TTrackDirection ToOutboundTrackDirection(TMapDirection direction);
TTrackDirection ToTrackDirection(TMapDirection direction, bool inbound);
// 60 for neighbouring sides, 120 with one side between them, 0 otherwise (same, opposite, or mdNone).
uint16_t CurveAngle(TMapDirection direction, TMapDirection next);
// Positive steps turn clockwise, zero or negative ones counter-clockwise.
TMapDirection Rotate(TMapDirection direction, int8_t steps);
// Used as sector codes by the map view: the inbound direction of the next side clockwise.
TTrackDirection ToClockwiseInboundDirection(TMapDirection direction);

// ---------------------------------------------------------------------------------------------------
// Track directions

std::string ToString(TTrackDirection direction); // "tdRightOutbound"
TTrackDirection TrackDirectionFromString(std::string_view text);
bool IsOutbound(TTrackDirection direction);
bool IsInbound(TTrackDirection direction);
TMapDirection ToMapDirection(TTrackDirection direction);
TTrackDirection Reverse(TTrackDirection direction);    // same side, other sense
TTrackDirection AcrossEdge(TTrackDirection direction); // the same crossing seen from the neighbouring tile
TTrackDirection ToInbound(TTrackDirection direction);
TTrackDirection ToOutbound(TTrackDirection direction);
// The same sense on the opposite side; tdNone for anything else.
TTrackDirection Opposite(TTrackDirection direction);
// The inbound direction of the side that follows the direction's side clockwise.
TTrackDirection NextInboundClockwise(TTrackDirection direction);

// ---------------------------------------------------------------------------------------------------
// Track levels, states, operating-cost classes, terrain

std::string ToString(TTrackLevel level);
TTrackLevel TrackLevelFromString(std::string_view text);
TTrackHeight StartHeight(TTrackLevel level); // tlNone: -127, so it meets no real height
TTrackHeight EndHeight(TTrackLevel level);   // tlNone: 127
bool IsUphill(TTrackLevel level);
TTrackLevel Reverse(TTrackLevel level); // a ramp travelled the other way

std::string ToString(TTrackState state);
TTrackState TrackStateFromString(std::string_view text);

std::string ToString(TOperatingCostType type);
TOperatingCostType OperatingCostTypeFromString(std::string_view text);

std::string ToString(TPlayerMask mask);

// The name without its "tt" prefix ("Land", "CountryBorder"): rule names are built from it.
std::string ToString(TTerrainType type);
// The member of lowest ordinal; ttNone for an empty set.
TTerrainType First(const TTerrainTypes& terrain);

// ---------------------------------------------------------------------------------------------------
// Tile numbers

int32_t ToInteger(TTileNumber number);    // tn23 -> 23, tni23 -> -23, tnNone -> 0
int32_t ToNumber(TTileNumber number);     // the two-dice number 11-66, or 0
std::string ToString(TTileNumber number); // ToInteger as decimal text: "23", "-23", "0"
bool IsSpecialDestination(TTileNumber number);
bool IsTown(TTileNumber number);
// A negative number or specialDestination gives the special destination; anything that is not two dice
// digits gives tnNone.
TTileNumber TileNumberFromInteger(int32_t number, bool specialDestination = false);

bool HasTown(const TTileNumbers& numbers);
int32_t CountTileNumbers(const TTileNumbers& numbers); // members other than tnNone
// The members' texts in ascending ordinal order, joined by "/": "-14/11/23".
std::string ToString(const TTileNumbers& numbers);

// ---------------------------------------------------------------------------------------------------
// Records

struct TTrackSegment;

// One side of one tile.
struct TTileSegment {
    TTileID TileID = 0;
    TMapDirection Direction = mdNone;

    constexpr TTileSegment() = default;
    constexpr TTileSegment(TTileID tileID, TMapDirection direction) : TileID(tileID), Direction(direction) {}

    TTrackSegment ToOutboundTrackSegment() const;
    TTrackSegment ToInboundTrackSegment() const;
    TTrackSegment ToTrackSegment(bool inbound) const;

    friend bool operator==(const TTileSegment&, const TTileSegment&) = default;
};

// Half a track on one tile, from the centre to a side (outbound) or from a side to the centre (inbound).
// The empty segment is (0, tdNone, tlNone).
struct TTrackSegment {
    TTileID TileID = 0;
    TTrackDirection Direction = tdNone;
    TTrackLevel Level = tlNone;

    constexpr TTrackSegment() = default;
    constexpr TTrackSegment(TTileID tileID, TTrackDirection direction, TTrackLevel level)
        : TileID(tileID), Direction(direction), Level(level) {}
    // Without a level, as a planned route uses it.
    constexpr TTrackSegment(TTileID tileID, TTrackDirection direction)
        : TileID(tileID), Direction(direction), Level(tlNone) {}

    bool IsEmpty() const { return TileID == 0 && Direction == tdNone; } // the level is not looked at
    bool IsValid() const { return TileID != 0 && Direction != tdNone && Level != tlNone; }
    bool IsInbound() const { return tolvane::IsInbound(Direction); }
    bool IsOutbound() const { return tolvane::IsOutbound(Direction); }
    bool IsUphill() const { return tolvane::IsUphill(Level); }
    TMapDirection GetMapDirection() const { return ToMapDirection(Direction); }
    TTileSegment ToTileSegment() const { return {TileID, ToMapDirection(Direction)}; }

    TTrackSegment Reverse() const;
    TTrackSegment AsInbound() const;
    TTrackSegment AsOutbound() const;
    TTrackHeight InnerHeight() const; // at the tile centre; 0 for tdNone
    TTrackHeight OuterHeight() const; // at the tile side; 0 for tdNone

    // The turn from this segment into next: -1 when next does not continue this one; 0 across an edge
    // or straight on; 120 into a side next to the entry side, 60 with one side between them.
    int16_t CurveAngle(const TTrackSegment& next) const;

    // {"TileID":n,"Direction":"tdRightOutbound","Level":"tlGround"}
    std::string ToJson() const;
    Json ToJsonValue() const;
    // Missing members keep the empty segment's values; text that is not JSON gives the empty segment.
    static TTrackSegment FromJson(std::string_view text);
    static TTrackSegment FromJsonValue(const Json& value);

    friend bool operator==(const TTrackSegment&, const TTrackSegment&) = default;
};

// A numbered destination on a tile; one tile may carry several numbers and so be several terminals.
struct TTerminal {
    TTileNumber Number = tnNone;
    TTileID TileID = 0;

    constexpr TTerminal() = default;
    constexpr TTerminal(TTileNumber number, TTileID tileID) : Number(number), TileID(tileID) {}
    constexpr explicit TTerminal(TTileID tileID) : Number(tnNone), TileID(tileID) {}

    // {"Number":-23,"TileID":9,"SpecialDestination":true}
    std::string ToJson() const;
    Json ToJsonValue() const;
    // Throws tolvane::Error when the text is not JSON.
    static TTerminal FromJson(std::string_view text);
    static TTerminal FromJsonValue(const Json& value);

    friend bool operator==(const TTerminal&, const TTerminal&) = default;
};

// By number ordinal (special destinations before towns), then by tile: -1, 0 or 1.
int32_t CompareTerminals(const TTerminal& left, const TTerminal& right);

struct TTerminalComparer {
    int32_t Compare(const TTerminal& left, const TTerminal& right) const {
        return CompareTerminals(left, right);
    }
    bool operator()(const TTerminal& left, const TTerminal& right) const {
        return CompareTerminals(left, right) < 0;
    }
};

class TPlayerBaseIterator;

// The owner of a piece of track (one player, or the two of a joint venture), or a selector of owners.
// An owner is always exclusive: (P, P, pkExclusive_AB) or (P, Q, pkExclusive_AB). Empty: (0, 0, pkNone).
struct TPlayer {
    TPlayerID A = 0;
    TPlayerID B = 0;
    TPlayerMask Mask = pkNone;

    constexpr TPlayer() = default;
    constexpr explicit TPlayer(TPlayerID playerID) : A(playerID), B(playerID), Mask(pkExclusive_AB) {}
    constexpr TPlayer(TPlayerID a, TPlayerID b) : A(a), B(b), Mask(pkExclusive_AB) {}
    constexpr TPlayer(TPlayerID a, TPlayerID b, TPlayerMask mask) : A(a), B(b), Mask(mask) {}

    static constexpr TPlayer Clear() { return {}; }
    static constexpr TPlayer CreateAny(TPlayerID playerID) { return {playerID, playerID, pkAny}; }
    static constexpr TPlayer CreateAny(TPlayerID a, TPlayerID b) { return {a, b, pkAny}; }
    static constexpr TPlayer CreateExclusiveEach(TPlayerID a, TPlayerID b) {
        return {a, b, pkExclusive_A_B_AB};
    }

    // These three ignore the mask of the value they are applied to.
    TPlayer AsAny() const;
    TPlayer AsExclusive() const;
    TPlayer AsExclusiveEach() const;

    bool IsValid() const { return Mask != pkNone && A != 0 && B != 0; }
    int32_t Count() const; // distinct players: 0, 1 or 2
    bool Contains(TPlayerID playerID) const { return playerID != 0 && (A == playerID || B == playerID); }

    // Whether the owner or selector other is covered by this selector. Not symmetric. Throws
    // tolvane::Error("Not yet supported") for an exclusive-each selector against anything but pkNone, and
    // for an any-selector against an exclusive-each value.
    bool Matches(const TPlayer& other) const;

    // [A] or [A,B]; the mask is never written.
    std::string ToJson() const;
    Json ToJsonValue() const;
    // An array reads as an exclusive owner ([] as (0, 0, pkExclusive_AB)); any other JSON value as the
    // empty player. Throws tolvane::Error when the text is not JSON.
    static TPlayer FromJson(std::string_view text);
    static TPlayer FromJsonValue(const Json& value);

    // The individual players: for (TPlayerID id : owner) ...
    TPlayerBaseIterator GetEnumerator() const;
    auto begin() const;
    std::default_sentinel_t end() const { return {}; }

    friend bool operator==(const TPlayer&, const TPlayer&) = default;
};

// Steps through the players of a TPlayer: A, then B when it is another player. An id of 0 is no player.
class TPlayerBaseIterator {
public:
    explicit TPlayerBaseIterator(const TPlayer& player) : a_(player.A), b_(player.B), mask_(player.Mask) {}

    bool MoveNext();
    TPlayerID Current() const { return current_; }
    TPlayerMask Mask() const { return mask_; }

    // Range-for over the players not yet consumed; walks a copy, so this iterator does not advance.
    class iterator;
    iterator begin() const;
    std::default_sentinel_t end() const { return {}; }

private:
    TPlayerID current_ = 0;
    TPlayerID a_ = 0;
    TPlayerID b_ = 0;
    TPlayerMask mask_ = pkNone;
};

class TPlayerBaseIterator::iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TPlayerID;
    using difference_type = std::ptrdiff_t;

    iterator() : state_(TPlayer()) {}
    explicit iterator(const TPlayerBaseIterator& state) : state_(state) { atEnd_ = !state_.MoveNext(); }
    TPlayerID operator*() const { return state_.Current(); }
    iterator& operator++() {
        atEnd_ = !state_.MoveNext();
        return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return it.atEnd_; }

private:
    TPlayerBaseIterator state_;
    bool atEnd_ = true;
};

inline TPlayerBaseIterator::iterator TPlayerBaseIterator::begin() const {
    return iterator(*this);
}
inline TPlayerBaseIterator TPlayer::GetEnumerator() const {
    return TPlayerBaseIterator(*this);
}
inline auto TPlayer::begin() const {
    return TPlayerBaseIterator(*this).begin();
}

// A player's joint-venture partners as a JSON array of numbers, in list order.
std::string PlayerIDsToJson(const std::vector<TPlayerID>& ids);
// Empties ids, then appends the elements of an array root (any other root leaves it empty). Throws
// tolvane::Error when the text is not JSON.
void PlayerIDsFromJson(std::vector<TPlayerID>& ids, std::string_view text);

// ---------------------------------------------------------------------------------------------------
// Operations that consume an iterator (it is taken by value and gone afterwards)

template <class T>
int32_t CountItems(TIterator<T> items) {
    int32_t count = 0;
    while (items.MoveNext())
        ++count;
    return count;
}
int32_t CountItems(const std::vector<TTileSegment>& items);

bool ContainsItem(TIterator<TTileID> items, TTileID tileID);
bool ContainsItem(TIterator<TTileIDPair> items, TTileID tileID); // the Key or the Value of a pair
bool ContainsItem(TIterator<TTrackSegment> items, const TTrackSegment& segment);
bool ContainsItem(TIterator<TTrackSegment> items, const TTileSegment& tileSegment);

TTileID FirstItem(TIterator<TTileID> items);             // 0 when there is none
TTrackSegment FirstItem(TIterator<TTrackSegment> items); // the empty segment when there is none

// The tile of each item, consecutive repeats dropped (so leading items of tile 0 are dropped too).
TIterator<TTileID> ExtractTileIDs(TIterator<TTileSegment> items);
TIterator<TTileID> ExtractTileIDs(const std::vector<TTileSegment>& items);
TIterator<TTileID> ExtractTileIDs(TIterator<TTrackSegment> items);
// Every tile of the terminals once, in the order of first appearance.
TIterator<TTileID> ExtractTileIDs(TIterator<TTerminal> items);
// The tile segment of every item, in order, repeats kept.
TIterator<TTileSegment> ExtractTileSegments(TIterator<TTrackSegment> items);

} // namespace tolvane

// Segments serve as keys of hashed containers (the track indexes, the open lists of route searches).
template <>
struct std::hash<tolvane::TTrackSegment> {
    std::size_t operator()(const tolvane::TTrackSegment& segment) const noexcept {
        const uint64_t packed = (static_cast<uint64_t>(segment.TileID) << 32) ^
                                (static_cast<uint64_t>(static_cast<uint32_t>(segment.Direction)) << 8) ^
                                static_cast<uint64_t>(static_cast<uint32_t>(segment.Level));
        return std::hash<uint64_t>{}(packed * 0x9E3779B97F4A7C15ull);
    }
};

template <>
struct std::hash<tolvane::TTileSegment> {
    std::size_t operator()(const tolvane::TTileSegment& segment) const noexcept {
        const uint64_t packed = (static_cast<uint64_t>(segment.TileID) << 32) ^
                                static_cast<uint64_t>(static_cast<uint32_t>(segment.Direction));
        return std::hash<uint64_t>{}(packed * 0x9E3779B97F4A7C15ull);
    }
};
