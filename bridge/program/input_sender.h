// One interface's input on the network: each frame Vexa_Read gives is sent as
// an sACN universe and/or an Art-Net Port-Address, when it changes and again
// at least once a second. An interface passes on every frame its DMX512 line
// brings, so when none has come for the loss time (the line or the interface
// is gone) the sending stops, the sACN stream ending with three
// Stream_Terminated packets, until frames come again; the same ending is sent
// when the bridge stops. Called only from the interface's reader
// thread (Counters from any thread); its sockets are its own.
#pragma once
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "common/frame.h"
#include "program/config.h"
#include "program/net.h"
#include "sacn/sacn_encode.h"

namespace bridge {
namespace program {

struct SendTargets {
    asio::ip::address_v4 local;                        // the multicast interface
    std::vector<asio::ip::udp::endpoint> sacnUnicast;  // empty: multicast
    std::vector<asio::ip::udp::endpoint> artnet;       // unicast or the directed broadcast
};

struct InputCounters {
    uint64_t framesRead = 0;
    uint64_t otherStartCode = 0;  // frames not of levels (start code 0), not sent
    uint64_t sacnPackets = 0;
    uint64_t artnetPackets = 0;
    uint64_t sendErrors = 0;
    uint64_t inputLosses = 0;  // times the frames stopped for the loss time
    Millis lastRead = 0;
};

class InputSender {
public:
    static constexpr Millis kKeepAlive = 1000;
    // As sACN's data loss time-out.
    static constexpr Millis kInputLoss = 2500;

    InputSender(asio::io_context& io, const InputMapping& mapping, const sacn::Cid& cid, const std::string& name,
                const SendTargets& targets);
    bool Open(std::string* error);

    void OnFrame(const uint8_t* data, size_t size, Millis now);
    // Sends the last frame again when it is due.
    void OnIdle(Millis now);
    // Milliseconds until the next keep-alive is due (at most kKeepAlive).
    Millis UntilDue(Millis now) const;
    void Terminate();

    InputCounters Counters();
    const InputMapping& Mapping() const { return mapping_; }
    // "sACN 7, Art-Net 0:0:7"
    std::string Name() const;

private:
    void Send(Millis now, bool terminated);
    void EndStream();
    void SendTo(asio::ip::udp::socket& socket, const std::vector<asio::ip::udp::endpoint>& to, size_t size,
                uint64_t* sent);

    const InputMapping mapping_;
    const std::string name_;
    sacn::SourceInfo source_;
    SendTargets targets_;
    std::vector<asio::ip::udp::endpoint> sacnTo_;
    asio::ip::udp::socket sacnSocket_;
    asio::ip::udp::socket artnetSocket_;
    Frame last_;
    bool haveFrame_ = false;
    bool lost_ = false;  // no frame for the loss time: nothing is sent
    Millis lastRead_ = 0;
    Millis lastSent_ = 0;
    uint8_t sacnSequence_ = 0;
    uint8_t artnetSequence_ = 0;
    std::array<uint8_t, sacn::layout::kDataMax> packet_{};
    std::mutex countersMutex_;
    InputCounters counters_;
};

}  // namespace program
}  // namespace bridge
