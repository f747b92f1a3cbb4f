// The process-wide part of every device handle: the library lock that the data
// calls take before the dispatcher lock, and the dispatcher whose worker
// thread runs the engines of all handles. It exists exactly while at least one
// handle exists; the count of handles decides when it and its worker are
// created and destroyed.
//
// The count and the current context are plain variables: open and close calls
// must not run at the same time as each other. Data calls on other handles may
// run meanwhile, since the context lives as long as any handle does.
#pragma once
#include <cstdint>

#include "framework/ldispatcher.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_sync.h"

class CLibContext {
public:
    // Counts one more handle and, on the first, creates the context with a
    // running worker. False when the context cannot be created or its worker
    // cannot start: then nothing is counted, nothing is kept and no thread is
    // left, so the caller gives up its open without a Release.
    static bool Acquire();
    // Counts one handle less; the last one destroys the context, which stops
    // and joins the worker. Never call it from code the worker runs, nor with
    // the library or dispatcher lock held.
    static void Release();
    // The current context; null while no handle is counted.
    static CLibContext* Current();
    static int32_t OpenCount();

    CLibContext(const CLibContext&) = delete;
    CLibContext& operator=(const CLibContext&) = delete;

    // Taken by every data call before the dispatcher lock.
    os::RecursiveLock libraryLock;
    // Owned; running for as long as the context exists.
    LThreadDispatcher* dispatcher = nullptr;

private:
    // The worker's host: the context wants neither of its notices.
    class Host : public LDispatcherHost {
    public:
        void OnDispatcherStopped() override {}
        void OnEventsPending() override {}
    };

    CLibContext() = default;
    // Destroys the dispatcher first: it still uses the host until its worker ended.
    ~CLibContext();

    Host host;
};

// Both locks of a data call, in the one order every user takes them: the
// library lock, then the dispatcher lock; released in reverse.
class VEXA_SCOPED_CAPABILITY CLibLock {
public:
    explicit CLibLock(CLibContext* context) VEXA_ACQUIRE(context->libraryLock, context->dispatcher) : context_(context)
    {
        context_->libraryLock.Enter();
        context_->dispatcher->Enter();
    }
    ~CLibLock() VEXA_RELEASE()
    {
        // Leave wakes the worker, so it sees whatever the call changed.
        context_->dispatcher->Leave();
        context_->libraryLock.Leave();
    }
    CLibLock(const CLibLock&) = delete;
    CLibLock& operator=(const CLibLock&) = delete;

private:
    CLibContext* context_;
};
