/*
 * Builds the web console's server side and settles how its user gets in. Attach comes first, then
 * Start, which parses the address, settles the tokens, stacks the API, the live feed and the
 * server, listens, and only then makes the access line and starts the directory. Interfaces the
 * directory finds later come in through Adopt on the event loop. Stop closes the server before the
 * directory and takes the URL file away.
 */
#include "program/bridge_console.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "console/assets.h"
#include "program/file_replace.h"
#include "program/platform.h"
#include "vexa.h"

#ifdef _WIN32
#include <io.h>
#define VEXA_ISATTY(f) _isatty(_fileno(f))
#else
#include <unistd.h>
#define VEXA_ISATTY(f) isatty(fileno(f))
#endif

namespace bridge {
namespace program {

namespace {

// Looking for interfaces plugged in later is only done while vexa console
// drives every one; otherwise the directory only keeps the descriptions
// fresh, a walk costing tens of milliseconds of CPU.
constexpr std::chrono::milliseconds kLookEvery{1000};
constexpr std::chrono::milliseconds kDescribeEvery{10000};

// 32 characters of 62: 190 bits from the system's random source.
std::string MakeToken()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<int> pick(0, 61);
    std::string token;
    // The range 0 to 61 takes in the 62 characters and leaves out the array's closing zero.
    for (int i = 0; i < 32; ++i) token += kAlphabet[pick(random)];
    return token;
}

std::string UrlFileBeside(const std::string& statePath)
{
    const std::filesystem::path state = std::filesystem::u8path(statePath.empty() ? DefaultStatePath() : statePath);
    return (state.parent_path() / "console-url").u8string();
}

}  // namespace

BridgeConsole::BridgeConsole(boost::asio::io_context& io, const BridgeConfig& config, Routes& routes, Router& router,
                             ProgramConsoleModel::StatusSource status)
    : io_(io),
      config_(config),
      routes_(routes),
      outputs_(routes, router),
      directory_(config.console.everyInterface ? kLookEvery : kDescribeEvery, config.console.everyInterface,
                 [this](const std::string& id) {
                     // Posted, not called: Adopt changes routes_ and outputs_, which belong to the
                     // loop, whichever thread the directory reports on.
                     if (config_.console.everyInterface) boost::asio::post(io_, [this, id] { Adopt(id); });
                 }),
      model_(config, outputs_, directory_, std::move(status))
{
}

BridgeConsole::~BridgeConsole() { Stop(); }

void BridgeConsole::Attach()
{
    // The links come before outputs_.Attach, so that the configured interfaces are there when it
    // gives out the layers.
    for (const std::string& id : config_.console.interfaces) routes_.AddLink(id, "console");
    outputs_.Attach();
}

bool BridgeConsole::Start(std::string* error)
{
    if (!ParseListen(config_.console.listen, &address_, &port_, error)) return false;
    console::ApiConfig api;
    api.access.controlToken = config_.console.token;
    api.access.viewToken = config_.console.viewToken;
    api.access.loopbackOnly = IsLoopbackAddress(address_);
    // A configured view token alone does not prevent this: off loopback there must be a control
    // token.
    if (!api.access.loopbackOnly && api.access.controlToken.empty()) {
        madeToken_ = MakeToken();
        api.access.controlToken = madeToken_;
    }
    api.version = VEXA_VERSION_STRING;
    api.assets = &console::FindAsset;
    api_.reset(new console::Api(model_, api));
    live_.reset(new ConsoleLiveFeeds(*api_, model_));
    // The handler reads api_ at each request, so the API is made before the server and, declared
    // earlier, outlives it on destruction.
    server_.reset(new ConsoleServer(
        io_, ConsoleServerOptions{}, [this](const HttpRequest& request) { return api_->Handle(request); },
        live_.get()));
    std::string why;
    if (!server_->Start(address_, port_, &why)) {
        *error = "console: cannot listen on " + config_.console.listen + " (" + why + ")";
        return false;
    }
    const std::string host = address_.find(':') != std::string::npos ? "[" + address_ + "]" : address_;
    const std::string base = "http://" + host + ":" + std::to_string(port_) + "/";
    // After listening, so an address already taken leaves no URL file behind.
    if (!ShowAccess(base, error)) return false;
    directory_.Start();
    return true;
}

// A token made here is shown with the URL on a terminal only; otherwise it
// goes to a file of the owner's alone.
bool BridgeConsole::ShowAccess(const std::string& base, std::string* error)
{
    announcement_ = "console " + base;
    if (madeToken_.empty()) return true;
    const std::string url = base + "?token=" + madeToken_;
    if (VEXA_ISATTY(stderr)) {
        announcement_ = "console " + url;
        return true;
    }
    const std::string file = UrlFileBeside(config_.network.statePath);
    std::string why;
    if (!ReplaceFileWithText(file, url + "\n", FileReaders::Owner, false, &why)) {
        *error = "console: cannot write its URL with the token to " + file + " (" + why + ")";
        return false;
    }
    // Set only once the write has succeeded: Stop removes just a file this run wrote.
    urlFile_ = file;
    announcement_ += " (its URL with the token in " + file + ")";
    return true;
}

// Can run again from the destructor, or before Start has made a server: hence the null check and
// the cleared urlFile_.
void BridgeConsole::Stop()
{
    if (server_) server_->Stop();
    directory_.Stop();
    if (!urlFile_.empty()) RemoveFile(urlFile_);
    urlFile_.clear();
}

void BridgeConsole::Adopt(const std::string& id)
{
    if (outputs_.Find(id) != nullptr) return;
    InterfaceLink* link = routes_.AddLink(id, "console");
    outputs_.Add(link);
    link->Start();
}

}  // namespace program
}  // namespace bridge
