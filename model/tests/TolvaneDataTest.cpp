/*
 * Tests the model through a descendant that exposes protected calls and records which Do methods
 * ran. Test bodies mostly build a fresh model, create maps before the sessions that use them,
 * change state through the model or directly through a session, and then read it back through the
 * model's lookups. Sessions belong to the model once filed, so the tests work with raw pointers
 * that stay valid until the session is removed or the model is cleared. Two tests run a removal on
 * a second thread, because removing a session waits until its use references have been returned.
 */
#include "model/TolvaneData.h"

#include "HexPatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

using testing::Items;
using namespace std::chrono_literals;

// Height of an equilateral triangle with side 1. A tile at (0.5, kHalfSqrt3) is therefore exactly
// one unit from both (0, 0) and (1, 0), which makes it their neighbour in the next row.
constexpr double kHalfSqrt3 = 0.8660254037844386;

// The model as a descendant sees it: it files its own sessions, and it records the Do twins.
class TestModel : public TTolvaneData {
public:
    using TTolvaneData::AddSession;
    using TTolvaneData::Options;

    // Files a new session, optionally on a map, and returns it (the model owns it).
    TGameSession* NewSession(TSessionID sessionID, std::string_view mapName = {}) {
        auto session = std::make_unique<TGameSession>(sessionID);
        // Taken before the move below, which leaves the unique_ptr empty. The pointer is good
        // until the model removes the session.
        TGameSession* raw = session.get();
        // The map must already exist: FindMap gives nullptr for an unknown name, and the session
        // would then be set to no map.
        if (!mapName.empty()) session->SetMap(FindMap(mapName));
        // A taken id makes AddSession refuse and drop the session, leaving the returned pointer
        // dangling, so callers use an id that is not filed yet.
        EXPECT_TRUE(AddSession(std::move(session)));
        return raw;
    }

    // Records the name as the caller spelled it, then lets the base do the work, so the model
    // behaves as it would without the recording.
    void DoSetMapLoaded(std::string_view mapName, bool value) override {
        loadedCalls.emplace_back(mapName);
        TTolvaneData::DoSetMapLoaded(mapName, value);
    }
    // Records the id before the base decides whether there is anything to do, so calls for unknown
    // sessions show up as well.
    void DoSetSessionExists(TSessionID sessionID, bool value) override {
        existsCalls.push_back(sessionID);
        TTolvaneData::DoSetSessionExists(sessionID, value);
    }

    std::vector<std::string> loadedCalls;
    std::vector<TSessionID> existsCalls;
};

// A session that reports its destruction.
class TrackedSession : public TGameSession {
public:
    // The flag is kept by reference and must outlive the session.
    TrackedSession(TSessionID sessionID, std::atomic<bool>& destroyed)
        : TGameSession(sessionID), destroyed_(destroyed) {}
    ~TrackedSession() override { destroyed_ = true; }

private:
    // Atomic because the session is destroyed on the removing thread while the test thread reads
    // the flag.
    std::atomic<bool>& destroyed_;
};

// Stores the position alone; the links between tiles appear when LinkTiles is called after the
// last tile has been added.
void AddTile(TTolvaneData& model, TTileID tileID, double x, double y) {
    TTolvaneData::TMapTile tile = TTolvaneData::TMapTile::Create(tileID);
    tile.PosX = x;
    tile.PosY = y;
    model.AddTile(tile);
}

// ---- Maps

TEST(TolvaneDataMapsTest, NamesAreFoundWithoutCase) {
    TestModel model;
    model.SetMapExists("Europe", true);
    model.SetMapExists("EUROPE", true); // the same key: still one map
    // Stops here on null, since the next comparison would also hold for two null pointers.
    ASSERT_NE(model.FindMap("europe"), nullptr);
    EXPECT_EQ(model.FindMap("eUrOpE"), model.FindMap("Europe"));
    EXPECT_TRUE(model.HasMap("EUROPE"));
    // The spelling from the first SetMapExists is kept; the second call with "EUROPE" does not
    // change it.
    EXPECT_EQ(model.GetMapName("europe"), "Europe");
    EXPECT_EQ(Items(model.GetMapNames()), std::vector<std::string>{"Europe"});
    EXPECT_FALSE(model.HasMap("Europa"));
}

TEST(TolvaneDataMapsTest, RenamedMapKeepsItsKey) {
    TestModel model;
    model.SetMapExists("Alpha", true);
    // Changes the displayed name but not the key, so lookups still go by "alpha" and "beta" finds
    // nothing.
    model.SetMapName("alpha", "Beta");
    EXPECT_TRUE(model.HasMap("alpha"));
    EXPECT_FALSE(model.HasMap("beta"));
    EXPECT_EQ(model.GetMapName("ALPHA"), "Beta");
    EXPECT_EQ(Items(model.GetMapNames()), std::vector<std::string>{"Beta"});
}

TEST(TolvaneDataMapsTest, MapNamesSortedAndUniqueWithoutCase) {
    TestModel model;
    for (const char* name : {"gamma", "beta", "Alpha", "delta"})
        model.SetMapExists(name, true);
    model.SetMapName("gamma", "ALPHA"); // the same name as the map under "alpha"
    model.SetMapName("delta", "");      // a map without a name is listed by its key
    // Four maps give three names: "Alpha" and "ALPHA" count as one, in the spelling of the map
    // under "alpha", and the nameless map contributes "delta". The order ignores case, otherwise
    // "Alpha" would owe its place to its capital letter.
    EXPECT_EQ(Items(model.GetMapNames()), (std::vector<std::string>{"Alpha", "beta", "delta"}));
}

TEST(TolvaneDataMapsTest, MapInUseIsNotRemoved) {
    TestModel model;
    model.SetMapExists("Alpha", true);
    model.NewSession(1, "alpha");
    // Refused without an error while session 1 is on the map; once that session is gone, the same
    // call succeeds.
    model.SetMapExists("ALPHA", false);
    EXPECT_TRUE(model.HasMap("alpha"));
    model.SetSessionExists(1, false);
    model.SetMapExists("Alpha", false);
    EXPECT_FALSE(model.HasMap("alpha"));
    model.SetMapExists("Alpha", false); // absent: nothing
}

// The session's map name no longer matches a renamed map's key; the map must stay all the same, for
// the session holds it and would otherwise release a freed map.
TEST(TolvaneDataMapsTest, RenamedMapInUseIsNotRemoved) {
    TestModel model;
    model.SetMapExists("Alpha", true);
    TGameSession* session = model.NewSession(1, "alpha");
    model.SetMapName("alpha", "Beta");
    model.SetMapExists("alpha", false);
    ASSERT_TRUE(model.HasMap("alpha"));
    // Read through the session's own map pointer, so it shows the new name and proves that the map
    // is still alive.
    EXPECT_EQ(session->GetMapName(), "Beta");
}

TEST(TolvaneDataMapsTest, MapsByID) {
    TestModel model;
    for (const char* name : {"a", "b", "c"})
        model.SetMapExists(name, true);
    model.SetMapID("a", 7);
    model.SetMapID("c", 3);
    // Map "b" was given no id and still has 0, so looking up 0 finds it.
    EXPECT_EQ(model.FindMapByID(0), model.FindMap("b"));
    EXPECT_EQ(model.FindMapByID(3), model.FindMap("c"));
    EXPECT_EQ(model.FindMapByID(9), nullptr);
    EXPECT_TRUE(model.HasMapByID(7));
    EXPECT_FALSE(model.HasMapByID(9));
    // The ids ascend, and the 0 of map "b" is left out because it means that no id was set.
    EXPECT_EQ(Items(model.GetMapIDs()), (std::vector<TMapID>{3, 7}));
    EXPECT_EQ(model.GetMapNameByID(7), "a");
    EXPECT_EQ(model.GetMapID("c"), 3U);

    model.SetMapNameByID(7, "Aa");
    model.SetMapFlagByID(7, "de");
    model.SetMapOrientationByID(7, 90);
    EXPECT_EQ(model.GetMapName("a"), "Aa");
    EXPECT_EQ(model.GetMapFlag("a"), "de");
    EXPECT_EQ(model.GetMapFlagByID(7), "de");
    EXPECT_EQ(model.GetMapOrientation("a"), 90);
    EXPECT_EQ(model.GetMapOrientationByID(7), 90);
}

TEST(TolvaneDataMapsTest, MapAccessorsDelegate) {
    TestModel model;
    model.SetMapExists("Alpha", true);
    model.SetMapFlag("alpha", "se");
    // Orientations wrap at a full turn: 370 - 360 = 10.
    model.SetMapOrientation("alpha", 370);
    EXPECT_EQ(model.GetMapFlag("ALPHA"), "se");
    EXPECT_EQ(model.GetMapOrientation("alpha"), 10);
    model.FindMap("alpha")->SetHasTile(5, true);
    model.FindMap("alpha")->SetHasTile(6, true);
    EXPECT_EQ(model.GetMapTileCount("alpha"), 2);
    EXPECT_EQ(Items(model.GetMapTileIDs("alpha")), (std::vector<TTileID>{5, 6}));
    model.SetMapID("alpha", 4);
    EXPECT_EQ(Items(model.GetMapTileIDsByID(4)), (std::vector<TTileID>{5, 6}));

    model.SetMapLoaded("alpha", true);
    EXPECT_TRUE(model.IsMapLoaded("alpha"));
    // One entry proves that SetMapLoaded goes through its Do twin once, with the caller's "alpha"
    // and not the map's name "Alpha".
    EXPECT_EQ(model.loadedCalls, std::vector<std::string>{"alpha"});
}

TEST(TolvaneDataMapsTest, MissingMapsGiveEmptyValues) {
    TestModel model;
    EXPECT_EQ(model.FindMap("none"), nullptr);
    // 0 is also the id of a map that was given none, so a caller who must tell the two apart asks
    // HasMap.
    EXPECT_EQ(model.GetMapID("none"), 0U);
    EXPECT_EQ(model.GetMapName("none"), "");
    EXPECT_EQ(model.GetMapNameByID(5), "");
    EXPECT_EQ(model.GetMapFlag("none"), "");
    EXPECT_EQ(model.GetMapFlagByID(5), "");
    EXPECT_EQ(model.GetMapOrientation("none"), 0);
    EXPECT_EQ(model.GetMapOrientationByID(5), 0);
    EXPECT_EQ(model.GetMapTileCount("none"), 0);
    EXPECT_FALSE(model.IsMapLoaded("none"));
    EXPECT_TRUE(Items(model.GetMapTileIDs("none")).empty());
    EXPECT_TRUE(Items(model.GetMapTileIDsByID(5)).empty());
    EXPECT_TRUE(Items(model.GetMapNames()).empty());
    EXPECT_TRUE(Items(model.GetMapIDs()).empty());
    // Changes do nothing.
    model.SetMapID("none", 1);
    // Setters do not create the map they name; both the key "none" and the new name "x" must stay
    // unknown.
    model.SetMapName("none", "x");
    model.SetMapNameByID(5, "x");
    model.SetMapLoaded("none", true);
    EXPECT_FALSE(model.HasMap("none") || model.HasMap("x") || model.HasMapByID(1));
}

// A map made by the model asks the model's tile table for its neighbours.
TEST(TolvaneDataMapsTest, NewMapAsksTheTileTable) {
    TestModel model;
    AddTile(model, 1, 0.0, 0.0);
    AddTile(model, 2, 1.0, 0.0);
    // Needed before any neighbour is asked for: it turns the positions one unit apart into the
    // links 1 to 2 (right) and 2 to 1 (left).
    model.LinkTiles();
    model.SetMapExists("Alpha", true);
    TGameMap* map = model.FindMap("alpha");
    map->SetHasTile(1, true);
    map->SetHasTile(2, true);
    EXPECT_EQ(map->GetNeighbour(1, mdRight), 2U);
    EXPECT_EQ(map->GetDirectionTo(2, 1), mdLeft);
}

// ---- Sessions

TEST(TolvaneDataSessionsTest, SessionTable) {
    TestModel model;
    // Filed in descending order so that the ascending list below cannot come from the order of
    // insertion.
    model.NewSession(9);
    model.NewSession(4);
    EXPECT_FALSE(model.AddSession(std::make_unique<TGameSession>(4))); // the filed one stays
    EXPECT_EQ(Items(model.GetSessionIDs()), (std::vector<TSessionID>{4, 9}));
    EXPECT_EQ(model.GetSessionCount(), 2);
    EXPECT_TRUE(model.HasSession(4));
    EXPECT_FALSE(model.HasSession(5));

    model.SetSessionExists(5, true); // the base creates nothing
    EXPECT_FALSE(model.HasSession(5));
    model.SetSessionExists(5, false); // unknown: nothing
    model.SetSessionExists(9, false);
    EXPECT_EQ(Items(model.GetSessionIDs()), std::vector<TSessionID>{4});
    // The Do twin is reached even when there is nothing to create or remove, hence 5 twice before
    // the 9.
    EXPECT_EQ(model.existsCalls, (std::vector<TSessionID>{5, 5, 9}));
}

TEST(TolvaneDataSessionsTest, FindSessionHoldsAUseReference) {
    TestModel model;
    TGameSession* session = model.NewSession(3);
    EXPECT_FALSE(model.FindSession(8));
    {
        TSessionUseReference found = model.FindSession(3);
        ASSERT_TRUE(found);
        EXPECT_EQ(found.Get(), session);
        EXPECT_EQ(session->GetUseCount(), 1);
    }
    // Leaving the block returned the reference; the raw pointer is still usable because the model
    // owns the session.
    EXPECT_EQ(session->GetUseCount(), 0);
}

TEST(TolvaneDataSessionsTest, PlayersAndClientsAcrossSessions) {
    TestModel model;
    TGameSession* first = model.NewSession(1);
    TGameSession* second = model.NewSession(2);
    first->AddPlayer(10);
    first->AddPlayer(11);
    second->AddPlayer(20);
    first->SetPlayerConnectedClient(11, 6);
    second->SetPlayerConnectedClient(20, 5);

    EXPECT_TRUE(model.HasPlayer(20));
    EXPECT_FALSE(model.HasPlayer(99));
    EXPECT_EQ(model.FindPlayerSession(11), 1U);
    EXPECT_EQ(model.FindPlayerSession(20), 2U);
    // 0 stands for "no session" in these lookups.
    EXPECT_EQ(model.FindPlayerSession(99), 0U);
    EXPECT_EQ(model.FindClientSession(5), 2U);
    EXPECT_EQ(model.FindClientSession(6), 1U);
    EXPECT_EQ(model.FindClientSession(7), 0U);
    EXPECT_EQ(model.FindClientSession(0), 0U); // client 0 holds nothing
    // Client 5 now holds a player in both sessions, and the lower session id must win although
    // session 2 had the client first.
    first->SetPlayerConnectedClient(10, 5);
    EXPECT_EQ(model.FindClientSession(5), 1U); // ascending session id
    // The lookups answer with ids and must leave no use reference behind, which would block a
    // later removal.
    EXPECT_EQ(first->GetUseCount() + second->GetUseCount(), 0);
}

// The lookups by player and by client answer what a visit of every session would, after each way a
// session's players or their holders change, also for a session filed with players already seated (as a
// load does), for an id seated in two sessions, and for a session that left while still in use.
TEST(TolvaneDataSessionsTest, PlayerAndClientLookupsFollowEveryChange) {
    TestModel model;
    const std::vector<TPlayerID> players{10, 11, 20, 30, 31};
    const std::vector<TClientID> clients{0, 5, 6, 7};
    // The slow reference answer: walks the sessions by ascending id and returns the first match,
    // or 0. The model's lookups are compared with it after each step.
    auto visit = [&model](auto found) -> TSessionID {
        for (TSessionID sessionID : model.GetSessionIDs()) {
            TSessionUseReference session = model.FindSession(sessionID);
            if (session && found(*session)) return sessionID;
        }
        return 0;
    };
    TGameSession* first = model.NewSession(1);
    TGameSession* second = model.NewSession(2);
    std::unique_ptr<TSessionUseReference> kept;
    // The steps build on one another, so their order matters. For example, "hold two in one
    // session" gives client 6 the players 10 and 11; after "hand one on" moves 10 to client 5,
    // client 6 must still be found through 11.
    const std::vector<std::pair<std::string, std::function<void()>>> steps{
        {"seat",
         [&] {
             first->AddPlayer(10);
             first->AddPlayer(11);
             second->AddPlayer(20);
         }},
        {"hold",
         [&] {
             first->SetPlayerConnectedClient(11, 6);
             second->SetPlayerConnectedClient(20, 5);
         }},
        {"hold two in one session", [&] { first->SetPlayerConnectedClient(10, 6); }},
        {"hand one on", [&] { first->SetPlayerConnectedClient(10, 5); }},
        {"seat again", [&] { EXPECT_FALSE(first->AddPlayer(10)); }},
        {"let go through the model", [&] { model.SetPlayerConnectedClient(2, 20, 0); }},
        {"session lets a client go", [&] { first->DisconnectClient(6, false); }},
        {"model lets a client go",
         [&] {
             // Client 7 is seated in session 2 first, so that letting client 5 go must clear
             // player 10 and leave 7 alone.
             second->SetPlayerConnectedClient(20, 7);
             model.DisconnectClient(5);
         }},
        {"remove a held player",
         [&] {
             // Client 7 now holds players in sessions 1 and 2. Removing player 11 must move the
             // answer for client 7 back to session 2.
             first->SetPlayerConnectedClient(11, 7);
             first->RemovePlayer(11);
         }},
        {"remove through the model", [&] { model.SetPlayerExists(1, 10, false); }},
        {"file a session with players",
         [&] {
             auto loaded = std::make_unique<TGameSession>(3);
             loaded->AddPlayer(30);
             // Player 20 is still found in session 2, the lower id, until that session's players
             // are cleared; from then on the answer must be 3.
             loaded->AddPlayer(20); // the same id as in session 2
             loaded->SetPlayerConnectedClient(30, 6);
             EXPECT_TRUE(model.AddSession(std::move(loaded)));
         }},
        {"a session with a taken id is dropped",
         [&] {
             auto again = std::make_unique<TGameSession>(3);
             // Player 31 sits nowhere else yet, so a lookup that finds it has kept an entry of the
             // dropped session.
             again->AddPlayer(31);
             EXPECT_FALSE(model.AddSession(std::move(again)));
         }},
        {"clear a session's players", [&] { second->ClearPlayers(); }},
        {"remove a session in use",
         [&] {
             kept = std::make_unique<TSessionUseReference>(model.FindSession(3));
             // Runs on another thread because the call does not return while `kept` holds the
             // session.
             auto removal = std::async(std::launch::async, [&model] { model.SetSessionExists(3, false); });
             // Bounds the wait, so a session that is not unlinked fails the assertion below.
             const auto deadline = std::chrono::steady_clock::now() + 30s;
             while (model.HasSession(3) && std::chrono::steady_clock::now() < deadline)
                 std::this_thread::yield();
             ASSERT_FALSE(model.HasSession(3)) << "the session was not unlinked";
             // Its last user still changes it; nobody can find it any more.
             (*kept)->AddPlayer(31);
             (*kept)->SetPlayerConnectedClient(31, 7);
             // Gives the reference back, which lets the removal finish.
             kept.reset();
             ASSERT_EQ(removal.wait_for(30s), std::future_status::ready);
         }},
        {"a new session under the old id", [&] { model.NewSession(3)->AddPlayer(31); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        // A failed ASSERT inside a step leaves just that step; the lookups below are still
        // compared.
        step();
        for (TPlayerID player : players) {
            const TSessionID seated = visit([player](TGameSession& s) { return s.HasPlayer(player); });
            EXPECT_EQ(model.FindPlayerSession(player), seated) << "player " << player;
            EXPECT_EQ(model.HasPlayer(player), seated != 0) << "player " << player;
        }
        for (TClientID client : clients)
            EXPECT_EQ(model.FindClientSession(client),
                      visit([client](TGameSession& s) { return s.IsClientConnected(client); }))
                << "client " << client;
    }
    // Session 3 still seats player 31 here, so the lookup must be emptied along with the sessions.
    model.Clear();
    EXPECT_EQ(model.FindPlayerSession(31), 0U);
}

TEST(TolvaneDataSessionsTest, DisconnectClientReleasesPlayersAndOptions) {
    TestModel model;
    TGameSession* first = model.NewSession(1);
    TGameSession* second = model.NewSession(2);
    first->AddPlayer(10);
    first->AddPlayer(11);
    second->AddPlayer(20);
    first->SetPlayerConnectedClient(10, 5);
    first->SetPlayerConnectedClient(11, 6);
    second->SetPlayerConnectedClient(20, 5);
    model.Options().SetClientString(5, "Language", "en");
    model.Options().SetClientInteger(5, "Zoom", 2);
    model.Options().SetClientString(6, "Language", "de");

    // Client 0 means that nobody holds the player: the call reports success and changes nothing.
    EXPECT_TRUE(model.DisconnectClient(0));
    EXPECT_EQ(first->GetPlayerConnectedClient(10), 5U);

    // Reaches both sessions, freeing players 10 and 20, and drops the client's options; client 6
    // keeps its player and its language.
    EXPECT_TRUE(model.DisconnectClient(5));
    EXPECT_EQ(first->GetPlayerConnectedClient(10), 0U);
    EXPECT_EQ(second->GetPlayerConnectedClient(20), 0U);
    EXPECT_EQ(first->GetPlayerConnectedClient(11), 6U);
    EXPECT_TRUE(Items(model.Options().GetClientNames(5)).empty());
    EXPECT_EQ(model.Options().GetClientString(6, "language"), "de");
}

TEST(TolvaneDataSessionsTest, ClearFreesSessionsMapsAndTilesButKeepsOptions) {
    TestModel model;
    model.SetMapExists("Alpha", true);
    // Puts the map in use, which would stop SetMapExists from removing it but must not stop Clear.
    model.NewSession(1, "Alpha");
    AddTile(model, 1, 0.0, 0.0);
    model.Options().SetClientString(5, "Language", "en");
    model.Clear();
    EXPECT_EQ(model.GetSessionCount(), 0);
    EXPECT_FALSE(model.HasMap("alpha"));
    EXPECT_EQ(model.GetTileCount(), 0);
    EXPECT_EQ(model.Options().GetClientString(5, "language"), "en");
}

// While a session is being removed, a thread that holds it still reaches the tile table (through the
// session's neighbour handler) and the model lock; the removal ends once the reference is back.
TEST(TolvaneDataSessionsTest, HolderReachesTheTileTableWhileTheSessionIsRemoved) {
    TestModel model;
    AddTile(model, 1, 0.0, 0.0);
    AddTile(model, 2, 1.0, 0.0);
    AddTile(model, 3, 0.5, kHalfSqrt3);
    model.LinkTiles();
    std::atomic<bool> destroyed{false};
    auto tracked = std::make_unique<TrackedSession>(5, destroyed);
    // Set before filing, while the test still owns the session. Through this handler its neighbour
    // queries read the model's tile table.
    tracked->SetOnGetNeighbourTiles(model.GetNeighbourFunction());
    ASSERT_TRUE(model.AddSession(std::move(tracked)));

    TSessionUseReference held = model.FindSession(5);
    ASSERT_TRUE(held);
    std::future<void> removal = std::async(std::launch::async, [&] { model.SetSessionExists(5, false); });

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The session disappears from the table before the removal has finished, so this loop can end
    // while the reference is still held.
    while (model.HasSession(5) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_FALSE(model.HasSession(5)) << "the session was not unlinked";

    // The remover waits for this reference; the holder is not blocked meanwhile.
    EXPECT_EQ(held->GetNeighbourTile(1, mdRight), 2U);
    EXPECT_TRUE(held->AreTilesAdjacent(3, 1));
    // Would block if the remover kept the model lock while waiting for the reference.
    model.Lock();
    EXPECT_EQ(model.GetSessionCount(), 0);
    model.Unlock();
    EXPECT_FALSE(model.FindSession(5));
    // A zero wait merely polls: timeout means the removal is still running.
    EXPECT_EQ(removal.wait_for(0s), std::future_status::timeout);
    EXPECT_FALSE(destroyed);

    held.Release();
    ASSERT_EQ(removal.wait_for(30s), std::future_status::ready);
    // Checked after the removal has returned, so the session must have been destroyed by then and
    // not at some later time.
    EXPECT_TRUE(destroyed);
}

// ---- JSON form

TEST(TolvaneDataJsonTest, EmptyModel) {
    TestModel model;
    EXPECT_EQ(model.GetJSON(), R"({"Maps":[],"Tiles":null,"Sessions":[],"Options":null})");
}

TEST(TolvaneDataJsonTest, MapsAreEmptyObjectsAndSessionsTheirOwnForm) {
    TestModel model;
    model.SetMapExists("Beta", true);
    model.SetMapExists("Alpha", true);
    TGameSession* session = model.NewSession(3);
    session->SetName("Friday");
    // The stored tile must not show in the JSON: "Tiles" stays null, as for an empty model.
    AddTile(model, 1, 0.0, 0.0);
    EXPECT_EQ(model.GetJSON(),
              R"({"Maps":[{},{}],"Tiles":null,"Sessions":[)" + session->ToJSON() + R"(],"Options":null})");
}

} // namespace
} // namespace tolvane
