/*
 * Converts and compares the small values of a map of six-sided tiles: sides, track directions,
 * levels, tile numbers, track segments, terminals and players. Most conversions are arithmetic on
 * enum ordinals or lookups in the constant tables below, so the tables and the order of the
 * enumerators must change together. A range check comes before each table lookup, and a value
 * outside its range becomes the "none" value of its type. Segments, terminals and players also go
 * to JSON and back, where the readers replace unusable ids by 0. The last functions search
 * iterators or draw ids from them, and turn directions for map drawing.
 */
#include "model/TLTypes.h"

#include "base/Error.h"
#include "base/Numbers.h"

#include <algorithm>
#include <limits>

namespace tolvane {

namespace {

// Also the distance between an outbound track direction and its inbound twin, which Reverse,
// ToInbound and ToOutbound add or subtract.
constexpr int32_t SideCount = 6;

// Guards the tables indexed by side: mdNone has cycle position -1, which would become a huge index
// once cast to size_t.
bool IsRealSide(TMapDirection direction) {
    return direction >= mdLeft && direction <= mdBottomRight;
}
bool IsRealTrackDirection(TTrackDirection direction) {
    return direction >= tdRightOutbound && direction <= tdTopRightInbound;
}

// Position of each side in the clockwise cycle Left, TopLeft, TopRight, Right, BottomRight, BottomLeft.
constexpr std::array<int32_t, 7> CyclePosition{-1, 0, 3, 1, 2, 5, 4};
// The inverse of CyclePosition: the side at position p here has p as its entry there. A change to
// one table needs the same change in the other.
constexpr std::array<TMapDirection, 6> ClockwiseCycle{mdLeft,  mdTopLeft,     mdTopRight,
                                                      mdRight, mdBottomRight, mdBottomLeft};

// Sides of the outbound track directions 1-6 (the inbound ones 7-12 repeat them).
constexpr std::array<TMapDirection, 6> TrackSide{mdRight, mdBottomRight, mdBottomLeft,
                                                 mdLeft,  mdTopLeft,     mdTopRight};

// Outbound track direction on each side, indexed by TMapDirection.
constexpr std::array<TTrackDirection, 7> OutboundOnSide{tdNone,
                                                        tdLeftOutbound,
                                                        tdRightOutbound,
                                                        tdTopLeftOutbound,
                                                        tdTopRightOutbound,
                                                        tdBottomLeftOutbound,
                                                        tdBottomRightOutbound};

// Heights in the direction of travel. Which of the two lies at the tile's edge depends on the
// segment being inbound or outbound; see InnerHeight and OuterHeight.
struct THeights {
    TTrackHeight Start;
    TTrackHeight End;
};
// Indexed by TTrackLevel. Entry 0, for no level, holds two extremes that equal each other in no
// case and match none of the real heights -1, 0 and 1.
constexpr std::array<THeights, 8> LevelHeights{
    {{-127, 127}, {0, 0}, {1, 1}, {-1, -1}, {0, 1}, {1, 0}, {-1, 0}, {0, -1}}};

bool IsRealLevel(TTrackLevel level) {
    return level >= tlNone && level <= tlGroundToLowered;
}

// Clockwise steps from one real side to another, 0 to 5.
int32_t StepsBetween(TMapDirection from, TMapDirection to) {
    // SideCount is added before the remainder because C++ keeps the sign of a negative dividend.
    // From mdBottomLeft (5) to mdLeft (0): (0 - 5 + 6) % 6 = 1 step.
    return (CyclePosition[static_cast<std::size_t>(to)] - CyclePosition[static_cast<std::size_t>(from)] +
            SideCount) %
           SideCount;
}

// Ids and numbers in these forms take a float's whole part; other types read as 0.
int64_t JsonInteger(const Json& value) {
    return value.is_number_float() ? Trunc(value.get<double>()) : JsonIntegerOf(value);
}

// An id outside the 32-bit range is no id at all.
uint32_t JsonId(const Json& value) {
    const int64_t v = JsonInteger(value);
    // The range is tested in 64 bits, before the cast; 4294967297 would otherwise wrap to the id
    // 1.
    return v < 0 || v > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(v);
}

bool JsonBoolean(const Json& value) {
    // Only a JSON true counts: the number 1 or the text "true" reads as false.
    return value.is_boolean() && value.get<bool>();
}

std::string JsonString(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

TTileNumber TileNumberFromInteger64(int64_t number, bool specialDestination) {
    // Outside -66..66 nothing is a tile number; checking first keeps the smallest int64 from being negated.
    if (number < -66 || number > 66) return tnNone;
    const int64_t magnitude = number < 0 ? -number : number;
    if (magnitude < 11) return tnNone;
    const int64_t first = magnitude / 10;
    const int64_t second = magnitude % 10;
    if (second < 1 || second > 6) return tnNone;
    // Numbers run in rows of six: 23 gives 6 * (2 - 1) + 3 = 9. Second digits 0 and 7 to 9 were
    // refused above, since they would land in a neighbouring row.
    const int64_t offset = 6 * (first - 1) + second;
    // Special destinations take the ordinals 1 to 36 and towns the 36 after them, so 23 becomes 45
    // as a town and 9 as a special destination. A minus sign alone makes it special, whatever the
    // flag says.
    return static_cast<TTileNumber>(specialDestination || number < 0 ? offset : 36 + offset);
}

// Collects tile ids, dropping an id equal to the one before it; the first remembered id is 0.
class TConsecutiveTileIDs {
public:
    void Add(TTileID tileID) {
        // Only neighbours are compared: 5, 5, 7, 5 gives 5, 7, 5. An id of 0 is dropped at the
        // front but kept after another id.
        if (tileID != last_) ids_.push_back(tileID);
        last_ = tileID;
    }
    // Moves the list out, so it is called once, after the last Add.
    TIterator<TTileID> Take() { return TIterator<TTileID>(std::move(ids_)); }

private:
    std::vector<TTileID> ids_;
    TTileID last_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Map directions

std::string ToString(TMapDirection direction) {
    return EnumName(MapDirectionNames, direction);
}

TMapDirection Opposite(TMapDirection direction) {
    if (!IsRealSide(direction)) return mdNone;
    // Half of the six-step cycle, so the turning sense makes no difference: mdLeft (0) goes to
    // position 3, mdRight.
    return RotateClockwise(direction, 3);
}

TMapDirection RotateClockwise(TMapDirection direction, uint8_t steps) {
    if (!IsRealSide(direction)) return mdNone;
    // The sum is formed in int, so a large step count cannot wrap. Two steps from mdBottomLeft: (5
    // + 2) % 6 = 1, mdTopLeft.
    const int32_t position = (CyclePosition[static_cast<std::size_t>(direction)] + steps) % SideCount;
    return ClockwiseCycle[static_cast<std::size_t>(position)];
}

TMapDirection RotateCounterClockwise(TMapDirection direction, uint8_t steps) {
    if (!IsRealSide(direction)) return mdNone;
    // The steps are reduced first, which keeps the sum from going negative. Eight steps back from
    // mdLeft: (0 + 6 - 2) % 6 = 4, mdBottomRight.
    const int32_t position =
        (CyclePosition[static_cast<std::size_t>(direction)] + SideCount - steps % SideCount) % SideCount;
    return ClockwiseCycle[static_cast<std::size_t>(position)];
}

TTrackDirection ToInboundTrackDirection(TMapDirection direction) {
    // An unreal side passes through as tdNone, because ToInbound changes outbound directions only.
    return ToInbound(ToOutboundTrackDirection(direction));
}

TTrackDirection ToOutboundTrackDirection(TMapDirection direction) {
    if (!IsRealSide(direction)) return tdNone;
    return OutboundOnSide[static_cast<std::size_t>(direction)];
}

TTrackDirection ToTrackDirection(TMapDirection direction, bool inbound) {
    return inbound ? ToInboundTrackDirection(direction) : ToOutboundTrackDirection(direction);
}

uint16_t CurveAngle(TMapDirection direction, TMapDirection next) {
    if (!IsRealSide(direction) || !IsRealSide(next)) return 0;
    // One and five steps are the same angle turned either way, as are two and four. The same side
    // (0) and the opposite one (3) both give 0, the value also returned for an unreal side.
    switch (StepsBetween(direction, next)) {
    case 1:
    case 5:
        return 60;
    case 2:
    case 4:
        return 120;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------------------------------------------
// Track directions

std::string ToString(TTrackDirection direction) {
    return EnumName(TrackDirectionNames, direction);
}

TTrackDirection TrackDirectionFromString(std::string_view text) {
    return EnumFromName<TTrackDirection>(TrackDirectionNames, text);
}

bool IsOutbound(TTrackDirection direction) {
    return direction >= tdRightOutbound && direction <= tdTopRightOutbound;
}

bool IsInbound(TTrackDirection direction) {
    return direction >= tdRightInbound && direction <= tdTopRightInbound;
}

TMapDirection ToMapDirection(TTrackDirection direction) {
    if (!IsRealTrackDirection(direction)) return mdNone;
    // The remainder folds the inbound directions onto the outbound ones: 9 gives (9 - 1) % 6 = 2,
    // mdBottomLeft, just as 3 does.
    return TrackSide[static_cast<std::size_t>((direction - 1) % SideCount)];
}

// Keeps the side and flips the sense: 1 becomes 7 and 7 becomes 1. Compare AcrossEdge, which
// changes the side too.
TTrackDirection Reverse(TTrackDirection direction) {
    if (IsOutbound(direction)) return static_cast<TTrackDirection>(direction + SideCount);
    if (IsInbound(direction)) return static_cast<TTrackDirection>(direction - SideCount);
    return tdNone;
}

// The same track seen from the neighbouring tile: what leaves one tile on the right enters the
// next on the left. So 1 (right, outbound) gives facing 4 and then 10 (left, inbound), while 9
// gives 6.
TTrackDirection AcrossEdge(TTrackDirection direction) {
    if (!IsRealTrackDirection(direction)) return tdNone;
    // The facing side is three ordinals further round; the sense flips.
    const int32_t side = (direction - 1) % SideCount;
    const int32_t facing = (side + 3) % SideCount + 1;
    return static_cast<TTrackDirection>(IsOutbound(direction) ? facing + SideCount : facing);
}

TTrackDirection ToInbound(TTrackDirection direction) {
    return IsOutbound(direction) ? static_cast<TTrackDirection>(direction + SideCount) : direction;
}

TTrackDirection ToOutbound(TTrackDirection direction) {
    return IsInbound(direction) ? static_cast<TTrackDirection>(direction - SideCount) : direction;
}

// ---------------------------------------------------------------------------------------------------
// Levels, states, cost classes, masks, terrain

std::string ToString(TTrackLevel level) {
    return EnumName(TrackLevelNames, level);
}

TTrackLevel TrackLevelFromString(std::string_view text) {
    return EnumFromName<TTrackLevel>(TrackLevelNames, text);
}

TTrackHeight StartHeight(TTrackLevel level) {
    // A level outside the enum is treated like tlNone, so it starts at -127 and ends at 127
    // instead of reading past the table.
    return IsRealLevel(level) ? LevelHeights[static_cast<std::size_t>(level)].Start : LevelHeights[0].Start;
}

TTrackHeight EndHeight(TTrackLevel level) {
    return IsRealLevel(level) ? LevelHeights[static_cast<std::size_t>(level)].End : LevelHeights[0].End;
}

bool IsUphill(TTrackLevel level) {
    return level == tlGroundToRaised || level == tlLoweredToGround;
}

// Travelling a ramp the other way swaps its start and end heights. Flat levels and tlNone are
// their own reverse.
TTrackLevel Reverse(TTrackLevel level) {
    switch (level) {
    case tlGroundToRaised:
        return tlRaisedToGround;
    case tlRaisedToGround:
        return tlGroundToRaised;
    case tlLoweredToGround:
        return tlGroundToLowered;
    case tlGroundToLowered:
        return tlLoweredToGround;
    default:
        return level;
    }
}

std::string ToString(TTrackState state) {
    return EnumName(TrackStateNames, state);
}

TTrackState TrackStateFromString(std::string_view text) {
    return EnumFromName<TTrackState>(TrackStateNames, text);
}

std::string ToString(TOperatingCostType type) {
    return EnumName(OperatingCostTypeNames, type);
}

TOperatingCostType OperatingCostTypeFromString(std::string_view text) {
    return EnumFromName<TOperatingCostType>(OperatingCostTypeNames, text);
}

std::string ToString(TPlayerMask mask) {
    return EnumName(PlayerMaskNames, mask);
}

std::string ToString(TTerrainType type) {
    std::string name = EnumName(TerrainTypeNames, type);
    // Drops the two-letter prefix of the enumerator's name; a name of two characters or fewer is
    // returned whole.
    return name.size() > 2 ? name.substr(2) : name;
}

// ---------------------------------------------------------------------------------------------------
// Tile numbers

int32_t ToInteger(TTileNumber number) {
    if (number < tni11 || number > tn66) return 0;
    const bool special = number <= tni66;
    // Undoes TileNumberFromInteger64, with the offset counted from 0 here. Ordinal 45 gives 45 -
    // 36 - 1 = 8, then 10 * (8 / 6 + 1) + 8 % 6 + 1 = 23; ordinal 9 gives the same 23, returned as
    // -23.
    const int32_t offset = (special ? number : number - 36) - 1;
    const int32_t value = 10 * (offset / 6 + 1) + offset % 6 + 1;
    return special ? -value : value;
}

// The printed number without its sign, so a town and a special destination with the same digits
// are no longer told apart.
int32_t ToNumber(TTileNumber number) {
    const int32_t value = ToInteger(number);
    return value < 0 ? -value : value;
}

std::string ToString(TTileNumber number) {
    return std::to_string(ToInteger(number));
}

bool IsSpecialDestination(TTileNumber number) {
    return number >= tni11 && number <= tni66;
}

bool IsTown(TTileNumber number) {
    return number >= tn11 && number <= tn66;
}

TTileNumber TileNumberFromInteger(int32_t number, bool specialDestination) {
    return TileNumberFromInteger64(number, specialDestination);
}

bool HasTown(const TTileNumbers& numbers) {
    return std::any_of(numbers.begin(), numbers.end(), [](TTileNumber n) { return IsTown(n); });
}

int32_t CountTileNumbers(const TTileNumbers& numbers) {
    // tnNone can be a member of the set but is no tile number: a set of tnNone and tn11 counts as
    // 1.
    return static_cast<int32_t>(numbers.Size()) - (numbers.Contains(tnNone) ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------------
// Tile and track segments

TTrackSegment TTileSegment::ToOutboundTrackSegment() const {
    // A tile segment knows a side but no level, so the level is left as tlNone for the caller to
    // fill in.
    return {TileID, ToOutboundTrackDirection(Direction), tlNone};
}

TTrackSegment TTileSegment::ToInboundTrackSegment() const {
    return {TileID, ToInboundTrackDirection(Direction), tlNone};
}

TTrackSegment TTileSegment::ToTrackSegment(bool inbound) const {
    return inbound ? ToInboundTrackSegment() : ToOutboundTrackSegment();
}

// The same piece of track travelled the other way. Direction and level must turn together, or the
// ramp would tip over: outbound tlGroundToRaised and inbound tlRaisedToGround both have inner
// height 0 and outer height 1. The namespace is spelled out because this member hides the free
// functions.
TTrackSegment TTrackSegment::Reverse() const {
    return {TileID, tolvane::Reverse(Direction), tolvane::Reverse(Level)};
}

TTrackSegment TTrackSegment::AsInbound() const {
    return IsOutbound() ? Reverse() : *this;
}

TTrackSegment TTrackSegment::AsOutbound() const {
    return IsInbound() ? Reverse() : *this;
}

// The height at the tile's inner end, where an inbound segment ends and an outbound one starts.
// Without a direction neither end is known and the result is 0, which is also the ground height.
TTrackHeight TTrackSegment::InnerHeight() const {
    if (IsInbound()) return EndHeight(Level);
    if (IsOutbound()) return StartHeight(Level);
    return 0;
}

TTrackHeight TTrackSegment::OuterHeight() const {
    if (IsInbound()) return StartHeight(Level);
    if (IsOutbound()) return EndHeight(Level);
    return 0;
}

// The turn in degrees from this segment into the next, or -1 where the two do not join. An
// outbound segment can only go on across the edge, which is always straight. Tile ids are not
// compared, so the caller must pass segments that lie in the right tiles.
int16_t TTrackSegment::CurveAngle(const TTrackSegment& next) const {
    if (IsOutbound()) return next.Direction == AcrossEdge(Direction) ? 0 : -1;
    if (!IsInbound()) return -1;
    // An inbound segment followed by anything but an outbound one has no way out to measure, and
    // counts as straight.
    if (!next.IsOutbound()) return 0;
    // Entering through side s and leaving through side t: a side next to s is the sharp turn.
    switch (tolvane::CurveAngle(GetMapDirection(), next.GetMapDirection())) {
    case 60:
        return 120;
    case 120:
        return 60;
    // Reached for the opposite side, straight through, and also for the side it came in by.
    default:
        return 0;
    }
}

Json TTrackSegment::ToJsonValue() const {
    Json json = Json::object();
    // Direction and level are written by name, so the stored text does not depend on the enum
    // ordinals.
    json["TileID"] = TileID;
    json["Direction"] = tolvane::ToString(Direction);
    json["Level"] = tolvane::ToString(Level);
    return json;
}

std::string TTrackSegment::ToJson() const {
    return JsonToText(ToJsonValue());
}

TTrackSegment TTrackSegment::FromJsonValue(const Json& value) {
    TTrackSegment segment;
    // A missing member leaves the default value in place, so a partial object still gives a
    // segment.
    if (const Json* tileID = JsonMember(value, "TileID")) segment.TileID = JsonId(*tileID);
    if (const Json* direction = JsonMember(value, "Direction"))
        segment.Direction = TrackDirectionFromString(JsonString(*direction));
    if (const Json* level = JsonMember(value, "Level"))
        segment.Level = TrackLevelFromString(JsonString(*level));
    return segment;
}

TTrackSegment TTrackSegment::FromJson(std::string_view text) {
    const std::optional<Json> json = ParseJsonText(text);
    // Text that does not parse gives a default segment here, while the terminal and player readers
    // use the throwing parser.
    return json ? FromJsonValue(*json) : TTrackSegment();
}

// ---------------------------------------------------------------------------------------------------
// Terminals

Json TTerminal::ToJsonValue() const {
    Json json = Json::object();
    // A special destination is written with its minus sign and with the flag below; the reader
    // needs the flag to be present but accepts either mark.
    json["Number"] = ToInteger(Number);
    json["TileID"] = TileID;
    json["SpecialDestination"] = IsSpecialDestination(Number);
    return json;
}

std::string TTerminal::ToJson() const {
    return JsonToText(ToJsonValue());
}

TTerminal TTerminal::FromJsonValue(const Json& value) {
    TTerminal terminal;
    // Without "SpecialDestination" the number is not trusted, whatever "Number" holds.
    if (const Json* special = JsonMember(value, "SpecialDestination")) {
        if (const Json* number = JsonMember(value, "Number"))
            terminal.Number = TileNumberFromInteger64(JsonInteger(*number), JsonBoolean(*special));
    }
    if (const Json* tileID = JsonMember(value, "TileID")) terminal.TileID = JsonId(*tileID);
    return terminal;
}

TTerminal TTerminal::FromJson(std::string_view text) {
    return FromJsonValue(ParseJsonTextOrThrow(text));
}

int32_t CompareTerminals(const TTerminal& left, const TTerminal& right) {
    // The ordinals are compared, not the printed numbers, so special destinations come before
    // towns: -66 (36) sorts ahead of 11 (37).
    if (left.Number != right.Number) return left.Number < right.Number ? -1 : 1;
    if (left.TileID != right.TileID) return left.TileID < right.TileID ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// Players

TPlayer TPlayer::AsAny() const {
    return {A, B, pkAny};
}

TPlayer TPlayer::AsExclusive() const {
    return {A, B, pkExclusive_AB};
}

TPlayer TPlayer::AsExclusiveEach() const {
    return A == B ? TPlayer(A) : CreateExclusiveEach(A, B);
}

int32_t TPlayer::Count() const {
    if (Mask == pkNone || (A == 0 && B == 0)) return 0;
    // A single owner is stored as the same id in both fields, so 5 and 5 count as one player, 5
    // and 8 as two.
    return A == B ? 1 : 2;
}

// Asks whether this player satisfies the other's terms. The outer switch goes by this mask and the
// inner ones by the other's, so swapping the two sides may take a different path.
bool TPlayer::Matches(const TPlayer& other) const {
    const bool otherKnown = other.Mask >= pkNone && other.Mask <= pkAny;
    if (!otherKnown) return false;
    switch (Mask) {
    case pkNone:
        return other.Mask == pkNone;
    case pkExclusive_AB:
        switch (other.Mask) {
        case pkExclusive_AB:
            // The order of a pair has no meaning: 5 with 8 equals 8 with 5.
            return (A == other.A && B == other.B) || (A == other.B && B == other.A);
        case pkExclusive_A_B_AB:
            if (other.A == other.B) return Matches(TPlayer(other.A));
            // The other side accepts either player alone or both together, so each of these is
            // tried in turn: for 5 and 8 that is 5, then 8, then the pair.
            return Matches(TPlayer(other.A)) || Matches(TPlayer(other.B)) ||
                   Matches(TPlayer(other.A, other.B));
        case pkAny:
            return Contains(other.A) || Contains(other.B);
        default:
            return false;
        }
    case pkExclusive_A_B_AB:
        if (other.Mask == pkNone) return false;
        throw Error("Not yet supported");
    case pkAny:
        switch (other.Mask) {
        case pkExclusive_AB:
            return other.Contains(A) || other.Contains(B);
        case pkExclusive_A_B_AB:
            throw Error("Not yet supported");
        case pkAny:
            // One shared id is enough here, unlike the exclusive case, which needs the whole pair.
            return A == other.A || A == other.B || B == other.A || B == other.B;
        default:
            return false;
        }
    default:
        return false;
    }
}

// A single owner becomes an array of one id and a pair an array of two. The mask is not written;
// FromJsonValue sets pkExclusive_AB on what it reads.
Json TPlayer::ToJsonValue() const {
    Json json = Json::array();
    json.push_back(A);
    if (B != A) json.push_back(B);
    return json;
}

std::string TPlayer::ToJson() const {
    return JsonToText(ToJsonValue());
}

TPlayer TPlayer::FromJsonValue(const Json& value) {
    if (!value.is_array()) return {};
    TPlayer player(0, 0, pkExclusive_AB);
    if (!value.empty()) player.A = JsonId(value[0]);
    // One id fills both fields, the stored form of a single owner: [5] gives 5 and 5. An empty
    // array leaves both at 0, and elements after the second are ignored.
    player.B = value.size() >= 2 ? JsonId(value[1]) : player.A;
    return player;
}

TPlayer TPlayer::FromJson(std::string_view text) {
    return FromJsonValue(ParseJsonTextOrThrow(text));
}

// A current_ of 0 means not started. Ids 5 and 8 yield 5, then 8; 0 and 8 yield only 8; 5 and 5
// yield 5 once. At the end current_ stays put, so further calls keep returning false.
bool TPlayerBaseIterator::MoveNext() {
    if (current_ == 0) {
        current_ = a_ != 0 ? a_ : b_;
        return current_ != 0;
    }
    // A partner id of 0 is no player: a single owner must not yield player 0 after itself.
    if (current_ == b_ || b_ == 0 || a_ == b_) return false;
    current_ = b_;
    return true;
}

std::string PlayerIDsToJson(const std::vector<TPlayerID>& ids) {
    Json json = Json::array();
    for (TPlayerID id : ids)
        json.push_back(id);
    return JsonToText(json);
}

void PlayerIDsFromJson(std::vector<TPlayerID>& ids, std::string_view text) {
    // Cleared before parsing, so the old ids are gone even when the parser throws or the text
    // holds no array.
    ids.clear();
    const Json json = ParseJsonTextOrThrow(text);
    if (!json.is_array()) return;
    ids.reserve(json.size());
    for (const Json& element : json)
        ids.push_back(JsonId(element));
}

// ---------------------------------------------------------------------------------------------------
// Operations over iterators

int32_t CountItems(const std::vector<TTileSegment>& items) {
    return static_cast<int32_t>(items.size());
}

bool ContainsItem(TIterator<TTileID> items, TTileID tileID) {
    while (items.MoveNext())
        if (items.Current() == tileID) return true;
    return false;
}

bool ContainsItem(TIterator<TTileIDPair> items, TTileID tileID) {
    while (items.MoveNext())
        if (items.Current().Key == tileID || items.Current().Value == tileID) return true;
    return false;
}

bool ContainsItem(TIterator<TTrackSegment> items, const TTrackSegment& segment) {
    while (items.MoveNext())
        if (items.Current() == segment) return true;
    return false;
}

// The comparison drops level and sense, so an inbound and an outbound track on the same side of
// the tile both match.
bool ContainsItem(TIterator<TTrackSegment> items, const TTileSegment& tileSegment) {
    while (items.MoveNext())
        if (items.Current().ToTileSegment() == tileSegment) return true;
    return false;
}

TTileID FirstItem(TIterator<TTileID> items) {
    // 0 stands for an empty sequence, so the caller cannot tell it from a first id of 0.
    return items.MoveNext() ? items.Current() : 0;
}

TTrackSegment FirstItem(TIterator<TTrackSegment> items) {
    return items.MoveNext() ? items.Current() : TTrackSegment();
}

TIterator<TTileID> ExtractTileIDs(TIterator<TTileSegment> items) {
    TConsecutiveTileIDs ids;
    while (items.MoveNext())
        ids.Add(items.Current().TileID);
    return ids.Take();
}

TIterator<TTileID> ExtractTileIDs(const std::vector<TTileSegment>& items) {
    TConsecutiveTileIDs ids;
    for (const TTileSegment& item : items)
        ids.Add(item.TileID);
    return ids.Take();
}

// Follows a route tile by tile: the inbound and outbound segments inside one tile give one id,
// while a route that comes back later lists the tile again.
TIterator<TTileID> ExtractTileIDs(TIterator<TTrackSegment> items) {
    TConsecutiveTileIDs ids;
    while (items.MoveNext())
        ids.Add(items.Current().TileID);
    return ids.Take();
}

// Unlike the overloads above, this drops repeats wherever they stand and keeps the order of first
// sight: 5, 7, 5 gives 5, 7. The linear search suits short lists.
TIterator<TTileID> ExtractTileIDs(TIterator<TTerminal> items) {
    std::vector<TTileID> ids;
    while (items.MoveNext()) {
        const TTileID tileID = items.Current().TileID;
        if (std::find(ids.begin(), ids.end(), tileID) == ids.end()) ids.push_back(tileID);
    }
    return TIterator<TTileID>(std::move(ids));
}

// Gives one entry for each track segment, repeats included, so positions still match the input.
TIterator<TTileSegment> ExtractTileSegments(TIterator<TTrackSegment> items) {
    std::vector<TTileSegment> segments;
    while (items.MoveNext())
        segments.push_back(items.Current().ToTileSegment());
    return TIterator<TTileSegment>(std::move(segments));
}

// ---------------------------------------------------------------------------------------------------
// Conversions the client's map drawing uses

TMapDirection Rotate(TMapDirection direction, int8_t steps) {
    if (steps > 0) return RotateClockwise(direction, static_cast<uint8_t>(steps));
    // The step count is widened before it is negated, so -128 becomes 128, which still fits the
    // unsigned byte. Zero steps also come here and leave a real side unchanged.
    return RotateCounterClockwise(direction, static_cast<uint8_t>(-static_cast<int32_t>(steps)));
}

// The inbound direction on the next side clockwise, the same as turning the side by one step and
// calling ToInboundTrackDirection: mdLeft gives tdTopLeftInbound.
TTrackDirection ToClockwiseInboundDirection(TMapDirection direction) {
    switch (direction) {
    case mdLeft:
        return tdTopLeftInbound;
    case mdRight:
        return tdBottomRightInbound;
    case mdTopLeft:
        return tdTopRightInbound;
    case mdTopRight:
        return tdRightInbound;
    case mdBottomLeft:
        return tdLeftInbound;
    case mdBottomRight:
        return tdBottomLeftInbound;
    default:
        return tdNone;
    }
}

TTrackDirection Opposite(TTrackDirection direction) {
    // Outbound 1..6 and inbound 7..12 each run clockwise from the right, so the opposite is 3 further.
    if (direction >= tdRightOutbound && direction <= tdTopRightOutbound)
        return static_cast<TTrackDirection>((direction - tdRightOutbound + 3) % 6 + tdRightOutbound);
    // The sense is kept, unlike in AcrossEdge: 9 gives (2 + 3) % 6 + 7 = 12, still inbound.
    if (direction >= tdRightInbound && direction <= tdTopRightInbound)
        return static_cast<TTrackDirection>((direction - tdRightInbound + 3) % 6 + tdRightInbound);
    return tdNone;
}

TTrackDirection NextInboundClockwise(TTrackDirection direction) {
    if (direction < tdRightOutbound || direction > tdTopRightInbound) return tdNone;
    const int32_t side = (direction - tdRightOutbound) % 6; // 0 = right, clockwise
    // The result is inbound whichever sense came in, and the last side wraps round: 6 has side 5,
    // which gives 0 + 7 = 7.
    return static_cast<TTrackDirection>((side + 1) % 6 + tdRightInbound);
}

// The type with the lowest ordinal wins, not the one added first. An empty set gives ttNone.
TTerrainType First(const TTerrainTypes& terrain) {
    for (std::size_t i = 0; i < TerrainTypeNames.size(); ++i) {
        const auto type = static_cast<TTerrainType>(i);
        if (terrain.Contains(type)) return type;
    }
    return ttNone;
}

std::string ToString(const TTileNumbers& numbers) {
    std::string result;
    // Walking the ordinals makes the text independent of insertion order and puts special
    // destinations first, as in "-23/11".
    for (std::size_t i = 0; i < TileNumberNames.size(); ++i) {
        const auto number = static_cast<TTileNumber>(i);
        if (!numbers.Contains(number)) continue;
        if (!result.empty()) result += '/';
        result += ToString(number);
    }
    return result;
}

} // namespace tolvane
