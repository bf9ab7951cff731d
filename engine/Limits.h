#pragma once
// The bounds of the session rules that hold numbers, each with the reason for its size. A value outside
// them, or one that is no number, is refused and the rule keeps the value it had: a single rule must not
// turn a credit, a charge or an allowance into an infinity or NaN, which no save can write.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane {

// The largest amount of money, allowance or motion cost a rule may name. A game hands out a few hundred;
// a million leaves room for any variant, while every sum a game makes of such amounts (bonuses over all
// towns, charges and refunds over all track) stays finite, exact to the half in a double, and within the
// integer columns of a saved game.
inline constexpr double kMaxRuleAmount = 1'000'000.0;
// The largest count a rule may name (rounds, races, lines, tiles, players): beyond any map or game, and
// far inside a 32-bit integer. -1 stays possible, as some counts take a negative value for no limit.
inline constexpr double kMaxRuleCount = 100'000.0;
// The longest wait a rule may name, in seconds: a week, longer than any game waits for its players.
inline constexpr double kMaxRuleSeconds = 7 * 24 * 3600.0;

// The search steps (nodes a search takes from its open list) that all the searches of one request line may
// take together, through prefixes, repeated players and aliases. A path across the largest shipped map takes
// some 8,000; this is some 250 of them, and about a second of one worker in a release build. Past it the
// search gives up, the command that ran it is answered with an ERROR naming the cap and the rest of its line
// does not run: without it, a short line of previews across the map held a worker for minutes.
inline constexpr uint64_t kMaxSearchStepsPerLine = 2'000'000;

// What the memos that building searches keep for their session's next search may hold, of all sessions
// together. A search across the largest shipped map fills about 1 MiB; 64 MiB keeps the memos of the
// few dozen games a busy server runs, while any number of previews on any number of sessions holds no
// more: without it, each session kept the memos of all its searches that had run at once, for good.
inline constexpr size_t kMaxKeptSearchMemoBytes = 64 * 1024 * 1024;

// The rounds a game waits between races, with no race that can be drawn, for a player who can still build
// to build. A player builds or passes its allowance on in its next turn, so a working game never comes near
// it; a hundred leaves room for players who come back after lost connections. Past it the game ends by the
// normal settlement and the log says why: without it, a game whose players never built again ran for ever.
inline constexpr uint32_t kMaxRoundsWithoutProgress = 100;

struct TRuleBound {
    std::string_view Name;
    double Lowest;
    double Highest;
    // A list of values ("20;10", "[20,10]"), each within the bounds.
    bool List;
    // +Inf is also taken: terrain that cannot be built on, as a map without the rule has it.
    bool Unbuildable;
    std::string_view Meaning;
};

inline constexpr std::string_view kRuleAmount = "an amount";
inline constexpr std::string_view kRuleCount = "a count";
inline constexpr std::string_view kRuleSeconds = "a number of seconds";
inline constexpr std::string_view kRuleShare = "a share";
inline constexpr std::string_view kRuleChoice = "a choice";

inline constexpr TRuleBound kRuleBounds[] = {
    {"InitialCredit", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"TownConnectionBonus", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"InterconnectionCostJunction", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"InterconnectionCostAlongside", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"InterconnectionCostTownTown", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"PurchaseFerry", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"ForeignTracksFee", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"ForeignFerriesFee", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"AllowSavingBuildingAllowance", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"AllowSavingMotionAllowance", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"RaceBonus", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"RaceBonus2", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"RaceBonus3", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"RaceBonus4", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"RaceBonus5", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"RaceBonus6", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"EndOperatingStageCredit", 0, kMaxRuleAmount, true, false, kRuleAmount},
    {"Infinity", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"BuildingCostBoundary", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostCountryBorder", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostExtraterritorial", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostFerryLine", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostFerryPort", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostHill", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostJunctionStation", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostLand", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostSwamp", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostRiver", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostStream", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostSmallTown", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostSpecialDestination", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostTown", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostMargin", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostPrebuiltTrack", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"BuildingCostTunnel", 0, kMaxRuleAmount, false, true, kRuleAmount},
    {"RegularOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"UphillOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"SlightCurveOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"SharpCurveOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"TunnelOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"FerryOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"FerryLoadOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    {"FerryUnloadOperatingCost", 0, kMaxRuleAmount, false, false, kRuleAmount},
    // Partners spend at most what they hold together.
    {"JointVentureBuildingRatio", 0, 1, false, false, kRuleShare},
    // Shared, each in full, or each in full for connections only.
    {"InterconnectionCostTypeJointVenture", 0, 2, false, false, kRuleChoice},
    {"StartDelay", 0, kMaxRuleSeconds, false, false, kRuleSeconds},
    {"PlayerActivationTimeout", 0, kMaxRuleSeconds, false, false, kRuleSeconds},
    {"EndBuildingStageTownsLeft", -1, kMaxRuleCount, false, false, kRuleCount},
    {"EndBuildingStageIdleRounds", -1, kMaxRuleCount, false, false, kRuleCount},
    {"MinRouteLength", -1, kMaxRuleCount, false, false, kRuleCount},
    {"MaxUsageOfForeignTracks", -1, kMaxRuleCount, false, false, kRuleCount},
    {"EndOperatingStageRaces", -1, kMaxRuleCount, false, false, kRuleCount},
    {"PlayerMaxFailures", -1, kMaxRuleCount, false, false, kRuleCount},
    {"LeapfrogPlayers", -1, kMaxRuleCount, false, false, kRuleCount},
    {"LeapfrogLength", -1, kMaxRuleCount, false, false, kRuleCount},
    {"LeapfrogCount", -1, kMaxRuleCount, false, false, kRuleCount},
    {"PlayerMaxFerries", -1, kMaxRuleCount, false, false, kRuleCount},
    {"PlayerMaxFerriesAtSamePort", -1, kMaxRuleCount, false, false, kRuleCount},
    {"SpecialTransport", -1, kMaxRuleCount, false, false, kRuleCount},
};

} // namespace tolvane
