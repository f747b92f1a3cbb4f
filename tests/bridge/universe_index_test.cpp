// The index from universe to route: the routes added are found, every other
// universe finds none, and what cannot be added changes nothing.
#include <gtest/gtest.h>

#include <vector>

#include "route/universe_index.h"

using bridge::route::UniverseIndex;

namespace {

TEST(UniverseIndex, FindsTheRoutesAdded)
{
    struct Case {
        const char* name;
        size_t universes;
        std::vector<std::pair<uint16_t, size_t>> routes;  // universe, route
    };
    // A table of n universes holds 0 to n - 1, so 63999 and 0x7FFF (32767) are the last entries of
    // their tables.
    const Case cases[] = {
        {"no routes", 64000, {}},
        {"one sACN universe", 64000, {{1, 0}}},
        {"sACN ends", 64000, {{1, 3}, {63999, 4}}},
        {"Art-Net ends", 32768, {{0, 0}, {0x7FFF, 1}}},
        {"routes out of order", 32768, {{0x100, 2}, {0x11, 0}, {0x12, 1}}},
        {"highest route number", 64000, {{20, UniverseIndex::kMaxRoutes - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniverseIndex index(c.universes);
        for (const auto& r : c.routes) EXPECT_TRUE(index.Add(r.first, r.second));
        EXPECT_EQ(c.routes.size(), index.Routes());
        size_t found = 0;
        // Asks for all 65536 universes, those past the table's end included. The counter is 32
        // bits wide because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop.
        for (uint32_t u = 0; u <= 0xFFFF; ++u) {
            const uint16_t route = index.Find(static_cast<uint16_t>(u));
            if (route == UniverseIndex::kNone) continue;
            ++found;
            bool added = false;
            for (const auto& r : c.routes) added = added || (r.first == u && r.second == route);
            EXPECT_TRUE(added) << "universe " << u;
        }
        // The check in the loop catches a wrong route, this count a missing one; together they
        // show the index holds exactly the routes added.
        EXPECT_EQ(c.routes.size(), found);
    }
}

TEST(UniverseIndex, RefusesWhatItCannotHold)
{
    struct Case {
        const char* name;
        uint16_t universe;
        size_t route;
    };
    // Narrowed to 16 bits, 0x10000 would become the valid route 0, so the range has to be checked
    // on the full number.
    const Case cases[] = {
        {"universe taken", 7, 1},
        {"universe beyond the table", 32768, 1},
        {"highest universe beyond the table", 0xFFFF, 1},
        {"route number kNone", 8, UniverseIndex::kMaxRoutes},
        {"route number beyond 16 bits", 8, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UniverseIndex index(32768);
        ASSERT_TRUE(index.Add(7, 0));
        EXPECT_FALSE(index.Add(c.universe, c.route));
        EXPECT_EQ(1u, index.Routes());
        EXPECT_EQ(0u, index.Find(7));
        EXPECT_EQ(UniverseIndex::kNone, index.Find(8));
        // Universe 7 rightly keeps its first route, so the case that offers it again looks at 8
        // instead.
        EXPECT_EQ(UniverseIndex::kNone, index.Find(c.universe == 7 ? 8 : c.universe));
    }
}

// Asked for 100000 entries, the index must still take and find the highest 16-bit universe.
TEST(UniverseIndex, TableAtMostAllSixteenBitUniverses)
{
    UniverseIndex index(100000);
    EXPECT_TRUE(index.Add(0xFFFF, 5));
    EXPECT_EQ(5u, index.Find(0xFFFF));
}

}  // namespace
