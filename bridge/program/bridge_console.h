// The web console in the running program: its local layers over the
// interfaces' output (ConsoleOutputs), its model, the API and the live feed
// of its core, and the HTTP/WebSocket server, all on the bridge's one event
// loop. `vexa bridge --http` and `vexa console` run it; without a console
// configured nothing of it is made.
//
// Access: a loopback listen address needs no token. Any other address with
// no token configured gets one made at start (from the system's random
// source); its URL with the token is shown on a terminal only. Otherwise it
// is written, in a file only its owner may read, to `console-url` beside the
// state file, which the start line names: a token in a log or the journal
// would be readable by whoever reads those. The file is removed at the end.
#pragma once
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>

#include "console/api.h"
#include "program/config.h"
#include "program/console_model_impl.h"
#include "program/console_outputs.h"
#include "program/console_server/console_live_feeds.h"
#include "program/console_server/console_server.h"
#include "program/interface_directory.h"
#include "program/router.h"
#include "program/routes.h"

namespace bridge {
namespace program {

class BridgeConsole {
public:
    BridgeConsole(boost::asio::io_context& io, const BridgeConfig& config, Routes& routes, Router& router,
                  ProgramConsoleModel::StatusSource status);
    ~BridgeConsole();

    ProgramConsoleModel& Model() { return model_; }
    // Before the links start: the console's interfaces are made (-d) and
    // every link gets its local layer.
    void Attach();
    // After the links started: listens and looks for interfaces. False with
    // `error` when the address cannot be taken.
    bool Start(std::string* error);
    // For the start line: "console http://127.0.0.1:9090/" and, with a token
    // made here, where it is.
    const std::string& Announcement() const { return announcement_; }
    // After the loop has ended, before the links stop.
    void Stop();

private:
    // An interface the directory listed for the first time (vexa console
    // without -d), on the I/O thread.
    void Adopt(const std::string& id);
    bool ShowAccess(const std::string& base, std::string* error);

    boost::asio::io_context& io_;
    const BridgeConfig& config_;
    Routes& routes_;
    ConsoleOutputs outputs_;
    InterfaceDirectory directory_;
    ProgramConsoleModel model_;
    std::string address_;
    uint16_t port_ = 0;
    std::string madeToken_;
    std::string urlFile_;
    std::string announcement_;
    std::unique_ptr<console::Api> api_;
    std::unique_ptr<ConsoleLiveFeeds> live_;
    std::unique_ptr<ConsoleServer> server_;
};

}  // namespace program
}  // namespace bridge
