// The process-wide part of every device handle: the library lock that the data
// calls take before the dispatcher lock, and the dispatcher whose worker
// thread runs the engines of all handles. It exists exactly while at least one
// handle exists; the count of handles decides when it and its worker are
// created and destroyed.
//
// The count and the current context are touched only under the open lock,
// which the open and close calls also hold from their first step to their last,
// so they may come from any threads at once and run one at a time. Data calls
// do not take it: they use their handle's context, which lives as long as any
// handle does.
#pragma once
#include <cstdint>

#include "api/reconnector.h"
#include "framework/ldispatcher.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_sync.h"

class CLibContext {
public:
    // The lock of the open and close calls. Made on first use and never
    // destroyed, so nothing of it runs at exit, whatever order the statics go
    // in. Taken before the library lock; the worker never takes it, so the last
    // close may join the worker while holding it.
    static os::RecursiveLock& OpenLock();

    // Counts one more handle and, on the first, creates the context with a
    // running worker. False when the context cannot be created or its worker
    // cannot start: then nothing is counted, nothing is kept and no thread is
    // left, so the caller gives up its open without a Release. Takes the open
    // lock (the opener holds it already).
    static bool Acquire();
    // Counts one handle less; the last one destroys the context, which stops
    // and joins the worker. Never call it from code the worker runs, nor with
    // the library or dispatcher lock held. Takes the open lock.
    static void Release();
    // The current context; null while no handle is counted. Stays valid only
    // while the caller holds the open lock or a handle.
    static CLibContext* Current();
    static int32_t OpenCount();

    CLibContext(const CLibContext&) = delete;
    CLibContext& operator=(const CLibContext&) = delete;

    // Taken by every data call before the dispatcher lock.
    os::RecursiveLock libraryLock;
    // Owned; running for as long as the context exists.
    LThreadDispatcher* dispatcher = nullptr;
    // Brings back the handles whose interface went; its thread runs only
    // while one is watched, and stops before the dispatcher goes.
    CReconnector reconnector;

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

    static int32_t openCount_ VEXA_GUARDED_BY(OpenLock());
    static CLibContext* current_ VEXA_GUARDED_BY(OpenLock());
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
        // Leave wakes the worker if the call changed what it waits on.
        context_->dispatcher->Leave();
        context_->libraryLock.Leave();
    }
    CLibLock(const CLibLock&) = delete;
    CLibLock& operator=(const CLibLock&) = delete;

private:
    CLibContext* context_;
};
