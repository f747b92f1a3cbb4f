// The pointer set behind the live device handles: membership after inserts
// and removals in every order, null refused, growth keeping every member, and
// removals inside probe runs leaving the rest reachable (checked against a
// plain model over many random steps).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "framework/lpointerset.h"

namespace {

// Distinct addresses to put in the set; never dereferenced.
const void* Member(size_t i)
{
    static char pool[4096];
    return &pool[i % sizeof pool];
}

TEST(LPointerSetTest, MembershipFollowsInsertsAndRemovals)
{
    enum Op { kInsert, kRemove };
    struct Step {
        Op op;
        size_t member;
        bool result;  // what the call returns
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<size_t> members;  // in the set at the end
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one insert", {{kInsert, 1, true}}, {1}},
        {"insert twice keeps one", {{kInsert, 1, true}, {kInsert, 1, true}}, {1}},
        {"remove from empty", {{kRemove, 1, false}}, {}},
        {"insert then remove", {{kInsert, 1, true}, {kRemove, 1, true}}, {}},
        {"remove twice", {{kInsert, 1, true}, {kRemove, 1, true}, {kRemove, 1, false}}, {}},
        {"remove another", {{kInsert, 1, true}, {kRemove, 2, false}}, {1}},
        {"three, middle removed",
         {{kInsert, 1, true}, {kInsert, 2, true}, {kInsert, 3, true}, {kRemove, 2, true}},
         {1, 3}},
        {"removed and inserted again", {{kInsert, 4, true}, {kRemove, 4, true}, {kInsert, 4, true}}, {4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LPointerSet set;
        for (const Step& s : c.steps) {
            EXPECT_EQ(s.op == kInsert ? set.Insert(Member(s.member)) : set.Remove(Member(s.member)), s.result);
        }
        EXPECT_EQ(set.Count(), c.members.size());
        for (size_t i = 0; i < 8; ++i) {
            bool expected = false;
            for (size_t m : c.members) expected = expected || m == i;
            EXPECT_EQ(set.Contains(Member(i)), expected) << "member " << i;
        }
    }
}

TEST(LPointerSetTest, NullIsNeverAMember)
{
    LPointerSet set;
    EXPECT_FALSE(set.Insert(nullptr));
    EXPECT_FALSE(set.Contains(nullptr));
    EXPECT_FALSE(set.Remove(nullptr));
    ASSERT_TRUE(set.Insert(Member(0)));
    EXPECT_FALSE(set.Contains(nullptr));
    EXPECT_EQ(set.Count(), 1u);
}

TEST(LPointerSetTest, GrowingKeepsEveryMember)
{
    // Past several doublings of the table.
    LPointerSet set;
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(set.Insert(Member(i)));
        ASSERT_EQ(set.Count(), i + 1);
    }
    for (size_t i = 0; i < 1000; ++i) EXPECT_TRUE(set.Contains(Member(i))) << i;
    EXPECT_FALSE(set.Contains(Member(1000)));
    for (size_t i = 0; i < 1000; i += 2) EXPECT_TRUE(set.Remove(Member(i))) << i;
    for (size_t i = 0; i < 1000; ++i) EXPECT_EQ(set.Contains(Member(i)), i % 2 == 1) << i;
}

TEST(LPointerSetTest, AgreesWithAPlainSetOverRandomSteps)
{
    // A small pool in a small table: long probe runs and removals inside them.
    for (const size_t pool : {8u, 40u, 300u}) {
        SCOPED_TRACE("pool of " + std::to_string(pool));
        std::mt19937 random(static_cast<uint32_t>(pool));
        LPointerSet set;
        std::set<const void*> model;
        for (int step = 0; step < 20000; ++step) {
            const void* p = Member(random() % pool);
            if (random() % 2 == 0) {
                ASSERT_TRUE(set.Insert(p));
                model.insert(p);
            } else {
                ASSERT_EQ(set.Remove(p), model.erase(p) == 1) << "step " << step;
            }
            ASSERT_EQ(set.Count(), model.size()) << "step " << step;
            if (step % 97 == 0) {
                for (size_t i = 0; i < pool; ++i) {
                    ASSERT_EQ(set.Contains(Member(i)), model.count(Member(i)) == 1) << "step " << step << ", " << i;
                }
            }
        }
    }
}

}  // namespace
