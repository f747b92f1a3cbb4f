// The libusb context that every open USB device shares, and the one thread
// that handles its events. The first device to open creates both; the last to
// close stops the thread and ends the context, so a process with no device
// open runs no thread of this layer. Nothing of it runs at exit: a process
// that ends with a device open leaves the thread to end with it.
#pragma once

struct libusb_context;

namespace os {
namespace posix {

// The shared context, its event thread running; null when either could not
// be started. Every successful call is paired with one ReleaseUsbContext.
libusb_context* AcquireUsbContext();
// Drops one reference; the last one joins the event thread and ends the context.
void ReleaseUsbContext();

}  // namespace posix
}  // namespace os
