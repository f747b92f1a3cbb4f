/*
 * Common base of the transport: passes on its parent, empties its queues on destruction and
 * deletes requests.
 */
#include "usb/usb_io.h"

#include "framework/ldispatcher.h"

CUsbIo::CUsbIo(LHandler* parent, LDispatcher* d) : LHandler(parent), dispatcher(d) {}

CUsbIo::~CUsbIo()
{
    controlQueue.Clear();
    writeQueue.Clear();
    readQueue.Clear();
}

void CUsbIo::DestroyRequest(CUsbRequest* request)
{
    if (request == nullptr) return;
    delete request;
}
