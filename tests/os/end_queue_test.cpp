// The end queue: the order ends come out in, withdrawal, when the taker's
// wake event is set, and completers on many threads racing the taker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "os/os_end_queue.h"
#include "os/os_sync.h"

namespace {

constexpr uint32_t kNodes = 5;

// Nodes taken from the queue, as their indices in `nodes`.
std::vector<int> TakeAll(os::EndQueue& queue, os::EndNode* nodes)
{
    std::vector<int> taken;
    for (os::EndNode* node = queue.Pop(); node != nullptr; node = queue.Pop()) {
        taken.push_back(static_cast<int>(node - nodes));
    }
    return taken;
}

TEST(EndQueueTest, EndsComeOutInTheOrderTheyEndedEachOnce)
{
    struct Case {
        const char* name;
        std::vector<int> finished;   // in this order (a node may end again before it is taken)
        std::vector<int> withdrawn;  // then these go
        std::vector<int> taken;
    };
    const Case cases[] = {
        {"in order", {0, 1, 2}, {}, {0, 1, 2}},
        {"out of order", {3, 0, 4}, {}, {3, 0, 4}},
        {"ended twice before taken", {1, 2, 1}, {}, {1, 2}},
        {"head withdrawn", {0, 1, 2}, {0}, {1, 2}},
        {"middle withdrawn", {0, 1, 2}, {1}, {0, 2}},
        {"tail withdrawn", {0, 1}, {1}, {0}},
        {"a node never queued withdrawn", {0}, {3}, {0}},
        {"all withdrawn", {2, 3}, {3, 2}, {}},
    };
    for (const Case& c : cases) {
        os::EndQueue queue;
        os::EndNode nodes[kNodes];
        int stored = 0;
        for (int n : c.finished) queue.Finish(&nodes[n], [&] { ++stored; });
        EXPECT_EQ(stored, static_cast<int>(c.finished.size())) << c.name << ": every end stores its outcome";
        for (int n : c.withdrawn) queue.Withdraw(&nodes[n]);
        EXPECT_EQ(queue.Count(), c.taken.size()) << c.name;
        EXPECT_EQ(TakeAll(queue, nodes), c.taken) << c.name;
        // Empty and whole again: a node ends and is queued anew.
        queue.Finish(&nodes[4], [] {});
        EXPECT_EQ(TakeAll(queue, nodes), std::vector<int>{4}) << c.name;
    }
}

TEST(EndQueueTest, TheWakeEventIsSetOnlyWhileTheTakerWaitsAndNeverOnceDetached)
{
    os::Event wake;
    ASSERT_TRUE(wake.Create());
    os::EndQueue queue;
    queue.SetWake(wake.Handle());
    os::EndNode nodes[kNodes];

    // Not waiting: queued, no wake.
    queue.Finish(&nodes[0], [] {});
    EXPECT_FALSE(wake.IsSet());
    // Ends queued already: the taker only looks.
    EXPECT_FALSE(queue.Wait());
    EXPECT_EQ(queue.Pop(), &nodes[0]);
    // Waiting on an empty queue: the first end wakes it, the next does not.
    EXPECT_TRUE(queue.Wait());
    queue.Finish(&nodes[1], [] {});
    EXPECT_TRUE(wake.IsSet());
    wake.Reset();
    queue.Finish(&nodes[2], [] {});
    EXPECT_FALSE(wake.IsSet());
    queue.Awake();
    EXPECT_EQ(queue.Count(), 2u);
    while (queue.Pop() != nullptr) {
    }
    // Awake: no wake.
    EXPECT_TRUE(queue.Wait());
    queue.Awake();
    queue.Finish(&nodes[3], [] {});
    EXPECT_FALSE(wake.IsSet());
    (void)queue.Pop();
    // Detached (the taker is about to close its event): never set again.
    EXPECT_TRUE(queue.Wait());
    queue.SetWake(0);
    queue.Finish(&nodes[4], [] {});
    EXPECT_FALSE(wake.IsSet());
}

TEST(EndQueueTest, EveryEndFromManyThreadsIsServedOnceAndWakesAWaitingTaker)
{
    constexpr int kThreads = 4;
    constexpr int kEndsPerThread = 2000;
    os::Event wake;
    ASSERT_TRUE(wake.Create());
    os::EndQueue queue;
    queue.SetWake(wake.Handle());
    std::vector<os::EndNode> nodes(kThreads);
    std::vector<std::atomic<int>> served(kThreads);
    for (auto& s : served) s.store(0);

    // Each completer ends its node again only once the taker has served it,
    // as a transfer is started again only after its end was collected.
    std::vector<std::thread> completers;
    for (int t = 0; t < kThreads; ++t) {
        completers.emplace_back([&, t] {
            for (int n = 0; n < kEndsPerThread; ++n) {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (served[t].load() != n && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
                queue.Finish(&nodes[t], [] {});
            }
        });
    }
    int total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (total < kThreads * kEndsPerThread && std::chrono::steady_clock::now() < deadline) {
        if (queue.Wait()) {
            // Nothing queued when it looked: a completer must wake it.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!wake.IsSet() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            EXPECT_TRUE(wake.IsSet()) << "an end left a waiting taker asleep after " << total;
            if (!wake.IsSet()) break;
        }
        queue.Awake();
        wake.Reset();
        for (uint32_t due = queue.Count(); due > 0; --due) {
            os::EndNode* node = queue.Pop();
            if (node == nullptr) break;
            const auto t = static_cast<size_t>(node - nodes.data());
            served[t].fetch_add(1);
            ++total;
        }
    }
    for (auto& c : completers) c.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(served[t].load(), kEndsPerThread) << "completer " << t;
}

}  // namespace
