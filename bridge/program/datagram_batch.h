// Datagrams taken from a socket several at a time where the system allows it
// (Linux: one recvmmsg), into buffers made once, so that a burst costs one
// system call per batch instead of one a datagram.
#pragma once
#include <array>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>

#include "program/net.h"

namespace bridge {
namespace program {

struct DatagramBatch {
    static constexpr size_t kCapacity = 32;
    static constexpr size_t kDatagramSize = 1500;
    // Entry i: the datagram's bytes, how many, and its sender.
    std::array<std::array<uint8_t, kDatagramSize>, kCapacity> data{};
    std::array<size_t, kCapacity> size{};
    std::array<asio::ip::udp::endpoint, kCapacity> from{};
};

// Takes up to `count` (at most kCapacity) of the datagrams already queued on
// `socket`, never waiting for more, into the batch's first entries in their
// order of arrival; a datagram longer than kDatagramSize is cut there, as a
// single receive cuts it. Returns how many: 0 when none is queued or the
// socket reports an error. Linux: one recvmmsg; Windows: one receive a
// datagram while the socket has one queued.
size_t ReceiveQueued(asio::ip::udp::socket& socket, DatagramBatch* batch, size_t count);

// How the loop learns of datagrams. A readiness-based system (Linux's epoll)
// waits for the socket to be readable and then takes the queue: one wake and
// one call for a datagram that comes alone. A completion-based one
// (Windows) keeps a receive under way and takes the rest of the queue after
// it.
#ifdef _WIN32
constexpr bool kReadWhenReadable = false;
#else
constexpr bool kReadWhenReadable = true;
#endif

}  // namespace program
}  // namespace bridge
