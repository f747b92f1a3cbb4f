// What the console reads and changes, as the program gives it: the
// interfaces, their frames and local layers, the blackout, the status and
// what is seen on the network. The API (api.h) and the WebSocket side
// (live_feed.h) work only through this interface, so they are tested with a
// fake and the program implements it over its own parts. Called on the
// event loop only; nothing here is on a data path.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/frame.h"
#include "console/local_layer.h"

namespace bridge {
namespace console {

// A mapping between an interface and a universe.
struct UniverseMapping {
    enum class Protocol : uint8_t { None, Sacn, Artnet };
    Protocol protocol = Protocol::None;
    uint16_t sacnUniverse = 0;   // sACN: 1..63999
    std::string artnetUniverse;  // Art-Net: "net:subnet:universe", "0:0:1"
};

struct InterfaceCounters {
    uint64_t framesWritten = 0;
    uint64_t framesSent = 0;
    uint64_t framesReplaced = 0;
    uint64_t framesReceived = 0;
    uint64_t framesOverwritten = 0;
    uint64_t writesFailed = 0;
    uint64_t readsFailed = 0;
    uint64_t reconnections = 0;
};

struct InterfaceRecord {
    std::string id;              // as the configuration names it: "2468"
    std::string interfaceClass;  // "usb" or "file"
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
    std::string path;
    std::string state = "waiting";  // "waiting", "running", "disconnected"
    InterfaceCounters counters;
    UniverseMapping output;  // network to interface
    UniverseMapping input;   // interface to network
};

struct SacnSourceView {
    std::string cid;
    std::string name;
    std::string ip;  // "a.b.c.d"
    std::vector<uint16_t> universes;
    Millis lastSeenMs = 0;  // milliseconds ago
};

struct ArtnetSenderView {
    std::string ip;
    std::vector<std::string> universes;  // "0:0:1"
    Millis lastSeenMs = 0;
};

struct NetworkView {
    std::vector<SacnSourceView> sacnSources;
    std::vector<ArtnetSenderView> artnetSenders;
};

// One snapshot of the program's state folder.
struct SnapshotInfo {
    std::string name;
    std::string interfaceId;  // the interface it was taken from; "" when not said
    bool hasTaken = false;
    int64_t taken = 0;  // seconds since 1970 (UTC)
    std::string error;  // why its file does not read; "" when it does
};

enum class SnapshotResult : uint8_t {
    Ok,
    BadRequest,  // a bad name, an interface that has been sent nothing
    NotFound,    // no such interface or snapshot
    Failed,      // a file not written or not read
};

enum class ShowResult : uint8_t {
    Ok,
    BadRequest,  // a bad name, a show with nothing to play
    NotFound,    // no such show (no file of it)
    NotPlaying,  // a stop of a show that does not play
};

class ConsoleModel {
public:
    virtual ~ConsoleModel() = default;

    // Every interface of the configuration, in its order.
    virtual std::vector<InterfaceRecord> Interfaces() const = 0;
    // The frame going out to interface `id` now (network, local layer and
    // blackout applied); false for an unknown id. Size 0: nothing sent yet.
    virtual bool OutputFrame(std::string_view id, Frame* frame) const = 0;
    // The latest frame interface `id` received; false when it has received
    // none (or the id is unknown).
    virtual bool InputFrame(std::string_view id, Frame* frame) const = 0;
    // The local layer of interface `id`, nullptr for an unknown id. The
    // console changes it and then calls LayerChanged.
    virtual LocalLayer* Layer(std::string_view id) = 0;
    // The layer of `id` changed: the frame for the interface is to be
    // recomputed (LocalLayer::Apply) and offered.
    virtual void LayerChanged(std::string_view id) = 0;
    virtual bool Blackout() const = 0;
    // Every interface's frame is to be recomputed with the new state.
    virtual void SetBlackout(bool on) = 0;
    // The status model as one JSON object (program::StatusJson).
    virtual std::string StatusJson() const = 0;
    virtual NetworkView Network() const = 0;
    // One line for the log (stderr): parks, releases and blackouts, with the
    // address that asked for them.
    virtual void Log(const std::string& line) = 0;

    // The snapshots, by name. A model without them has none, and takes none.
    virtual std::vector<SnapshotInfo> Snapshots() const { return {}; }
    // Takes what goes out to interface `id` now as snapshot `name` (a name
    // checked by the caller), replacing one of the name.
    virtual SnapshotResult TakeSnapshot(const std::string& name, const std::string& id, SnapshotInfo* taken,
                                        std::string* error)
    {
        (void)name, (void)id, (void)taken;
        *error = "this console keeps no snapshots";
        return SnapshotResult::Failed;
    }
    // Snapshot `name`'s frame.
    virtual SnapshotResult SnapshotFrame(const std::string& name, Frame* frame, std::string* error) const
    {
        (void)name, (void)frame;
        *error = "this console keeps no snapshots";
        return SnapshotResult::NotFound;
    }

    // The shows as a JSON array of the status model's show records. A model
    // without shows has none, and plays none.
    virtual std::string ShowsJson() const { return "[]"; }
    // Starts show `name` (a name checked by the caller) from its beginning;
    // `priority` 0-200 or -1, `loop` 0/1 or -1 for the show's own.
    virtual ShowResult PlayShow(const std::string& name, int priority, int loop, const std::string& by,
                                std::string* error)
    {
        (void)name, (void)priority, (void)loop, (void)by;
        *error = "this console plays no shows";
        return ShowResult::NotFound;
    }
    virtual ShowResult StopShow(const std::string& name, const std::string& by, std::string* error)
    {
        (void)name, (void)by;
        *error = "this console plays no shows";
        return ShowResult::NotFound;
    }
};

}  // namespace console
}  // namespace bridge
