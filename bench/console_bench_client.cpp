#include "console_bench_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int ConnectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // Each message goes out as it is written, as a browser's does.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

bool SendAll(int fd, const char* data, size_t size)
{
    // send may take only part of the data, so the rest is offered again. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return instead of a SIGPIPE that would end the
    // process.
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n, size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads into `in` until it holds "\r\n\r\n"; the header's length, 0 on a
// broken connection.
size_t ReadHeader(int fd, std::string* in)
{
    char buffer[4096];
    for (;;) {
        // Searched before the first recv, since bytes left from an earlier read may already hold
        // the whole header. Whatever follows the header stays in `in` for the caller.
        const size_t end = in->find("\r\n\r\n");
        if (end != std::string::npos) return end + 4;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        in->append(buffer, static_cast<size_t>(n));
    }
}

std::string HostOf(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

WsClient::~WsClient()
{
    if (fd_ >= 0) close(fd_);
}

bool WsClient::Open(uint16_t port, std::string* error)
{
    fd_ = ConnectTo(port);
    // The comma expression stores the reason, then returns false.
    if (fd_ < 0) return *error = "cannot connect to the console", false;
    const std::string host = HostOf(port);
    const std::string request = "GET /api/live HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!SendAll(fd_, request.data(), request.size())) return *error = "cannot send the upgrade", false;
    const size_t header = ReadHeader(fd_, &in_);
    if (header == 0) return *error = "no answer to the upgrade", false;
    if (in_.compare(0, 12, "HTTP/1.1 101") != 0)
        return *error = "upgrade refused: " + in_.substr(0, in_.find('\r')), false;
    // Frames can arrive in the same read as the 101 answer. They are handled now, as Pump looks at
    // `in_` only after receiving more.
    in_.erase(0, header);
    return TakeFrames();
}

bool WsClient::SendText(std::string_view text) { return SendFrame(0x1, text); }

bool WsClient::SendFrame(uint8_t opcode, std::string_view payload)
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    const size_t n = payload.size();
    // The second byte holds the mask bit and a length up to 125; 126 and 127 announce a 2-byte or
    // 8-byte big-endian length instead. A payload of 300 bytes gives 0xFE 0x01 0x2C.
    if (n < 126) {
        frame += static_cast<char>(0x80 | n);
    } else if (n < 65536) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(n >> 8), frame += static_cast<char>(n & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int b = 7; b >= 0; --b) frame += static_cast<char>((static_cast<uint64_t>(n) >> (8 * b)) & 0xFF);
    }
    // A client's frames must be masked: the four bytes travel ahead of the payload, and the server
    // repeats the same XOR to undo it.
    const uint8_t mask[4] = {0x3A, 0x5C, 0x96, 0xE1};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < n; ++i) frame += static_cast<char>(payload[i] ^ static_cast<char>(mask[i % 4]));
    return SendAll(fd_, frame.data(), frame.size());
}

bool WsClient::TakeFrames()
{
    for (;;) {
        // True here means "wait for more": an incomplete frame stays in `in_` untouched and is
        // parsed again from its first byte next time.
        if (in_.size() < 2) return true;
        const auto* p = reinterpret_cast<const uint8_t*>(in_.data());
        const uint8_t opcode = p[0] & 0x0F;
        const bool fin = (p[0] & 0x80) != 0;
        uint64_t length = p[1] & 0x7F;
        size_t at = 2;
        if (length >= 126) {
            const size_t bytes = length == 126 ? 2 : 8;
            if (in_.size() < at + bytes) return true;
            length = 0;
            // Big-endian: after a 126, the bytes 0x01 0x2C give 300, and the payload starts at
            // offset 4.
            for (size_t b = 0; b < bytes; ++b) length = (length << 8) | p[at + b];
            at += bytes;
        }
        if (in_.size() < at + length) return true;
        const std::string_view payload(in_.data() + at, static_cast<size_t>(length));
        if (opcode == 0x8) return false;
        // A pong returns the ping's payload. It has to go out before the erase below, because
        // `payload` points into `in_`.
        if (opcode == 0x9 && !SendFrame(0xA, payload)) return false;
        // Continuation, text and binary frames. Bytes count for each fragment but a message only
        // at its last: fragments of 100 and 50 bytes add 150 bytes and one message.
        if (opcode <= 0x2) {
            bytes_ += length;
            if (fin) ++messages_;
        }
        in_.erase(0, at + static_cast<size_t>(length));
    }
}

bool WsClient::Pump(int waitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // Past the deadline the timeout is 0, so the loop still drains what has already arrived
        // and returns at the first poll that finds nothing.
        const int ready = poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (ready < 0) return false;
        if (ready == 0) return true;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // A hangup also wakes poll; recv then reports the end or the error.
        if (n <= 0) return false;
        in_.append(buffer, static_cast<size_t>(n));
        if (!TakeFrames()) return false;
    }
}

HttpClient::~HttpClient()
{
    if (fd_ >= 0) close(fd_);
}

bool HttpClient::Connect(uint16_t port, std::string* error)
{
    port_ = port;
    fd_ = ConnectTo(port);
    if (fd_ < 0) return *error = "cannot connect to the console", false;
    return true;
}

int HttpClient::Request(const char* method, const std::string& target, const std::string& body)
{
    const std::string host = HostOf(port_);
    const std::string request =
        std::string(method) + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (!SendAll(fd_, request.data(), request.size())) return 0;
    const size_t header = ReadHeader(fd_, &in_);
    if (header == 0 || in_.size() < 12) return 0;
    // The status follows the nine characters of "HTTP/1.1 ", and atoi stops at the space after it.
    const int status = std::atoi(in_.c_str() + 9);
    // The console's answers carry their length (no chunks).
    size_t length = 0;
    const size_t field = in_.find("\r\nContent-Length:");
    // A match beyond the header would be body text, so it is ignored. The 17 skips the line break
    // and the field name with its colon; strtoul passes over the space. Without the field the body
    // counts as empty.
    if (field != std::string::npos && field < header) length = std::strtoul(in_.c_str() + field + 17, nullptr, 10);
    char buffer[4096];
    // With a 120-byte header and a length of 30, reading goes on until 150 bytes are held. The
    // body must be consumed whole, or its rest would be taken for the start of the next answer.
    while (in_.size() < header + length) {
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        in_.append(buffer, static_cast<size_t>(n));
    }
    in_.erase(0, header + length);
    return status;
}

// Binding to port 0 makes the kernel pick a free port, which getsockname then reads back. The
// socket is closed before returning so that the caller can bind the number itself; 0 means that a
// step failed.
uint16_t FreeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in a = Loopback(0);
    socklen_t size = sizeof a;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    close(fd);
    return port;
}

}  // namespace bench
