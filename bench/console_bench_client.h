// console_bench's stand-ins for a browser: a WebSocket client of /api/live
// and an HTTP/1.1 client on one kept-alive connection, each over a plain
// blocking socket to 127.0.0.1, sending the Host and Origin the console
// requires of a loopback listener with no token. Just enough of RFC 6455
// for the console's messages: masked text frames out, unmasked frames in,
// every ping answered, a close ends the client.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

class WsClient {
public:
    WsClient() = default;
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Connects and opens /api/live; false with the reason otherwise.
    bool Open(uint16_t port, std::string* error);
    bool SendText(std::string_view text);
    // Takes what the server sends for up to `waitMs` (0: only what is here
    // now), answering pings; false once the connection is closed or broken.
    bool Pump(int waitMs);
    uint64_t Messages() const { return messages_; }
    uint64_t Bytes() const { return bytes_; }

private:
    bool SendFrame(uint8_t opcode, std::string_view payload);
    // Handles the whole frames in `in_`; false on a close frame.
    bool TakeFrames();

    int fd_ = -1;
    std::string in_;
    uint64_t messages_ = 0, bytes_ = 0;
};

class HttpClient {
public:
    HttpClient() = default;
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    bool Connect(uint16_t port, std::string* error);
    // Sends one request with a JSON body and reads its answer; its status,
    // 0 when the connection failed.
    int Request(const char* method, const std::string& target, const std::string& body);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::string in_;
};

// A TCP port of 127.0.0.1 that no socket holds now.
uint16_t FreeTcpPort();

}  // namespace bench
