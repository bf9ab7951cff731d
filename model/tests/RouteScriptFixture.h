#pragma once
// A model root on the 5 x 5 hex patch whose sessions answer the route searches from a script, for the
// tests of what the root's session accessors pass to a session and make of its answers.

#include "model/TolvaneData.h"

#include "HexPatch.h"

#include "base/Random.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace tolvane::testing {

// True when the calling thread holds the mutex (nothing else in these tests takes it): another thread
// tries it and fails.
template <class TMutex>
bool IsLockedByThisThread(TMutex& mutex) {
    return std::async(std::launch::async,
                      [&mutex] {
                          if (!mutex.try_lock()) return true;
                          mutex.unlock();
                          return false;
                      })
        .get();
}

// One route search as the session received it; the fields that the search does not take stay empty.
struct TRouteCall {
    std::string Search;
    TPlayer Owner;
    TTerminal From;
    TTerminal To;
    TTileID FromTile = 0;
    TTileID ToTile = 0; // for the reachable-tiles search: its third argument
    int32_t Index = -1;

    friend bool operator==(const TRouteCall&, const TRouteCall&) = default;
};

inline void PrintTo(const TRouteCall& call, std::ostream* out) {
    *out << call.Search << "(owner " << call.Owner.ToJson() << " mask " << ToString(call.Owner.Mask)
         << ", from " << call.From.ToJson() << ", to " << call.To.ToJson() << ", tiles " << call.FromTile
         << " -> " << call.ToTile << ", index " << call.Index << ")";
}

// Answers every route search from the script and records what it was asked.
class TScriptedSession : public TGameSession {
public:
    using TGameSession::TGameSession;

    TIterator<TTrackSegment> FindTerminalRoute(const TTerminal& from, const TTerminal& to) override {
        Calls.push_back({"FindTerminalRoute", {}, from, to});
        return Answer();
    }
    TTrackSegment GetTerminalRouteFirstSegment(const TTerminal& from, const TTerminal& to,
                                               int32_t index) override {
        Calls.push_back({"GetTerminalRouteFirstSegment", {}, from, to, 0, 0, index});
        return Step;
    }
    TIterator<TTrackSegment> FindOwnerRoute(const TPlayer& owner, TTileID fromTile, TTileID toTile) override {
        Calls.push_back({"FindOwnerRoute", owner, {}, {}, fromTile, toTile});
        return Answer();
    }
    TTrackSegment GetOwnerRouteFirstSegment(const TPlayer& owner, TTileID fromTile, TTileID toTile,
                                            int32_t index) override {
        Calls.push_back({"GetOwnerRouteFirstSegment", owner, {}, {}, fromTile, toTile, index});
        return Step;
    }
    TIterator<TTrackSegment> FindPlayerRoute(const TPlayer& player, const TTerminal& from,
                                             const TTerminal& to) override {
        Calls.push_back({"FindPlayerRoute", player, from, to});
        return Answer();
    }
    TTrackSegment GetPlayerRouteFirstSegment(const TPlayer& player, TTileID fromTile, TTileID toTile,
                                             int32_t index) override {
        Calls.push_back({"GetPlayerRouteFirstSegment", player, {}, {}, fromTile, toTile, index});
        return Step;
    }
    double GetPlayerRouteCost(const TPlayer& player, const TTerminal& from, const TTerminal& to) override {
        Calls.push_back({"GetPlayerRouteCost", player, from, to});
        return Cost;
    }
    TIterator<TTileID> GetOwnerRouteTilesUnbounded(const TPlayer& owner, TTileID tileID,
                                                   uint32_t steps) override {
        Calls.push_back({"GetOwnerRouteTilesUnbounded", owner, {}, {}, tileID, steps});
        return TIterator<TTileID>(Reachable);
    }

    // The script: a route search answers Route (an iterator without a list when NoList), a search for
    // one step answers Step, the cost search Cost, the reachable-tiles search Reachable.
    std::vector<TTrackSegment> Route;
    bool NoList = false;
    TTrackSegment Step;
    double Cost = 0.0;
    std::vector<TTileID> Reachable;
    std::vector<TRouteCall> Calls;

private:
    TIterator<TTrackSegment> Answer() const {
        return NoList ? TIterator<TTrackSegment>() : TIterator<TTrackSegment>(Route);
    }
};

// The patch as one map "Patch" (id 7) whose tiles stand in the root's tile table with their links; the
// sessions are filed on it with a scripted random source and a hand-moved clock.
class TScriptedRoot : public TTolvaneData {
public:
    static constexpr std::string_view MapName = "Patch";
    static constexpr TMapID MapID = 7;

    using TTolvaneData::AddMap;
    using TTolvaneData::ModelLock;

    TScriptedRoot() {
        SetMapExists(MapName, true);
        TGameMap& map = *FindMap(MapName);
        map.SetMapID(MapID);
        FillWithLand(map);
        for (int r = 0; r <= 4; ++r)
            for (int q = 0; q <= 4; ++q) {
                TMapTile tile = TMapTile::Create(HexTile(q, r));
                tile.Neighbours = HexNeighbours(tile.TileID);
                AddTile(tile);
            }
    }
    // The sessions go before the random source and the clock they use.
    ~TScriptedRoot() override { Clear(); }

    TGameMap& Map() { return *FindMap(MapName); }

    // Files a new session of the class on the map (or on none) and returns it; the root owns it.
    template <class S = TScriptedSession>
    S& NewSession(TSessionID sessionID, bool onMap = true) {
        auto session = std::make_unique<S>(sessionID, &random, [this] { return now; });
        session->SetOnGetNeighbourTiles(GetNeighbourFunction());
        if (onMap) session->SetMap(FindMap(MapName));
        S& result = *session;
        EXPECT_TRUE(AddSession(std::move(session)));
        return result;
    }

    TScriptedRandom random{{0}};
    TDateTime now = 45000.5; // UTC
};

} // namespace tolvane::testing
