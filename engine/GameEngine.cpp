// The engine's life cycle and map, the rules whose changes must reach other objects, the track-owner
// copies and the route tests.

#include "engine/GameEngine.h"

#include "base/Error.h"
#include "base/Format.h"
#include "base/Numbers.h"
#include "base/Strings.h"
#include "engine/Limits.h"
#include "model/OptionValue.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

namespace tolvane {

namespace {

using TGuard = TLockGuard;

// Rules whose value is a list of die faces. SetRuleString, SetRuleIntegerArray and SetRulesJSON
// treat these names apart from the other rules, so a further die rule has to be added here to get
// the same checks.
constexpr std::string_view kDieFaceRules[] = {"BuildingStageDice", "OperatingStageDice"};

bool IsDieFaceRule(std::string_view name) {
    return std::any_of(std::begin(kDieFaceRules), std::end(kDieFaceRules),
                       [name](std::string_view rule) { return SameText(rule, name); });
}

// The empty list needs its own test, because all_of holds for a list without items.
bool AreDieFaces(const std::vector<int32_t>& faces) {
    return !faces.empty() && std::all_of(faces.begin(), faces.end(), [](int32_t face) { return face >= 1; });
}

// The faces of "4;6" (the rule's own text) or "[4,6]" (the game database's); none when an item is no whole
// number.
std::optional<std::vector<int32_t>> ReadDieFaces(std::string_view text) {
    text = Trim(text);
    // Brackets come off only as a pair, so "[4,6" keeps its bracket and its first item fails to
    // parse.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    std::vector<int32_t> faces;
    while (true) {
        // With "4;6" the first pass finds the separator at 1, reads 4 and leaves "6"; the second
        // finds none, reads the rest and returns 4 and 6. Commas and semicolons may be mixed.
        const size_t end = text.find_first_of(",;");
        const std::optional<int32_t> face = ParseInt32(text.substr(0, end));
        if (!face) return std::nullopt;
        // The size of a face is not judged here: "0;6" gives 0 and 6, and the callers leave it to
        // AreDieFaces to refuse them.
        faces.push_back(*face);
        if (end == std::string_view::npos) return faces;
        text.remove_prefix(end + 1);
    }
}

bool WithinBound(const TRuleBound& bound, std::string_view item) {
    // An empty value reads as 0, as the store reads it.
    if (Trim(item).empty()) return true;
    const std::optional<double> number = ReadOptionNumber(item);
    if (!number) return false;
    // Positive infinity is let through only for rules marked Unbuildable, whatever their upper
    // bound; for the others the finite test below turns it away.
    if (bound.Unbuildable && *number == std::numeric_limits<double>::infinity()) return true;
    // The finite test also refuses NaN.
    return std::isfinite(*number) && *number >= bound.Lowest && *number <= bound.Highest;
}

} // namespace

// Reads only the bounds table and its arguments, so it needs neither a session nor its lock.
// SetRuleString uses it merely as a yes or no and drops the message.
std::optional<std::string> TGameEngine::RuleValueRefusal(std::string_view name, std::string_view value) {
    const TRuleBound* bound = nullptr;
    for (const TRuleBound& entry : kRuleBounds)
        if (SameText(entry.Name, name)) bound = &entry;
    if (bound == nullptr) return std::nullopt;
    std::string_view text = Trim(value);
    bool within = true;
    if (bound->List) {
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            text = text.substr(1, text.size() - 2);
        // Stops at the first item outside the bounds. With bounds 1 to 6, "2;9;3" passes 2, fails
        // at 9 and never looks at 3; the message still quotes the whole value as it was given.
        while (within) {
            const size_t end = text.find_first_of(",;");
            within = WithinBound(*bound, text.substr(0, end));
            // No separator was found, so the item just tested was the last one; remove_prefix must
            // not run with npos.
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    } else {
        within = WithinBound(*bound, text);
    }
    if (within) return std::nullopt;
    return Format("Rule %0:s takes %1:s from %2:s to %3:s%4:s, not %5:s.",
                  {std::string(bound->Name), std::string(bound->Meaning), FloatToStr(bound->Lowest),
                   FloatToStr(bound->Highest), std::string(bound->Unbuildable ? " or +Inf" : ""),
                   std::string(value)});
}

TGameEngine::TGameEngine(TSessionID sessionID, TRandomSource* randomSource, TClock clock)
    : TGameSession(sessionID, randomSource, std::move(clock)) {
    // Named with its class because a virtual call in a constructor does not reach a derived class:
    // an override of RegisterRuleHandlers is not run from here.
    TGameEngine::RegisterRuleHandlers();
}

TGameEngine::~TGameEngine() = default;

std::vector<TPlayerID> TGameEngine::PlayerIDs() {
    return GetPlayerIDs().TakeRest();
}

bool TGameEngine::IsBeforeStages() {
    TGuard guard(Lock());
    return !IsBuildingStage() && !IsOperatingStage() && !IsFinished();
}

void TGameEngine::AssignClient(TPlayerID playerID, TClientID clientID) {
    TGuard guard(Lock());
    TGameSession::SetPlayerConnectedClient(playerID, clientID);
}

// ---------------------------------------------------------------------------------------------------
// Map

void TGameEngine::SetMap(TGameMap* map) {
    TGuard guard(Lock());
    TGameMap* old = GetMap();
    if (old == nullptr && map == nullptr) return;
    // Maps are compared by ID, not by address: setting a map with the current ID keeps the track,
    // the rules and the map object the session already has.
    if (old != nullptr && map != nullptr && old->GetMapID() == map->GetMapID()) return;
    // The new map has to be in place before the rules are set, since their handlers, such as the
    // one for prebuilt track, ask GetMap for it.
    TGameSession::SetMap(map);
    // Taking the map away stops here: track, home towns and rules stay as they were, and the
    // session is only marked as modified.
    if (map != nullptr) {
        Track().Clear();
        // Emptying the store set every operating cost to +Inf, and the map's rules below reach the
        // handlers only where their text changes: without this every route would cost +Inf.
        ApplyOperatingCosts();
        // Emptied here as well as in the handler, because a new map whose home-town rules have the
        // same text as before would not set off that handler.
        HomeTowns().Clear();
        // Going through SetRuleString puts the map's rules through the same bounds and die-face
        // checks as other values; a refused one leaves the rule as it was.
        for (const std::string& name : map->GetRuleNames())
            SetRuleString(name, map->GetRule(name));
        for (TPlayerID playerID : PlayerIDs()) {
            ClearPlayerStartTerminalFrequencies(playerID, false);
            ClearPlayerEndTerminalFrequencies(playerID, false);
        }
        // Called outright, and after the rules: the segments come from the new map and the track
        // store was emptied, so they must be laid even when the text of EnablePrebuiltTracks did
        // not change.
        OnEnablePrebuiltTracksChanged();
    }
    SetModified(true);
}

// ---------------------------------------------------------------------------------------------------
// Rules and their change handlers

void TGameEngine::RegisterRuleHandlers() {
    TGuard guard(Lock());
    const TSessionID id = GetSessionID();
    // The handler is a pointer to a virtual function, so a change runs the override of a derived
    // class although the registration is made in this class's constructor. The stored callback
    // holds the bare engine pointer.
    const auto on = [this, id](std::string_view rule, void (TGameEngine::*handler)()) {
        Rules().SetSessionChangeHandler(id, rule, [this, handler] { (this->*handler)(); });
    };
    on("RegularOperatingCost", &TGameEngine::OnRegularOperatingCostChanged);
    on("UphillOperatingCost", &TGameEngine::OnUphillOperatingCostChanged);
    on("TunnelOperatingCost", &TGameEngine::OnTunnelOperatingCostChanged);
    on("SlightCurveOperatingCost", &TGameEngine::OnSlightCurveOperatingCostChanged);
    on("SharpCurveOperatingCost", &TGameEngine::OnSharpCurveOperatingCostChanged);
    on("FerryOperatingCost", &TGameEngine::OnFerryOperatingCostChanged);
    on("FerryLoadOperatingCost", &TGameEngine::OnFerryLoadOperatingCostChanged);
    on("FerryUnloadOperatingCost", &TGameEngine::OnFerryUnloadOperatingCostChanged);
    // All seven rules share one handler, since a change to one of them empties the whole table.
    for (std::string_view rule :
         {"HomeTowns", "HomeTowns1", "HomeTowns2", "HomeTowns3", "HomeTowns4", "HomeTowns5", "HomeTowns6"})
        on(rule, &TGameEngine::OnHomeTownsChanged);
    on("EnablePrebuiltTracks", &TGameEngine::OnEnablePrebuiltTracksChanged);
}

void TGameEngine::ApplyOperatingCost(TOperatingCostType type, std::string_view rule, bool withCrossing) {
    TGuard guard(Lock());
    // With a FerryLoadOperatingCost of 4 and a FerryOperatingCost of 2, loading is stored as 6.
    // The sum is worked out once and kept in the track store, not looked up again at each use.
    Track().SetOperatingCost(type, GetRuleDouble(rule) +
                                       (withCrossing ? GetRuleDouble("FerryOperatingCost") : 0.0));
}

// Runs the handlers without waiting for a change, so the store matches the rules even when no rule
// text differs from before.
void TGameEngine::ApplyOperatingCosts() {
    OnRegularOperatingCostChanged();
    OnUphillOperatingCostChanged();
    OnTunnelOperatingCostChanged();
    OnSlightCurveOperatingCostChanged();
    OnSharpCurveOperatingCostChanged();
    OnFerryOperatingCostChanged();
    OnFerryLoadOperatingCostChanged();
    OnFerryUnloadOperatingCostChanged();
}

void TGameEngine::OnRegularOperatingCostChanged() {
    ApplyOperatingCost(ocRegular, "RegularOperatingCost");
}

void TGameEngine::OnUphillOperatingCostChanged() {
    ApplyOperatingCost(ocUphill, "UphillOperatingCost");
}

void TGameEngine::OnTunnelOperatingCostChanged() {
    ApplyOperatingCost(ocTunnel, "TunnelOperatingCost");
}

void TGameEngine::OnSlightCurveOperatingCostChanged() {
    ApplyOperatingCost(ocSlightCurve, "SlightCurveOperatingCost");
}

void TGameEngine::OnSharpCurveOperatingCostChanged() {
    ApplyOperatingCost(ocSharpCurve, "SharpCurveOperatingCost");
}

void TGameEngine::OnFerryOperatingCostChanged() {
    ApplyOperatingCost(ocFerryLine, "FerryOperatingCost");
}

// Loading and unloading include the crossing's cost of the moment the load or unload rule changes.
void TGameEngine::OnFerryLoadOperatingCostChanged() {
    ApplyOperatingCost(ocLoadFerry, "FerryLoadOperatingCost", true);
}

void TGameEngine::OnFerryUnloadOperatingCostChanged() {
    ApplyOperatingCost(ocUnloadFerry, "FerryUnloadOperatingCost", true);
}

// Emptied, the table is rebuilt from the rules when it is next used.
void TGameEngine::OnHomeTownsChanged() {
    TGuard guard(Lock());
    HomeTowns().Clear();
}

// Prebuilt track gives way wherever a player has built on the side.
void TGameEngine::OnEnablePrebuiltTracksChanged() {
    TGuard guard(Lock());
    TGameMap* map = GetMap();
    if (map == nullptr) return;
    // Prebuilt track is stored under this empty owner, which the track-owner queries of this class
    // leave out.
    const TPlayer nobody = TPlayer::Clear().AsExclusive();
    const bool enabled = GetRuleBoolean("EnablePrebuiltTracks");
    for (const TTileSegment& side : map->GetPrebuiltTrackSegments()) {
        const TTrackDirection inbound = ToInboundTrackDirection(side.Direction);
        const TTrackDirection outbound = ToOutboundTrackDirection(side.Direction);
        // Each half depends on the players' track in the opposite direction of the same side, so
        // one half can be laid while the other is not.
        const auto place = [&](TTrackDirection half, TTrackDirection opposite) {
            const bool free = GetTrackOwnersAtTileSide(side.TileID, opposite).TakeRest().empty();
            // Called with false too, which takes away prebuilt track laid earlier once the rule is
            // switched off or a player holds the side.
            SetTrackSegmentBuilt(nobody, MakeSegment(side.TileID, half), enabled && free);
        };
        place(inbound, outbound);
        // The inbound half may have just been laid for nobody. It does not block this one, because
        // GetTrackOwnersAtTileSide drops owners without players.
        place(outbound, inbound);
    }
}

void TGameEngine::SetRuleString(std::string_view name, std::string_view value) {
    TGuard guard(Lock());
    std::string text(value);
    // The length is given because a view made from the literal alone would end at the NUL and be
    // empty.
    if (text == std::string_view("\0", 1) && HasRule(name))
        text = Rules().GetSessionDefault(GetSessionID(), name);
    // Comes after the default was filled in, so a default is read as a face list too. The branch
    // returns in either case: text that names no list changes nothing, and "4;0" is read but then
    // refused by SetRuleIntegerArray.
    if (IsDieFaceRule(name)) {
        // Read as text, "[15]" would be the single face 0: every roll without dice.
        if (const auto faces = ReadDieFaces(text)) SetRuleIntegerArray(name, *faces);
        return;
    }
    // Also a map's rule: no value outside its bounds reaches the game.
    if (RuleValueRefusal(name, text)) return;
    TGameSession::SetRuleString(name, text);
    // Tested after storing, so that the number compared is the one the rule reads as: an 8 that
    // passed the bounds is stored first and then overwritten with 6.
    if (SameText(name, "MaxPlayers") && GetRuleInteger(name) > MaxSeats) SetRuleInteger(name, MaxSeats);
}

void TGameEngine::SetRuleIntegerArray(std::string_view name, const std::vector<int32_t>& value) {
    TGuard guard(Lock());
    if (IsDieFaceRule(name) && !AreDieFaces(value)) return;
    TGameSession::SetRuleIntegerArray(name, value);
}

void TGameEngine::SetRulesJSON(std::string_view text) {
    TGuard guard(Lock());
    // The loaded rules must be in place first, as the loop below inspects and mends what they left
    // behind.
    TGameSession::SetRulesJSON(text);
    // A game saved before die faces were checked may hold "[15]" as text, or a face below 1: read the list it
    // names, or keep the default, so that no stage is left without dice.
    for (std::string_view name : kDieFaceRules) {
        // Reads through the base class to see the stored value as it is. A list that is already
        // usable is left untouched, and a rule the session does not have is skipped.
        if (!HasRule(name) || AreDieFaces(TGameSession::GetRuleIntegerArray(name))) continue;
        // The text "[15]" becomes the list with the one face 15, while "0;6" is read but fails the
        // face test and gives way to the default.
        const auto faces = ReadDieFaces(TGameSession::GetRuleString(name));
        if (faces && AreDieFaces(*faces))
            TGameSession::SetRuleIntegerArray(name, *faces);
        else
            SetRuleString(name, std::string_view("\0", 1));
    }
}

// Caps only the answer and leaves the stored rule alone: a stored 8 is reported as 6.
int32_t TGameEngine::GetMaxPlayers() {
    TGuard guard(Lock());
    // Also a rule written before the bound, or loaded with a saved game.
    return std::min(TGameSession::GetMaxPlayers(), MaxSeats);
}

// ---------------------------------------------------------------------------------------------------
// Track owners

TIterator<TPlayerID> TGameEngine::GetTrackOwnerIDsAtTileSide(TTileID tileID, TTrackDirection direction) {
    TGuard guard(Lock());
    // TakeRest moves the answer into a list of its own while the lock is held, so the caller can
    // walk it after the lock is released.
    std::vector<TPlayerID> ids = TGameSession::GetTrackOwnerIDsAtTileSide(tileID, direction).TakeRest();
    // Id 0 stands for no player; without this, prebuilt track would be reported as having an
    // owner.
    std::erase(ids, TPlayerID{0});
    return TIterator<TPlayerID>(std::move(ids));
}

TIterator<TPlayerID> TGameEngine::GetTrackOwnerIDsAtTile(TTileID tileID) {
    TGuard guard(Lock());
    std::vector<TPlayerID> ids = TGameSession::GetTrackOwnerIDsAtTile(tileID).TakeRest();
    std::erase(ids, TPlayerID{0});
    return TIterator<TPlayerID>(std::move(ids));
}

TIterator<TPlayer> TGameEngine::GetTrackOwnersAtTileSide(TTileID tileID, TTrackDirection direction) {
    TGuard guard(Lock());
    std::vector<TPlayer> owners = TGameSession::GetTrackOwnersAtTileSide(tileID, direction).TakeRest();
    // OnEnablePrebuiltTracksChanged relies on this: if the empty owner stayed in the list,
    // prebuilt track would count as a player's and block its own other half.
    std::erase_if(owners, [](const TPlayer& owner) { return owner.Count() == 0; });
    // Gives a fixed order that does not depend on how the store lists the owners: by A, then B,
    // then Mask, so A 1 with B 3 comes before A 2 with B 2. The two id queries above keep the
    // order of the base class.
    std::sort(owners.begin(), owners.end(), [](const TPlayer& a, const TPlayer& b) {
        return std::tie(a.A, a.B, a.Mask) < std::tie(b.A, b.B, b.Mask);
    });
    return TIterator<TPlayer>(std::move(owners));
}

} // namespace tolvane
