#pragma once
// The engine over all sessions on the 5 x 5 hex patch, one session with three players and simple building
// costs, with helpers that write build paths and build or remove them through the engine's setter.

#include "engine/TolvaneEngine.h"

#include "model/tests/TolvaneDataFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::testing {

using TEngineRoot = TRootModelOf<TTolvaneEngine, TGameEngine>;

// Built anew for every case of a table.
class TBuildingWorld {
public:
    static constexpr TSessionID kSession = 1;

    TBuildingWorld() {
        root.AddPatchTiles();
        map = &root.AddPatchMap();
        engine = &root.AddSessionOn(kSession, kPatchMap);
        for (TPlayerID id : {1u, 2u, 3u}) {
            engine->AddPlayer(id);
            engine->SetPlayerConnectedClient(id, id);
            engine->SetPlayerBuildingAllowance(id, 50.0);
            engine->SetPlayerCredit(id, 100.0);
            engine->SetPlayerOptionDouble(id, "VirtualBuildingCostWeightBuilding", 1.0);
        }
        for (const auto& [rule, value] :
             {std::pair{"BuildingCostLand", 1.0}, std::pair{"BuildingCostTown", 1.5},
              std::pair{"BuildingCostSmallTown", 0.0}, std::pair{"BuildingCostWater", 2.0},
              std::pair{"BuildingCostFerryLine", 0.25}, std::pair{"BuildingCostFerryPort", 0.5},
              std::pair{"InterconnectionCostJunction", 1.0}, std::pair{"InterconnectionCostAlongside", 2.0},
              std::pair{"InterconnectionCostTownTown", 3.0}, std::pair{"TownConnectionBonus", 6.0},
              std::pair{"PurchaseFerry", 6.0}, std::pair{"JointVentureBuildingRatio", 0.75}})
            engine->SetRuleDouble(rule, value);
        engine->SetRuleInteger("Infinity", 1000);
    }

    // A town (with its number) on the tile; a small town when asked.
    void MakeTown(TTileID tile, TTileNumber number, bool small = false) {
        map->SetTerrain(tile, small ? Terrain({ttTown, ttSmallTown}) : Terrain({ttTown}));
        map->SetTileNumbers(tile, TTileNumbers({number}));
    }

    // The build path through the tiles in this order, one pair of sides per crossed edge.
    TBuildPath Through(const std::vector<TTileID>& tiles) const {
        TBuildPath path;
        for (size_t i = 1; i < tiles.size(); ++i) {
            path.emplace_back(tiles[i - 1], engine->GetNeighbourDirection(tiles[i - 1], tiles[i]));
            path.emplace_back(tiles[i], engine->GetNeighbourDirection(tiles[i], tiles[i - 1]));
        }
        return path;
    }

    static TTrackDirection DirectionAt(const TBuildPath& path, size_t i) {
        return ToTrackDirection(path[i].Direction, (i & 1) != 0);
    }

    // Builds (or removes) every item of the path for the player, in path order or backwards.
    void Build(TPlayerID playerID, const TBuildPath& path, bool value = true, bool backwards = false) {
        for (size_t n = 0; n < path.size(); ++n) {
            const size_t i = backwards ? path.size() - 1 - n : n;
            root.SetPlayerTrackBuilt(kSession, playerID, path[i].TileID, DirectionAt(path, i), value);
        }
    }

    // Every player's allowance and credit, in player order.
    std::vector<double> Money() const {
        std::vector<double> money;
        for (TPlayerID id : {1u, 2u, 3u}) {
            money.push_back(engine->GetPlayerBuildingAllowance(id));
            money.push_back(engine->GetPlayerCredit(id));
        }
        return money;
    }

    TEngineRoot root;
    TGameMap* map = nullptr;
    TGameEngine* engine = nullptr;
};

class TRootEngineTest : public ::testing::Test, public TBuildingWorld {};

} // namespace tolvane::testing
