// The USB engine's input path end to end: a real engine on a real worker reads
// from the simulated interface (tests/sim), whose reads bring any packets (0
// to 64 bytes, possibly cut shorter), fail when they end, or are refused by
// the call that starts them. Whatever the mix, the engine must hand its input
// requests exactly the frames that the decoder makes of the successful
// packets in order (failed reads are passed over, never decoded and never
// stall the ring), each 1 to 513 bytes, and nothing more. Input stopped by a
// refused read is restarted the way an application restarts it: by asking
// for a frame again. The worker must have consumed every planned read within
// a generous bound, or the input path has stalled.
//
// Input: up to 64 reads, each a byte of options (bits 0-1: 0 or 1 a packet, 2
// a failure at the end of the read, 3 a refusal; bit 2: general failure
// rather than plain failure; bit 3: a cut, in the next byte), then for a
// packet a length byte (low 7 bits; the interface sends at most 64) and its
// bytes.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "engines/dmxio_usb.h"
#include "engines/packet_decoder.h"
#include "framework/lthreaddispatcher.h"
#include "fuzz/fuzz_check.h"
#include "sim/sim_usb.h"

namespace {

constexpr const char* kPath = "\\\\?\\sim#fuzz#0001";
constexpr uint32_t kMaxReads = 64;
constexpr auto kStallLimit = std::chrono::seconds(10);

using Frame = std::vector<uint8_t>;

// The engine's parent: failures reported as "CDmxIo_Close" end here.
class Holder : public LHandler {
public:
    Holder() : LHandler(nullptr) {}
    LMessage Route(const LMessage&) override { return LMessage::Consumed(); }
};

struct Request : CDmxFrameRequest {
    Request() : CDmxFrameRequest(0, &Request::Done) { context = reinterpret_cast<uint64_t>(this); }
    std::atomic<int> completions{0};
    static void Done(uint64_t context, LRequest*) { ++reinterpret_cast<Request*>(context)->completions; }
};

// The pure decoder over the same packets: the frames the engine must deliver.
class Reference final : public FramePublisher {
public:
    uint8_t* Publish(uint32_t length) override
    {
        frames.emplace_back(buffer, buffer + length);
        return buffer;
    }
    void Decode(const Frame& packet)
    {
        open = DecodePacket(state, packet.data(), static_cast<uint32_t>(packet.size()), open, *this);
    }

    std::vector<Frame> frames;

private:
    DecoderState state{};
    uint8_t buffer[kDmxFrameSize] = {};
    uint8_t* open = buffer;
};

struct World {
    sim::Installed installed;
    sim::SimDevice device{kPath};
    LThreadDispatcher dispatcher{nullptr};
};

World* world = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One interface and one worker for the whole run, as a process has.
    world = new World;
    world->device.SetCompletion(sim::Completion::Inline);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    sim::SimDevice& device = world->device;
    Reference reference;
    uint32_t reads = 0;
    // Every plan and packet is in place before the engine opens, so the reads
    // take them in order whenever they are issued.
    for (; reads < kMaxReads && in.Left() != 0; ++reads) {
        const uint8_t options = in.Byte();
        sim::Outcome outcome;
        const os::UsbResult failure = (options & 4) != 0 ? os::UsbResult::GeneralFailure : os::UsbResult::Failure;
        if ((options & 8) != 0) outcome.length = in.Byte();
        switch (options & 3) {
        case 2: outcome.result = failure; break;
        case 3:
            outcome.result = failure;
            outcome.refused = true;
            break;
        default: {
            Frame packet = in.Bytes(in.Byte() & 0x7F);
            device.FeedIn(packet);
            if (packet.size() > sim::kPacketSize) packet.resize(sim::kPacketSize);
            if (outcome.length >= 0 && packet.size() > static_cast<size_t>(outcome.length)) {
                packet.resize(static_cast<size_t>(outcome.length));
            }
            reference.Decode(packet);
            break;
        }
        }
        device.PlanNext(sim::Kind::Read, outcome);
    }

    // A request for every frame expected and one more, which must stay unanswered.
    std::vector<std::unique_ptr<Request>> requests;
    for (size_t i = 0; i <= reference.frames.size(); ++i) requests.push_back(std::make_unique<Request>());

    Holder holder;
    auto engine = std::make_unique<CDmxIoUsb>(&holder, &world->dispatcher);
    {
        LDispatcherLock lock(&world->dispatcher);
        for (auto& r : requests) engine->SubmitInput(r.get());
    }
    CDmxIoOpenArgs args;
    args.path = LStringRef(LString::Create(kPath, 100));
    FUZZ_CHECK(engine->Open(args) == OpenResult::Ok);

    const auto deadline = std::chrono::steady_clock::now() + kStallLimit;
    for (;;) {
        {
            LDispatcherLock lock(&world->dispatcher);
            if (static_cast<uint16_t>(engine->readsDone) >= reads) break;
            // Asking for a frame again restarts input that a refusal ended.
            engine->SubmitInput(requests.back().get());
        }
        FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    {
        LDispatcherLock lock(&world->dispatcher);
        for (size_t i = 0; i < reference.frames.size(); ++i) {
            const Request& r = *requests[i];
            FUZZ_CHECK(r.completions == 1);
            FUZZ_CHECK(r.length >= 1 && r.length <= kDmxFrameSize);
            FUZZ_CHECK(Frame(r.data, r.data + r.length) == reference.frames[i]);
        }
        FUZZ_CHECK(requests.back()->completions == 0);
    }
    engine.reset();
    // The engine completes the request it still held, unchanged.
    FUZZ_CHECK(requests.back()->completions == 1 && requests.back()->length == 0);
    FUZZ_CHECK(device.Pending() == 0);
    return 0;
}
