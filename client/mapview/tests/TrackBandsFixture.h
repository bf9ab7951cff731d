#pragma once
// A game cache with a 6 x 4 land map, session 1 on it and players whose track the map layers draw.

#include "MapViewFixture.h"
#include "client/net/TolvaneCache.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace tolvane::testing {

inline constexpr const char* kBandMap = "Bands";
inline constexpr TSessionID kBandSession = 1;
// Colours as $BBGGRR.
inline constexpr uint32_t kRed = 0x0000FF;
inline constexpr uint32_t kGreen = 0x00FF00;
inline constexpr uint32_t kBlue = 0xFF0000;

class TTrackBandsFixture : public ::testing::Test {
protected:
    TTrackBandsFixture() {
        AddGridMap(cache, kBandMap, 6, 4);
        ActivateMap(cache, kBandMap);
    }

    // Players in this order, with their first and second colours.
    void AddPlayers(std::initializer_list<std::pair<TPlayerID, std::pair<uint32_t, uint32_t>>> players) {
        for (const auto& [id, colors] : players) {
            cache.DoSetPlayerExists(kBandSession, id, true);
            cache.DoSetPlayerColor1(kBandSession, id, colors.first);
            cache.DoSetPlayerColor2(kBandSession, id, colors.second);
        }
        cache.FlushGameEvents();
    }
    // The player's half-tracks from the tile's centre to each of the sides.
    void Build(TPlayerID playerID, TTileID tileID, std::initializer_list<TMapDirection> sides) {
        for (const TMapDirection side : sides)
            cache.DoSetPlayerTrackBuilt(kBandSession, playerID, tileID, ToOutboundTrackDirection(side), true);
    }
    void BuildJoint(TPlayerID a, TPlayerID b, TTileID tileID, std::initializer_list<TMapDirection> sides) {
        for (const TMapDirection side : sides)
            cache.DoSetJointTrackBuilt(kBandSession, a, b, tileID, ToOutboundTrackDirection(side), true);
    }

    TTolvaneCache cache;
};

} // namespace tolvane::testing
