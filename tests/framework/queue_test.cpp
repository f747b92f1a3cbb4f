// Intrusive queues and the request helpers built on them: order, tail upkeep
// through every kind of removal, links that belong to another queue, and
// completions that queue requests again while the queue is being worked off.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/lqueue.h"
#include "framework/lrequest.h"

namespace {

// The id lets a queue's order be compared as plain ints, while the queue itself works only with
// the LLink base.
struct Item : LLink {
    int id = 0;
};

// Walks from front to back and reads each link as an Item, so it may only be given queues whose
// links are all Items. Queues of FakeTransfer need RemainingIds instead.
std::vector<int> Contents(const LQueue& queue)
{
    std::vector<int> ids;
    ForEachQueued<Item>(queue, [&](Item* item) { ids.push_back(item->id); });
    return ids;
}

// ---------------------------------------------------------------------------
// Scripted operations over two queues and a pool of items. After the script,
// every item must be queued exactly when it is listed in one of the queues,
// and appending a fresh item must land at the end of each queue: that shows
// the tail was kept right through whatever the script did.
// ---------------------------------------------------------------------------

enum class Op { Append, Remove, Pop, InsertAfter, RemoveAfter };

// One scripted call. The item and after fields hold ids, which are also indexes into the test's
// item array, so 0 is free to mean "none".
struct Step {
    Op op;
    int queue;  // 0 or 1
    int item;   // Append/Remove/InsertAfter: the item; Pop: the expected id, 0 for null
    int after;  // InsertAfter, RemoveAfter: the item before, 0 for the front
};

// The expected lists hold the ids front to back once the whole script has run. An item in neither
// list must end up unqueued.
struct QueueCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> expected0;
    std::vector<int> expected1;
};

Step A(int item, int q = 0) { return {Op::Append, q, item, 0}; }
Step R(int item, int q = 0) { return {Op::Remove, q, item, 0}; }
Step P(int expected, int q = 0) { return {Op::Pop, q, expected, 0}; }
Step I(int after, int item, int q = 0) { return {Op::InsertAfter, q, item, after}; }
Step RA(int after, int item, int q = 0) { return {Op::RemoveAfter, q, item, after}; }

// The array has one slot more than this, because slot 0 stands for "no item" and is never linked
// by a script.
constexpr int kItems = 6;    // ids 1..6
// Lies outside 1..6, so a probe can't be mistaken for a scripted item when the contents are
// compared.
constexpr int kProbe = 100;  // appended after the script, one per queue

// Each script runs on fresh queues and items. Its end state is then checked from four sides:
// contents, head and tail, the queued state of each item, and one more append per queue.
TEST(QueueTest, ScriptsKeepOrderLinksAndTail)
{
    // Several rows end in a call that must change nothing, or that gets a wrong hint. In A(1),
    // A(2), A(3), RA(1, 3), item 1 is not directly before item 3, yet 3 must still go and leave
    // {1, 2}. In A(1, 1), A(2), A(1), item 1 already belongs to queue 1, so queue 0 must stay {2}.
    const QueueCase cases[] = {
        {"empty queue pops null", {P(0), P(0)}, {}, {}},
        {"pop the only item", {A(1), P(1), P(0)}, {}, {}},
        {"append order is pop order", {A(1), A(2), A(3), P(1), P(2), P(3), P(0)}, {}, {}},
        {"remove the middle of three, pop the rest", {A(1), A(2), A(3), R(2), P(1), P(3), P(0)}, {}, {}},
        {"remove the middle of three", {A(1), A(2), A(3), R(2)}, {1, 3}, {}},
        {"remove the head", {A(1), A(2), A(3), R(1)}, {2, 3}, {}},
        {"remove the tail", {A(1), A(2), A(3), R(3)}, {1, 2}, {}},
        {"remove the tail twice over", {A(1), A(2), A(3), R(3), R(2)}, {1}, {}},
        {"remove the only item", {A(1), R(1)}, {}, {}},
        {"remove everything from the back", {A(1), A(2), R(2), R(1)}, {}, {}},
        {"pop the tail of two", {A(1), A(2), P(1), P(2)}, {}, {}},
        {"append again after a removal", {A(1), A(2), R(2), A(2)}, {1, 2}, {}},
        {"append again after a pop", {A(1), A(2), P(1), A(1)}, {2, 1}, {}},
        {"appending a queued item is ignored", {A(1), A(2), A(1)}, {1, 2}, {}},
        {"removing an unqueued item is ignored", {A(1), R(2)}, {1}, {}},
        {"removing twice is ignored", {A(1), A(2), R(2), R(2)}, {1}, {}},
        {"removing from an empty queue is ignored", {R(1)}, {}, {}},
        {"insert at the front", {A(1), A(2), I(0, 3)}, {3, 1, 2}, {}},
        {"insert in the middle", {A(1), A(2), I(1, 3)}, {1, 3, 2}, {}},
        {"insert at the end", {A(1), A(2), I(2, 3)}, {1, 2, 3}, {}},
        {"insert into an empty queue", {I(0, 1)}, {1}, {}},
        {"insert behind the only item", {A(1), I(1, 2)}, {1, 2}, {}},
        {"insert at the end after removing the tail", {A(1), A(2), R(2), I(1, 3)}, {1, 3}, {}},
        {"inserting a queued item is ignored", {A(1), A(2), I(0, 2)}, {1, 2}, {}},
        {"append an item of the other queue", {A(1, 1), A(2), A(1)}, {2}, {1}},
        {"append an item of the other queue to an empty queue", {A(1, 1), A(1)}, {}, {1}},
        {"remove an item of the other queue", {A(1, 1), A(2, 1), A(3), R(2)}, {3}, {1, 2}},
        {"an empty queue ignores removing the other queue's item", {A(1, 1), R(1)}, {}, {1}},
        {"insert an item of the other queue", {A(1, 1), A(2), I(2, 1)}, {2}, {1}},
        {"remove the head knowing it is first", {A(1), A(2), A(3), RA(0, 1)}, {2, 3}, {}},
        {"remove the middle knowing the one before", {A(1), A(2), A(3), RA(1, 2)}, {1, 3}, {}},
        {"remove the tail knowing the one before", {A(1), A(2), A(3), RA(2, 3), A(4)}, {1, 2, 4}, {}},
        {"remove the only item knowing it is first", {A(1), RA(0, 1), A(2)}, {2}, {}},
        {"a wrong link before still removes", {A(1), A(2), A(3), RA(1, 3)}, {1, 2}, {}},
        {"a wrong first still removes", {A(1), A(2), A(3), RA(0, 2)}, {1, 3}, {}},
        {"removing an unqueued item knowing the one before is ignored", {A(1), RA(1, 2)}, {1}, {}},
        {"move the tail from one queue to the other", {A(1), A(2), R(2), A(2, 1), A(3, 1)}, {1}, {2, 3}},
    };

    for (const QueueCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<LQueue, 2> queues;
        std::array<Item, kItems + 1> items;
        // Makes the id equal to the index, which is what lets the expected ids below be used to
        // look up item addresses.
        for (int i = 0; i <= kItems; ++i) items[i].id = i;

        for (const Step& s : c.steps) {
            LQueue& q = queues[s.queue];
            switch (s.op) {
            case Op::Append: q.Append(&items[s.item]); break;
            case Op::Remove: q.Remove(&items[s.item]); break;
            // An after of 0 is passed as null, which asks for the front of the queue. I(0, 3) on
            // 1, 2 therefore has to give 3, 1, 2.
            case Op::InsertAfter: q.InsertAfter(s.after == 0 ? nullptr : &items[s.after], &items[s.item]); break;
            case Op::RemoveAfter: q.RemoveAfter(s.after == 0 ? nullptr : &items[s.after], &items[s.item]); break;
            case Op::Pop: {
                LLink* popped = q.PopFront();
                if (s.item == 0) {
                    EXPECT_EQ(popped, nullptr);
                } else {
                    // Must be an ASSERT: the next line dereferences popped, which would be null if
                    // the queue ran out too early.
                    ASSERT_EQ(popped, &items[s.item]);
                    // A popped item has to be unlinked at once, or a later append such as A(1),
                    // A(2), P(1), A(1) would be ignored as a repeat.
                    EXPECT_FALSE(popped->IsQueued());
                }
                break;
            }
            }
        }

        const std::vector<int>* expected[2] = {&c.expected0, &c.expected1};
        for (int q = 0; q < 2; ++q) {
            SCOPED_TRACE("queue " + std::to_string(q));
            EXPECT_EQ(Contents(queues[q]), *expected[q]);
            EXPECT_EQ(queues[q].IsEmpty(), expected[q]->empty());
            // Head and tail are checked apart from the contents, since a forward walk could look
            // right while the tail still pointed at a removed item.
            if (expected[q]->empty()) {
                EXPECT_EQ(queues[q].Head(), nullptr);
                EXPECT_EQ(queues[q].Tail(), nullptr);
            } else {
                EXPECT_EQ(queues[q].Head(), &items[expected[q]->front()]);
                EXPECT_EQ(queues[q].Tail(), &items[expected[q]->back()]);
            }
        }
        // An item counts as listed if either queue expects it. This catches items that left a
        // queue but still report themselves as queued, and the reverse.
        for (int i = 1; i <= kItems; ++i) {
            bool listed = false;
            for (int q = 0; q < 2; ++q) {
                for (int id : *expected[q]) listed |= id == i;
            }
            EXPECT_EQ(items[i].IsQueued(), listed) << "item " << i;
        }

        std::array<Item, 2> probes;
        for (int q = 0; q < 2; ++q) {
            SCOPED_TRACE("probe appended to queue " + std::to_string(q));
            probes[q].id = kProbe;
            queues[q].Append(&probes[q]);
            // The append may only add the probe at the end, so the expected contents are the
            // script's result plus one id: {1, 3} becomes {1, 3, 100}.
            std::vector<int> withProbe = *expected[q];
            withProbe.push_back(kProbe);
            EXPECT_EQ(Contents(queues[q]), withProbe);
            EXPECT_EQ(queues[q].Tail(), &probes[q]);
            // In a queue that was empty, the probe must become the head as well as the tail;
            // otherwise the old head stays.
            EXPECT_EQ(queues[q].Head(),
                      expected[q]->empty() ? static_cast<LLink*>(&probes[q]) : &items[expected[q]->front()]);
        }
        // The items and probes die before the queues, whose destructors would
        // walk them: empty the queues first.
        queues[0].Clear();
        queues[1].Clear();
    }
}

TEST(QueueTest, ClearUnlinksEveryLink)
{
    LQueue queue;
    std::array<Item, 4> items;
    for (Item& item : items) queue.Append(&item);

    queue.Clear();

    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.PopFront(), nullptr);
    for (const Item& item : items) EXPECT_EQ(item.next, nullptr);
    // The emptied queue takes links again from the front.
    queue.Append(&items[2]);
    EXPECT_EQ(queue.Head(), &items[2]);
    EXPECT_EQ(queue.Tail(), &items[2]);
    // The items are declared after the queue and so are destroyed before it. Clearing here keeps
    // the queue's destructor from walking dead links.
    queue.Clear();
}

TEST(QueueTest, DestructorUnlinksWhatItStillHolds)
{
    // Declared outside the inner block so that the items outlive the queue and their links can be
    // inspected after its destructor has run.
    std::array<Item, 3> items;
    {
        LQueue queue;
        for (Item& item : items) queue.Append(&item);
        // Mixes an item unlinked by hand with two that are still held, so the destructor meets a
        // queue whose middle has already been taken out.
        queue.Remove(&items[1]);
    }
    for (const Item& item : items) EXPECT_EQ(item.next, nullptr);

    // The links are free for another queue.
    LQueue other;
    // Appending a queued item is ignored, so these appends only take effect if the destructor
    // really released each link.
    for (Item& item : items) other.Append(&item);
    EXPECT_EQ(other.Tail(), &items[2]);
    other.Clear();
}

// ---------------------------------------------------------------------------
// CompleteAll
// ---------------------------------------------------------------------------

struct Completion {
    // A snapshot taken inside the completion call. The state at that moment can't be recovered
    // once CompleteAll has returned.
    uint64_t context;
    LRequest* request;
    bool queuedDuringCall;
    LLink* headDuringCall;
};

// A request that logs its own completion and can then queue itself or another link. Its pointers
// are not owned, so the log and the queues must stay alive until the completion has run.
struct RecordedRequest : LRequest {
    RecordedRequest(uint64_t ctx, std::vector<Completion>* completionLog, LQueue* sourceQueue)
        : LRequest(ctx, &RecordedRequest::Complete), log(completionLog), source(sourceQueue)
    {
    }

    // The downcast holds because only this type's constructor installs the function, passing it to
    // LRequest along with the context.
    static void Complete(uint64_t context, LRequest* request)
    {
        auto* self = static_cast<RecordedRequest*>(request);
        // The snapshot comes before the appends below, which could change both the queued state
        // and the source's head.
        self->log->push_back({context, request, request->IsQueued(), self->source->Head()});
        if (self->requeueTo != nullptr) self->requeueTo->Append(self);
        if (self->appendToSource != nullptr) self->source->Append(self->appendToSource);
    }

    std::vector<Completion>* log;
    LQueue* source;
    // Null leaves the request unqueued after its completion.
    LQueue* requeueTo = nullptr;
    // Null appends nothing. Otherwise this link goes to the back of the queue that is being worked
    // off.
    LLink* appendToSource = nullptr;
};

TEST(CompleteAllTest, CompletesInOrderAfterUnlinking)
{
    LQueue queue;
    std::vector<Completion> log;
    // The context uses more than 32 bits, so the comparison below would fail if it were cut short
    // on its way to the completion.
    RecordedRequest a(0x1111222233334444u, &log, &queue);
    RecordedRequest b(2, &log, &queue);
    RecordedRequest c(3, &log, &queue);
    queue.Append(&a);
    queue.Append(&b);
    queue.Append(&c);

    CompleteAll(queue);

    // An ASSERT because the loop below indexes three log entries.
    ASSERT_EQ(log.size(), 3u);
    const RecordedRequest* order[] = {&a, &b, &c};
    // The head each completion should see: b while a completes, c while b completes, and null for
    // c. Each request is thus unlinked before its own call, with the later ones still queued.
    const LLink* headAfter[] = {&b, &c, nullptr};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("completion " + std::to_string(i));
        EXPECT_EQ(log[i].request, order[i]);
        EXPECT_EQ(log[i].context, order[i]->context);
        EXPECT_FALSE(log[i].queuedDuringCall);
        EXPECT_EQ(log[i].headDuringCall, headAfter[i]);
    }
    EXPECT_TRUE(queue.IsEmpty());
}

// During its completion a is linked into retry, so carrying on from a's link after the call would
// lead away from the queue being emptied. Both requests must still complete, and retry must
// receive them in the same order.
TEST(CompleteAllTest, CompletionMayQueueItsRequestElsewhere)
{
    LQueue queue;
    LQueue retry;
    std::vector<Completion> log;
    RecordedRequest a(1, &log, &queue);
    RecordedRequest b(2, &log, &queue);
    a.requeueTo = &retry;
    b.requeueTo = &retry;
    queue.Append(&a);
    queue.Append(&b);

    CompleteAll(queue);

    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(retry.Head(), &a);
    EXPECT_EQ(retry.Tail(), &b);
    EXPECT_EQ(LQueue::After(&a), &b);
    // The queue retry still holds a and b, which are destroyed before it.
    retry.Clear();
}

TEST(CompleteAllTest, RequestAppendedByACompletionIsCompletedInTheSameCall)
{
    LQueue queue;
    std::vector<Completion> log;
    RecordedRequest a(1, &log, &queue);
    RecordedRequest late(2, &log, &queue);
    // The queue is already empty when a's completion appends late, so CompleteAll has to look at
    // the queue again after the call rather than settle beforehand what it will complete.
    a.appendToSource = &late;
    queue.Append(&a);

    CompleteAll(queue);

    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, &a);
    EXPECT_EQ(log[1].request, &late);
    EXPECT_TRUE(queue.IsEmpty());
}

TEST(CompleteAllTest, NullCompletionOnlyUnlinks)
{
    LQueue queue;
    std::vector<Completion> log;
    // A plain LRequest with no function to call. It goes first, so the test also shows that a null
    // completion does not stop the requests behind it.
    LRequest silent(7, nullptr);
    RecordedRequest after(8, &log, &queue);
    queue.Append(&silent);
    queue.Append(&after);

    CompleteAll(queue);

    EXPECT_FALSE(silent.IsQueued());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].request, &after);
    EXPECT_TRUE(queue.IsEmpty());
}

// ---------------------------------------------------------------------------
// RunQueue
// ---------------------------------------------------------------------------

// A transfer request whose end is decided by the test. Completions and arms
// are written to one shared journal as "c<id>" and "a<id>".
struct FakeTransfer : LPolledRequest {
    // The id doubles as the context, which lets Complete check that the two arrived together.
    FakeTransfer(int transferId, bool isFinished, std::vector<std::string>* sharedJournal)
        : LPolledRequest(static_cast<uint64_t>(transferId), &FakeTransfer::Complete),
          id(transferId),
          finished(isFinished),
          journal(sharedJournal)
    {
    }

    // Polling leaves no journal entry, so the expected journals don't depend on how often RunQueue
    // polls.
    bool Poll() override { return finished; }
    void Arm() override { journal->push_back("a" + std::to_string(id)); }

    static void Complete(uint64_t context, LRequest* request)
    {
        auto* self = static_cast<FakeTransfer*>(request);
        EXPECT_EQ(context, static_cast<uint64_t>(self->id));
        EXPECT_FALSE(self->IsQueued()) << "request " << self->id << " still queued in its completion";
        // Written before the hook runs, so whatever the hook sets off appears later in the
        // journal.
        self->journal->push_back("c" + std::to_string(self->id));
        // The hook is optional, and calling an empty std::function would throw.
        if (self->onComplete) self->onComplete(self);
    }

    int id;
    // Not const, because a hook may change the outcome between two polls of the same request.
    bool finished;
    std::vector<std::string>* journal;
    std::function<void(FakeTransfer*)> onComplete;
};

// The ids in journal and remaining count from 1, while finished is indexed from 0.
struct RunCase {
    const char* name;
    std::vector<bool> finished;  // request i+1 has finished
    std::vector<std::string> journal;
    std::vector<int> remaining;
};

std::vector<int> RemainingIds(const LQueue& queue)
{
    std::vector<int> ids;
    ForEachQueued<FakeTransfer>(queue, [&](FakeTransfer* t) { ids.push_back(t->id); });
    return ids;
}

TEST(RunQueueTest, CompletesFinishedHeadsAndArmsTheFirstUnfinished)
{
    // In the row {true, true, false, true}, requests 1 and 2 complete, 3 is armed, and the run
    // stops there. Request 4 has finished but stays queued behind 3, so completions never overtake
    // an earlier request.
    const RunCase cases[] = {
        {"empty queue", {}, {}, {}},
        {"first unfinished: only it is armed", {false, true, true}, {"a1"}, {1, 2, 3}},
        {"finished ones complete until an unfinished one", {true, true, false, true}, {"c1", "c2", "a3"}, {3, 4}},
        {"all finished", {true, true, true}, {"c1", "c2", "c3"}, {}},
        {"single unfinished", {false}, {"a1"}, {1}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> journal;
        // The queue links to the requests by address. Holding them through unique_ptr keeps those
        // addresses fixed when the vector grows.
        std::vector<std::unique_ptr<FakeTransfer>> requests;
        LQueue queue;
        for (size_t i = 0; i < c.finished.size(); ++i) {
            requests.push_back(std::make_unique<FakeTransfer>(static_cast<int>(i + 1), c.finished[i], &journal));
            queue.Append(requests.back().get());
        }

        RunQueue(queue);

        EXPECT_EQ(journal, c.journal);
        EXPECT_EQ(RemainingIds(queue), c.remaining);
        queue.Clear();
    }
}

// The first completion appends request 9 behind request 2. The run must therefore reach it after
// c2, then complete or arm it just like a request that was there from the start.
TEST(RunQueueTest, RequestsQueuedByACompletionAreHandledInTheSameRun)
{
    struct Case {
        const char* name;
        bool lateFinished;
        std::vector<std::string> journal;
        std::vector<int> remaining;
    };
    const Case cases[] = {
        {"a finished newcomer completes", true, {"c1", "c2", "c9"}, {}},
        {"an unfinished newcomer is armed", false, {"c1", "c2", "a9"}, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> journal;
        LQueue queue;
        FakeTransfer first(1, true, &journal);
        FakeTransfer second(2, true, &journal);
        FakeTransfer late(9, c.lateFinished, &journal);
        first.onComplete = [&](FakeTransfer*) { queue.Append(&late); };
        queue.Append(&first);
        queue.Append(&second);

        RunQueue(queue);

        EXPECT_EQ(journal, c.journal);
        EXPECT_EQ(RemainingIds(queue), c.remaining);
        // In the unfinished case late is still linked here and is destroyed before the queue, so
        // it has to be unlinked first.
        queue.Clear();
    }
}

TEST(RunQueueTest, CompletionMayQueueItsOwnRequestAgain)
{
    std::vector<std::string> journal;
    LQueue queue;
    FakeTransfer first(1, true, &journal);
    FakeTransfer second(2, true, &journal);
    // The first request is issued again and has not finished this time: it
    // goes behind the second and becomes the one that is armed.
    first.onComplete = [&](FakeTransfer* self) {
        // Must be cleared before the request is appended again. If it still polled as finished,
        // each completion would queue it once more and the run would not end.
        self->finished = false;
        queue.Append(self);
    };
    queue.Append(&first);
    queue.Append(&second);

    RunQueue(queue);

    // The parentheses keep the commas inside the braces from being read as extra macro arguments.
    EXPECT_EQ(journal, (std::vector<std::string>{"c1", "c2", "a1"}));
    EXPECT_EQ(RemainingIds(queue), std::vector<int>{1});
    // The first request is queued again at this point and is destroyed before the queue.
    queue.Clear();
}

}  // namespace
