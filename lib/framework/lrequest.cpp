/*
 * Drains request queues from the head, either unconditionally or up to the first unfinished
 * request.
 */
#include "framework/lrequest.h"

void CompleteAll(LQueue& queue)
{
    while (LLink* link = queue.PopFront()) {
        static_cast<LRequest*>(link)->Finish();
    }
}

void RunQueue(LQueue& queue)
{
    while (LLink* link = queue.Head()) {
        auto* request = static_cast<LPolledRequest*>(link);
        if (!request->Poll()) {
            request->Arm();
            return;
        }
        // Poll must leave the head in place, as this pops whatever is first.
        queue.PopFront();
        request->Finish();
    }
}
