// The receive loops' batches (ReceiveQueued): a burst queued on a UDP socket
// comes back whole and in order, up to a batch a call (Linux: one recvmmsg
// each), with each datagram's size and sender; an empty socket answers at
// once. Sockets on 127.0.0.1 only: nothing leaves the machine.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "program/datagram_batch.h"

using namespace bridge::program;
using asio::ip::udp;

namespace {

// A receiving and a sending socket on the loopback, each on a port of its own.
struct LoopbackPair {
    LoopbackPair() : receiver(io), sender(io)
    {
        const udp::endpoint any(asio::ip::address_v4::loopback(), 0);
        receiver.open(udp::v4(), error);
        if (!error) receiver.bind(any, error);
        if (!error) receiver.set_option(asio::socket_base::receive_buffer_size(4 * 1024 * 1024), error);
        if (!error) sender.open(udp::v4(), error);
        if (!error) sender.bind(any, error);
    }

    // Datagram i: `size` bytes, its first two the number i.
    void Send(uint16_t i, size_t size)
    {
        std::vector<uint8_t> bytes(size, static_cast<uint8_t>(0xA0 + i % 16));
        if (size >= 2) {
            bytes[0] = static_cast<uint8_t>(i >> 8);
            bytes[1] = static_cast<uint8_t>(i);
        }
        sender.send_to(asio::buffer(bytes), receiver.local_endpoint());
    }

    // Until what was sent is queued on the receiver (the loopback hands it
    // on right after the send, but not within it).
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    asio::io_context io;
    error_code error;
    udp::socket receiver;
    udp::socket sender;
};

size_t SizeOf(uint16_t i) { return 20 + (i * 37) % 600; }

TEST(DatagramBatch, ABurstComesBackInOrderABatchACall)
{
    LoopbackPair pair;
    if (pair.error) GTEST_SKIP() << "no UDP on the loopback: " << pair.error.message();
    constexpr uint16_t kCount = 100;
    for (uint16_t i = 0; i < kCount; ++i) pair.Send(i, SizeOf(i));
    LoopbackPair::Settle();

    DatagramBatch batch;
    int calls = 0;
    uint16_t next = 0;
    while (next < kCount && calls < 10) {
        const size_t got = ReceiveQueued(pair.receiver, &batch, DatagramBatch::kCapacity);
        ++calls;
        ASSERT_GT(got, 0u) << "call " << calls << " found nothing, " << next << " taken";
        for (size_t k = 0; k < got; ++k, ++next) {
            ASSERT_EQ(SizeOf(next), batch.size[k]) << "datagram " << next;
            EXPECT_EQ(next, (batch.data[k][0] << 8) | batch.data[k][1]) << "out of order at " << next;
            EXPECT_EQ(static_cast<uint8_t>(0xA0 + next % 16), batch.data[k][batch.size[k] - 1]);
            EXPECT_EQ(pair.sender.local_endpoint(), batch.from[k]);
        }
    }
    EXPECT_EQ(kCount, next) << "every datagram, none lost";
    EXPECT_LE(calls, (kCount + 31) / 32) << "a batch of up to 32 a call";

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, ReceiveQueued(pair.receiver, &batch, DatagramBatch::kCapacity)) << "the queue is empty";
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100)) << "never waits";
}

TEST(DatagramBatch, TakesNoMoreThanAsked)
{
    LoopbackPair pair;
    if (pair.error) GTEST_SKIP() << "no UDP on the loopback: " << pair.error.message();
    for (uint16_t i = 0; i < 10; ++i) pair.Send(i, SizeOf(i));
    LoopbackPair::Settle();

    DatagramBatch batch;
    ASSERT_EQ(4u, ReceiveQueued(pair.receiver, &batch, 4));
    EXPECT_EQ(3, batch.data[3][1]);
    ASSERT_EQ(6u, ReceiveQueued(pair.receiver, &batch, 40))
        << "more than a batch asked: a batch at most, here the rest";
    EXPECT_EQ(4, batch.data[0][1]);
    EXPECT_EQ(9, batch.data[5][1]);
}

TEST(DatagramBatch, AnEmptySocketAnswersAtOnce)
{
    LoopbackPair pair;
    if (pair.error) GTEST_SKIP() << "no UDP on the loopback: " << pair.error.message();
    DatagramBatch batch;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, ReceiveQueued(pair.receiver, &batch, DatagramBatch::kCapacity));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
}

#ifndef _WIN32
// As a single receive cuts it (Windows refuses such a datagram instead).
TEST(DatagramBatch, ALongDatagramIsCutAtTheBuffer)
{
    LoopbackPair pair;
    if (pair.error) GTEST_SKIP() << "no UDP on the loopback: " << pair.error.message();
    pair.Send(1, 2000);
    pair.Send(2, 30);
    LoopbackPair::Settle();

    DatagramBatch batch;
    ASSERT_EQ(2u, ReceiveQueued(pair.receiver, &batch, DatagramBatch::kCapacity));
    EXPECT_EQ(DatagramBatch::kDatagramSize, batch.size[0]);
    EXPECT_EQ(30u, batch.size[1]);
    EXPECT_EQ(2, batch.data[1][1]);
}
#endif

}  // namespace
