// The console's transport alone, with stand-ins for the console's core
// (fake_console.h), for clients run against it from outside: listens on
// ADDRESS PORT, says so on stdout, and stops on SIGTERM or SIGINT by
// stopping the server, after which its loop ends by itself.
// Usage: console_server_host ADDRESS PORT [IDLE_MS]
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_server/fake_console.h"
#include "program/console_server/console_server.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: console_server_host ADDRESS PORT [IDLE_MS]\n");
        return 2;
    }
    bridge::program::ConsoleServerOptions options;
    if (argc > 3) options.idleTimeout = std::chrono::milliseconds(std::atol(argv[3]));
    boost::asio::io_context io;
    console_test::FakeLive live;
    bridge::program::ConsoleServer server(io, options, console_test::EchoRequest, &live);
    std::string error;
    if (!server.Start(argv[1], static_cast<uint16_t>(std::atoi(argv[2])), &error)) {
        std::fprintf(stderr, "console_server_host: %s\n", error.c_str());
        return 3;
    }
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&server](const boost::system::error_code& e, int) {
        if (!e) server.Stop();
    });
    std::printf("listening on %s port %u\n", server.Endpoint().address().to_string().c_str(),
                static_cast<unsigned>(server.Endpoint().port()));
    std::fflush(stdout);
    io.run();
    std::printf("ended\n");
    return 0;
}
