#pragma once
// A model root holding the 5 x 5 hex patch as its tile table and as a map, with helpers that file sessions
// on it, for the tests of the root's accessors.

#include "model/TolvaneData.h"

#include "HexPatch.h"

#include "base/Random.h"

#include <cmath>
#include <future>
#include <memory>
#include <string_view>

namespace tolvane::testing {

inline constexpr double kRowHeight = 0.8660254037844386; // sqrt(3) / 2
inline constexpr std::string_view kPatchMap = "Patch";
inline constexpr TMapID kPatchMapID = 3;

// Where the tile (q, r) of the patch lies, so that LinkTiles gives the links of HexNeighbours: rows are
// kRowHeight apart and run downward, each row half a unit further right than the one above.
inline TPointF HexPosition(int q, int r) {
    return {static_cast<float>(q + 0.5 * r), static_cast<float>(-kRowHeight * r)};
}

// The root as a descendant sees it, with the protected parts the tests need. TRoot: TTolvaneData or a
// descendant; TSession: the class of the sessions AddSessionOn files, constructed as (id, random source).
template <class TRoot, class TSession>
class TRootModelOf : public TRoot {
public:
    using TRoot::AddSession;
    using TRoot::ModelLock;

    // Whether another thread could take the model lock now: false while some thread holds it.
    bool IsModelLockFree() const {
        return std::async(std::launch::async,
                          [this] {
                              if (!ModelLock().try_lock()) return false;
                              ModelLock().unlock();
                              return true;
                          })
            .get();
    }

    // Every tile of the patch in the tile table (coordinate "q,r"), linked.
    void AddPatchTiles() {
        for (int r = 0; r <= 4; ++r)
            for (int q = 0; q <= 4; ++q) {
                const TPointF position = HexPosition(q, r);
                auto tile = TTolvaneData::TMapTile::Create(HexTile(q, r));
                tile.PosX = position.X;
                tile.PosY = position.Y;
                tile.Coordinate = std::to_string(q) + "," + std::to_string(r);
                this->AddTile(tile);
            }
        this->LinkTiles();
    }

    // The patch as a map of land named kPatchMap, reached through this root's neighbour function.
    TGameMap& AddPatchMap() {
        this->SetMapExists(kPatchMap, true);
        TGameMap& map = *this->FindMap(kPatchMap);
        FillWithLand(map);
        map.SetNeighbourFunction(this->GetNeighbourFunction());
        map.SetMapID(kPatchMapID);
        return map;
    }

    // Files a session on the map (none for an empty name) that asks this root for neighbours and tile
    // positions; the root owns it.
    TSession& AddSessionOn(TSessionID sessionID, std::string_view mapName) {
        return Adopt(std::make_unique<TSession>(sessionID, &random), mapName);
    }

    template <class S>
    S& Adopt(std::unique_ptr<S> session, std::string_view mapName) {
        S& kept = *session;
        session->SetOnGetNeighbourTiles(this->GetNeighbourFunction());
        session->SetOnGetMapTile(this->GetMapTileFunction());
        if (!mapName.empty()) session->SetMap(this->FindMap(mapName));
        AddSession(std::move(session));
        return kept;
    }

    TScriptedRandom random{std::vector<uint32_t>{0}};
};

using TRootModel = TRootModelOf<TTolvaneData, TGameSession>;

} // namespace tolvane::testing
