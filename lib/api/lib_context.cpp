#include "api/lib_context.h"

#include <new>

#include "util/immortal.h"

int32_t CLibContext::openCount_ = 0;
CLibContext* CLibContext::current_ = nullptr;

os::RecursiveLock& CLibContext::OpenLock() { return Immortal<os::RecursiveLock, CLibContext>(); }

CLibContext::~CLibContext()
{
    reconnector.Stop();
    delete dispatcher;
    dispatcher = nullptr;
}

bool CLibContext::Acquire()
{
    os::LockGuard guard(OpenLock());
    if (openCount_ > 0) {
        ++openCount_;
        return true;
    }
    auto* context = new (std::nothrow) CLibContext();
    if (context == nullptr) return false;
    context->dispatcher = new (std::nothrow) LThreadDispatcher(&context->host);
    // A dispatcher that could not start its worker has no thread to stop; it
    // is only destroyed. Counting the handle anyway would hand out engines
    // whose transfers nobody ever completes.
    if (context->dispatcher == nullptr || !context->dispatcher->IsRunning()) {
        delete context;
        return false;
    }
    current_ = context;
    openCount_ = 1;
    return true;
}

void CLibContext::Release()
{
    os::LockGuard guard(OpenLock());
    if (openCount_ <= 0) return;
    if (--openCount_ > 0) return;
    CLibContext* context = current_;
    current_ = nullptr;
    delete context;
}

CLibContext* CLibContext::Current()
{
    os::LockGuard guard(OpenLock());
    return current_;
}

int32_t CLibContext::OpenCount()
{
    os::LockGuard guard(OpenLock());
    return openCount_;
}
