// The commands of the vexa program. Each takes its parsed options and
// returns the program's exit status (exit_codes.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexacli {

struct ListOptions {
    bool json = false;
};
int RunList(const ListOptions& options);

struct SendOptions {
    std::string id;                        // empty: the first interface
    std::vector<std::string> assignments;  // SLOT=VALUE
    std::string file;                      // more assignments; "-": standard input
    std::string startCode = "0";
    double fps = 0;       // with duration: frames per second
    double duration = 0;  // seconds; 0: the frame is sent once
};
int RunSend(const SendOptions& options);

struct FadeOptions {
    std::string id;
    std::vector<std::string> from;  // SLOT=VALUE of the first scene
    std::vector<std::string> to;    // and of the last
    std::string startCode = "0";
    double seconds = 1;
    double fps = 0;  // 0: as fast as the interface takes frames
};
int RunFade(const FadeOptions& options);

struct MonitorOptions {
    std::string id;
    bool json = false;
    long frames = 0;      // stop after this many frames; 0: no limit
    double duration = 0;  // stop after this many seconds; 0: no limit
    double hold = 1;      // seconds a changed slot stays marked on the grid
};
int RunMonitor(const MonitorOptions& options);

struct TimingOptions {
    std::string id;
    std::vector<int32_t> values;  // three
};
int RunTiming(const TimingOptions& options);

struct StatusOptions {
    std::string id;
    bool json = false;
};
int RunStatus(const StatusOptions& options);

// "vexa 1.0.0 (library 1.0.0)".
std::string VersionLine();
int RunVersion();

struct BridgeOptions {
    std::vector<std::string> sacn;      // UNIVERSE=INTERFACE
    std::vector<std::string> artnet;    // NET:SUB:UNI=INTERFACE
    std::string config;                 // TOML file
    double statusInterval = -1;         // seconds; -1: the file's or 10
    std::string lossPolicy;             // "hold" or "blackout"; empty: the file's or hold
    double duration = 0;                // seconds; 0: until SIGINT/SIGTERM
    std::vector<std::string> sacnIn;    // INTERFACE=UNIVERSE[@PRIORITY]
    std::vector<std::string> artnetIn;  // INTERFACE=NET:SUB:UNI
    std::vector<std::string> sacnTo;    // unicast destinations
    std::vector<std::string> artnetTo;
    std::string bind;   // local IPv4 address
    std::string name;   // source name
    std::string state;  // state file
    bool statusJson = false;
    bool status = false;               // print a running bridge's status and end
    std::string snapshot;              // --snapshot NAME of interface -d: asked of the running bridge
    std::string http;                  // the console's ADDRESS:PORT; empty: the file's (vexa console: 127.0.0.1:9090)
    bool console = false;              // vexa console: the bridge with a console over the interfaces
    std::vector<std::string> devices;  // vexa console -d; empty: every attached interface
    std::vector<std::string> play;     // --play NAME[@PRIORITY] or FILE: shows played from the start, looped
    std::string record;                // --record FILE: what goes to the interfaces, as a show
};
int RunBridgeCommand(const BridgeOptions& options);

struct RecordOptions {
    std::string file;                 // the show file to make
    std::vector<std::string> sacn;    // UNIVERSE
    std::vector<std::string> artnet;  // NET:SUB:UNI
    double duration = 0;              // seconds; 0: until SIGINT/SIGTERM
    std::string bind;                 // local IPv4 address
    bool force = false;               // overwrite an existing file
};
int RunRecord(const RecordOptions& options);

struct PlayOptions {
    std::string file;
    std::vector<std::string> sacn;    // UNIVERSE=INTERFACE
    std::vector<std::string> artnet;  // NET:SUB:UNI=INTERFACE
    bool loop = false;
};
int RunPlay(const PlayOptions& options);

}  // namespace vexacli
