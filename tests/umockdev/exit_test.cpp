// A process that leaves with a USB interface still open ends promptly: a
// child program (child/exit_child.cpp) loads the shared library, opens the
// emulated interface (its reads in flight, never answered), writes a frame,
// and then returns from main, calls exit(0) or unloads the library, without
// closing. It must end within 2 s with status 0 (a hang is killed, a fault
// is a signal).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "testbed.h"
#include "umock_helpers.h"

namespace {

using umock::WaitUntil;

struct ExitCase {
    const char* mode;  // as exit_child takes it
};

// Starts exit_child with its standard input on a pipe, whose ends are
// returned in pipeEnds. The test keeps the read end open too, so that writing
// to a child that has already ended is no SIGPIPE.
pid_t Spawn(const char* mode, int pipeEnds[2])
{
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[0], STDIN_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execl(VEXA_EXIT_CHILD, VEXA_EXIT_CHILD, VEXA_SHARED_LIBRARY, mode, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// The child's wait status once it ends; killed (and reported as -1) if it
// has not ended within limitMs. poll() runs every 10 ms meanwhile.
template <typename Poll>
int Reap(pid_t child, int limitMs, Poll poll)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status;
}

TEST(ExitTest, AProcessLeavingWithAnInterfaceOpenEndsPromptly)
{
    umock::Testbed bed;
    umock::UsbfsInterface* device = bed.AddUsb({"1-1", 2, "2468"});
    const ExitCase cases[] = {{"return"}, {"exit"}, {"unload"}};
    for (const ExitCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const size_t before = device->Writes().size();
        int input[2] = {-1, -1};
        const pid_t child = Spawn(c.mode, input);
        ASSERT_GT(child, 0);
        // The child is open and its frame has arrived: then it may leave.
        const bool written = WaitUntil([&] { return device->Writes().size() > before; }, 10000);
        EXPECT_TRUE(written) << "the child's frame never arrived";
        EXPECT_GT(device->InFlight(umock::kInEndpoint), 0u) << "the child has no read in flight";
        EXPECT_EQ(write(input[1], "go\n", 3), 3);
        // While it leaves, its reads are answered, so that its USB event
        // thread and worker are busy, not idle, as it ends.
        const int status = Reap(child, 2000, [&] {
            if (device->InFlight(umock::kInEndpoint) > 0) device->FeedIn({0x00});
        });
        close(input[0]);
        close(input[1]);
        EXPECT_NE(status, -1) << "the child did not end within 2 s";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    }
}

}  // namespace
