// The application side's waits on Windows: the data calls' waits end, failing,
// when a message arrives in the calling thread's queue (unless the awaited
// buffer event is signalled already), while the wait used for pauses and for
// waiting out other threads goes on regardless.
#include <windows.h>

#include <gtest/gtest.h>

#include "os/os_sync.h"
#include "os/os_thread.h"

namespace {

constexpr uint32_t kLongMs = 5000;  // only reached when a wait ignores the message

// A message waiting in the calling thread's queue for the rest of the scope.
class QueuedMessage {
public:
    QueuedMessage()
    {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue
        posted = PostThreadMessageW(GetCurrentThreadId(), WM_USER + 7, 0, 0) != 0;
    }
    ~QueuedMessage()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    QueuedMessage(const QueuedMessage&) = delete;
    QueuedMessage& operator=(const QueuedMessage&) = delete;

    bool posted = false;
};

TEST(ApplicationWaitWineTest, AQueuedMessageEndsTheDataCallsWaits)
{
    os::Event closing, buffer;
    ASSERT_TRUE(closing.Create());
    ASSERT_TRUE(buffer.Create());
    struct Case {
        const char* name;
        bool bufferSet;
        uint32_t result;  // of the wait over closing and the buffer event
    };
    const Case cases[] = {
        {"buffer not free: the message ends the wait", false, os::kWaitTimeout},
        {"buffer free: the buffer wins", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.bufferSet) buffer.Set();
        QueuedMessage message;
        ASSERT_TRUE(message.posted);
        const uint32_t start = os::NowMs();
        EXPECT_EQ(os::WaitForEither(closing.Handle(), buffer.Handle(), kLongMs), c.result);
        EXPECT_EQ(os::WaitForEvent(buffer.Handle(), kLongMs), c.bufferSet);
        EXPECT_LT(os::NowMs() - start, kLongMs);
        buffer.Reset();
    }
}

TEST(ApplicationWaitWineTest, AQueuedMessageDoesNotCutAPauseShort)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    QueuedMessage message;
    ASSERT_TRUE(message.posted);
    const uint32_t start = os::NowMs();
    EXPECT_FALSE(os::WaitForEventAlone(event.Handle(), 100));
    // The wait's timer and the clock may tick in different steps.
    EXPECT_GE(os::NowMs() - start + 10, 100u);
}

}  // namespace
