// Input of the USB engine: the ring of sixteen reads and the decoder.
#include "engines/dmxio_usb.h"

void CDmxIoUsb::StartInput()
{
    // A read that fails inside ReadPipe (device gone, transport closed) ends
    // this round; the next delivery tries again. So every call does bounded
    // work, and a completion that delivers while reads are being issued does
    // not issue reads of its own. While the retry waits, the next round waits
    // for it, whoever asks.
    if (startingInput || readRetry.IsQueued()) return;
    startingInput = true;
    readFailed = false;
    transport->dispatcher->AssertSameAs(dispatcher);  // made with this engine's dispatcher
    while (static_cast<uint16_t>(readsIssued - readsDone) != kReads && !readFailed) {
        const uint16_t i = readsIssued & readMask;
        ++readsIssued;
        transport->ReadPipe(readRequests[i], inPipe, readBuffers[i], kPacketSize, reinterpret_cast<uint64_t>(this),
                            &CDmxIoUsb::OnReadDone);
    }
    startingInput = false;
    // A failed read ended the round with the ring short. The next refill
    // would come only with the next read to end: with none outstanding,
    // never (input ended for good on a device still there); with some, only
    // when data comes, the ring short until then. The retry refills it.
    if (readFailed) dispatcher->StartTimer(&readRetry, kReadRetryMs);
}

void CDmxIoUsb::OnReadDone(uint64_t context, LRequest* request)
{
    auto* self = reinterpret_cast<CDmxIoUsb*>(context);
    // Completions run under the lock: in the worker's pass, or inside the
    // submitting call, which holds it.
    self->dispatcher->AssertHeld();
    if (static_cast<CUsbRequest*>(request)->status != TransferStatus::Ok) {
        self->readFailed = true;
        CDmxIoCounters::Bump(self->counters->readsFailed);
        self->NoteClose();
    }
    // A failed read is consumed by the decoder in ring order, like any other.
    self->Decode();
}

void CDmxIoUsb::Decode()
{
    // A read that ends while the decoder runs is picked up by the running
    // decoder, which looks at the ring again before it stops.
    if (decoding) return;
    decoding = true;
    while (readsDone != readsIssued) {
        const uint16_t i = readsDone & readMask;
        CUsbRequest* read = readRequests[i];
        if (!read->done) break;  // never ahead of an earlier read
        if (read->status == TransferStatus::Ok) {
            uint8_t* frame = ReceiveBuffer();
            const uint32_t length = read->transferred < kPacketSize ? read->transferred : kPacketSize;
            (void)DecodePacket(decoder, readBuffers[i], length, frame, *this);
        }
        ++readsDone;
    }
    decoding = false;
    DeliverInput();
}

uint8_t* CDmxIoUsb::Publish(uint32_t length)
{
    // Called back only by DecodePacket inside Decode, which holds the lock.
    dispatcher->AssertHeld();
    StoreReceivedFrame(length);
    return ReceiveBuffer();
}
