#include "api/lib_context.h"

#include <new>

namespace {
int32_t openCount = 0;
CLibContext* current = nullptr;
}  // namespace

CLibContext::~CLibContext()
{
    delete dispatcher;
    dispatcher = nullptr;
}

bool CLibContext::Acquire()
{
    if (openCount > 0) {
        ++openCount;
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
    current = context;
    openCount = 1;
    return true;
}

void CLibContext::Release()
{
    if (openCount <= 0) return;
    if (--openCount > 0) return;
    CLibContext* context = current;
    current = nullptr;
    delete context;
}

CLibContext* CLibContext::Current() { return current; }

int32_t CLibContext::OpenCount() { return openCount; }
