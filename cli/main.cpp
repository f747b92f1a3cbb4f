// vexa: DMX512 interfaces from the command line, through the library's public
// calls only. The command line is read by CLI11; each command lives in its
// own commands_*.cpp.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"

namespace {

using namespace vexacli;

// The numbers repeat the ExitCode values as plain text, so a change in exit_codes.h has to be made
// here by hand too. main sets this as the footer of the program's own help; the commands that need
// a footer set their own.
const char* const kAfterHelp = "Exit status: 0 done, 1 usage error, 2 no (such) interface, 3 the interface failed,\n"
                               "4 a file could not be written.\n"
                               "Slots count from 1. `vexa <command> --help` describes a command.";

// Binds -d/--device to *id. CLI11 keeps the reference and writes through it only during the parse,
// so the string has to live until then. When an optional device is not given, *id stays as the
// caller made it.
void AddDevice(CLI::App* command, std::string* id, bool required)
{
    CLI::Option* option = command->add_option("-d,--device", *id, "identifier of the interface (see `vexa list`)");
    if (required) {
        // timing and status ask for this, so leaving out -d there ends as a usage error before
        // their callback runs, and no interface is picked on the user's behalf.
        option->required();
    } else {
        option->description("identifier of the interface (see `vexa list`); default: the first one");
    }
}


#ifdef VEXA_HAVE_BRIDGE
// The options `vexa bridge` and `vexa console` share.
void AddBridgeOptions(CLI::App* command, BridgeOptions* options)
{
    // The mapping words are bound as plain text with no check attached, so the ranges in these
    // help texts are not enforced by CLI11: a word such as 0=2468 passes the parse and reaches
    // RunBridgeCommand as typed.
    command->add_option("--sacn", options->sacn, "UNIVERSE=INTERFACE: sACN universe 1-63999 to an interface");
    command->add_option("--artnet", options->artnet, "NET:SUB:UNI=INTERFACE: Art-Net Port-Address to an interface");
    command->add_option("--sacn-in", options->sacnIn,
                        "INTERFACE=UNIVERSE[@PRIORITY]: an interface's input sent as sACN universe 1-63999 "
                        "(priority 0-200, default 100)");
    command->add_option("--artnet-in", options->artnetIn,
                        "INTERFACE=NET:SUB:UNI: an interface's input sent as ArtDmx to that Port-Address");
    command->add_option("--sacn-to", options->sacnTo,
                        "ADDRESS: send sACN by unicast to this IPv4 address (repeatable; default: multicast "
                        "239.255.hi.lo)");
    command->add_option("--artnet-to", options->artnetTo,
                        "ADDRESS: send ArtDmx by unicast to this IPv4 address (repeatable; default: the "
                        "network's directed broadcast)");
    command->add_option("--bind", options->bind,
                        "ADDRESS: the local IPv4 address whose network interface the bridge uses (default: the "
                        "first one up that is not loopback)");
    command->add_option("--name", options->name, "source name sent in sACN and ArtPollReply");
    command->add_option("--state", options->state,
                        "FILE keeping the bridge's sACN identity (CID) across starts (default: "
                        "$XDG_STATE_HOME/vexa/bridge-state.toml, or %LOCALAPPDATA%\\vexa on Windows)");
    command->add_flag("--status-json", options->statusJson,
                      "status records as one JSON object per line on standard output (with --status: "
                      "the running bridge's record)");
    command->add_option("-c,--config", options->config,
                        "TOML file with [[sacn]], [[artnet]] and [[input]] mappings, the network keys and [console]");
    // The check runs during the parse, so a value below 0 or above 86400 (24 hours of 3600 s) is a
    // usage error and no bridge starts. 0 is inside the range because it has a meaning of its own
    // here: no status lines.
    command
        ->add_option("--status-interval", options->statusInterval, "seconds between status lines (0: none; default 10)")
        ->check(CLI::Range(0.0, 86400.0));
    // IsMember is given no filter, so the word has to match exactly, case included: `hold` passes
    // and `Hold` is refused. A new policy has to be added to this set as well as to the help text.
    command->add_option("--loss-policy", options->lossPolicy, "hold (default) or blackout")
        ->check(CLI::IsMember({"hold", "blackout"}));
    command->add_option("--duration", options->duration, "stop after this many seconds")
        ->check(CLI::Range(0.0, 86400.0));
    command->add_option("--play", options->play,
                        "NAME[@PRIORITY] or FILE: play the show NAME.vxs of the state folder (or FILE) from the "
                        "start, looped, as a source of the universes it holds at PRIORITY 0-200 (default 99: a "
                        "console at sACN's default 100 takes over); repeatable");
    command->add_option("--record", options->record,
                        "FILE: record every frame that goes to the interfaces into this new show file (universes "
                        "named by interface; --play plays it back to them, vexa play does not)");
    command->add_option("--http", options->http,
                        "ADDRESS:PORT: serve the web console there (vexa console: default 127.0.0.1:9090; an "
                        "address that is not loopback needs a token, made at start unless configured)");
}
#endif

}  // namespace

// Registers the commands, each with its own options object and a callback, then parses once. CLI11
// fills the chosen command's options and calls its callback from within app.parse; the callback
// stores the exit status in `status`, which main returns. Option bindings and callbacks hold
// references to locals of main, so these must stay in main's outer scope and not move into a
// narrower block.
int main(int argc, char** argv)
{
    CLI::App app{"vexa: list, drive and watch USB DMX512 interfaces"};
    app.footer(kAfterHelp);
    // Exactly one command is demanded. A bare `vexa` skips the check of argv[1] further down,
    // fails in the parse on this rule and ends with kExitUsage.
    app.require_subcommand(1);
    int status = kExitOk;

    ListOptions list;
    CLI::App* listCommand = app.add_subcommand("list", "list the attached interfaces");
    listCommand->add_flag("--json", list.json, "one JSON array of records");
    // Runs inside app.parse, after the whole command line has been read and checked. A callback
    // returns nothing to CLI11, so the result of RunList leaves through `status`; the other
    // commands do the same.
    listCommand->callback([&] { status = RunList(list); });

    SendOptions send;
    CLI::App* sendCommand = app.add_subcommand("send", "send one frame, or repeat it at a rate");
    AddDevice(sendCommand, &send.id, false);
    // The words that belong to no option are gathered here, so `1=255 2-4=50%` arrives as two
    // assignments. They are not required, since the assignments may come from --file instead.
    sendCommand->add_option("assignments", send.assignments,
                            "SLOT=VALUE: slot 1-512 or a range FIRST-LAST, value 0-255 or 0%-100% "
                            "(e.g. 1=255 2-4=50% 5-512=0); slots not named are 0");
    sendCommand->add_option("-f,--file", send.file,
                            "read more assignments from a file (- for standard input); lines of up to 65536 bytes");
    sendCommand->add_option("-s,--start-code", send.startCode, "start code 0-255 (default 0)");
    // The lower bound keeps 0 out, so a rate that was given can be divided by: the time between
    // frames, 1/fps, runs from 1 ms at 1000 to 10 s at 0.1. That --fps and --duration belong
    // together is said only in the help; CLI11 is not told to demand both.
    sendCommand->add_option("--fps", send.fps, "with --duration: frames per second")->check(CLI::Range(0.1, 1000.0));
    sendCommand->add_option("--duration", send.duration, "with --fps: seconds to repeat the frame")
        ->check(CLI::Range(0.0, 86400.0));
    sendCommand->footer("The frame ends at the highest slot named. Example: vexa send -d 2468 1-3=255 4=50%\n");
    sendCommand->callback([&] { status = RunSend(send); });

    FadeOptions fade;
    CLI::App* fadeCommand = app.add_subcommand("fade", "fade from one scene to another");
    AddDevice(fadeCommand, &fade.id, false);
    fadeCommand->add_option("--from", fade.from, "SLOT=VALUE assignments of the first scene (default all 0)");
    // Only the last scene is required, because the first one has a default of all slots at 0.
    // `vexa fade --to 1=255` is therefore a complete command.
    fadeCommand->add_option("--to", fade.to, "SLOT=VALUE assignments of the last scene")->required();
    // 0 passes the check, so RunFade has to cope with a fade that takes no time and must not
    // divide by the seconds unguarded.
    fadeCommand->add_option("-t,--time", fade.seconds, "seconds the fade takes (default 1)")
        ->check(CLI::Range(0.0, 86400.0));
    // The limit of 44 in the help applies when no rate is given. A given rate is held only to 0.1
    // to 1000, so `--fps 100` passes the parse.
    fadeCommand
        ->add_option("--fps", fade.fps, "frames per second (default: as fast as the interface takes them, at most 44)")
        ->check(CLI::Range(0.1, 1000.0));
    fadeCommand->add_option("-s,--start-code", fade.startCode, "start code 0-255 (default 0)");
    fadeCommand->footer("Example: vexa fade --from 1-4=0 --to 1-4=100% --time 3\n"
                        "While the interface is away the fade goes on, at most 44 frames a second, and says so; "
                        "exit status 3 when it has not come back by the end.\n");
    fadeCommand->callback([&] { status = RunFade(fade); });

    MonitorOptions monitor;
    CLI::App* monitorCommand = app.add_subcommand("monitor", "show what the interface receives, live");
    AddDevice(monitorCommand, &monitor.id, false);
    monitorCommand->add_flag("--json", monitor.json, "one JSON record per frame, also in a terminal");
    // The L suffixes make Range compare as long. The upper bound fits even where long has 32 bits,
    // whose largest value is 2147483647.
    monitorCommand->add_option("--frames", monitor.frames, "stop after this many frames")
        ->check(CLI::Range(0L, 1000000000L));
    monitorCommand->add_option("--duration", monitor.duration, "stop after this many seconds")
        ->check(CLI::Range(0.0, 86400.0));
    monitorCommand->add_option("--hold", monitor.hold, "seconds a changed slot stays marked (default 1)")
        ->check(CLI::Range(0.0, 60.0));
    monitorCommand->footer("In a terminal: a grid of the 512 slots. Otherwise one line per frame. Ctrl-C ends.\n");
    monitorCommand->callback([&] { status = RunMonitor(monitor); });

    TimingOptions timing;
    CLI::App* timingCommand = app.add_subcommand("timing", "send the three output timing values");
    AddDevice(timingCommand, &timing.id, true);
    // expected(3) refuses two values as well as four, and the range is checked for each value by
    // itself: `10 20 256` fails on its third value. RunTiming is therefore called with exactly
    // three values, each from 0 to 255.
    timingCommand->add_option("values", timing.values, "three values, each 0-255")
        ->required()
        ->expected(3)
        ->check(CLI::Range(0, 255));
    timingCommand->callback([&] { status = RunTiming(timing); });

    // Named apart from `status`, the exit status that the callbacks below and above write to.
    StatusOptions statusOptions;
    CLI::App* statusCommand = app.add_subcommand("status", "open the interface and show its state and counters");
    AddDevice(statusCommand, &statusOptions.id, true);
    statusCommand->add_flag("--json", statusOptions.json, "one JSON record");
    statusCommand->callback([&] { status = RunStatus(statusOptions); });

#ifdef VEXA_HAVE_BRIDGE
    // The bridge and the console have separate objects of the same type, so options read for one
    // command do not touch the other's.
    BridgeOptions bridgeOptions;
    CLI::App* bridgeCommand =
        app.add_subcommand("bridge", "sACN and Art-Net universes to interfaces, and interfaces' input to the network");
    AddBridgeOptions(bridgeCommand, &bridgeOptions);
    bridgeCommand->add_flag("--status", bridgeOptions.status,
                            "print the status of the bridge running with this state file (--state, --config or "
                            "the default) and end; exit status 1 when none runs");
    bridgeCommand->add_option("--snapshot", bridgeOptions.snapshot,
                              "NAME: the running bridge (same state file) takes interface -d's output as the "
                              "snapshot NAME.snapshot in its state folder, and this ends");
    // Added by hand and not through AddDevice, which binds a single string. The console binds the
    // same field, `devices`, but there it names the interfaces to drive.
    bridgeCommand->add_option("-d,--device", bridgeOptions.devices, "with --snapshot: the interface's identifier");
    bridgeCommand->footer(
        "Interfaces are named as `vexa list` shows them. Mappings to an interface name the universe first "
        "(--sacn 1=2468), mappings from an interface name the interface first (--sacn-in 2468=7).\n"
        "Example: vexa bridge --sacn 1=2468 --artnet 0:0:1=2469 --sacn-in 2470=7@150 --artnet-in 2470=0:0:7\n"
        "Input frames (start code 0) are sent when they change and at least once a second; ArtPoll is answered "
        "with one ArtPollReply per Art-Net port. One line per event on standard error; SIGINT/SIGTERM ends "
        "(sACN streams end with three Stream_Terminated packets).\n");
    bridgeCommand->callback([&] { status = RunBridgeCommand(bridgeOptions); });

    BridgeOptions consoleOptions;
    // Both commands end in RunBridgeCommand, and this field is what tells it that the console was
    // asked for. No option sets it, so it has to be set here.
    consoleOptions.console = true;
    CLI::App* consoleCommand =
        app.add_subcommand("console", "the web console over the interfaces: set and watch their slots from a browser");
    consoleCommand->add_option("-d,--device", consoleOptions.devices,
                               "identifier of an interface to drive (repeatable; default: every attached one, "
                               "those plugged in later too)");
    AddBridgeOptions(consoleCommand, &consoleOptions);
    // Replaces the shared help text, which speaks of --status, an option only the bridge has. It
    // has to come after AddBridgeOptions, since get_option throws when the option has not been
    // added yet.
    consoleCommand->get_option("--status-json")
        ->description("status records as one JSON object per line on standard output");
    consoleCommand->footer(
        "The bridge with a console: every interface driven gets the console's local layer, over the network's "
        "universes when --sacn/--artnet map one to it, and its input is shown. Serves the console on "
        "127.0.0.1:9090 unless --http says otherwise; the start line gives the URL to open.\n"
        "Example: vexa console -d 2468 --sacn 1=2468\n");
    consoleCommand->callback([&] { status = RunBridgeCommand(consoleOptions); });

    RecordOptions record;
    CLI::App* recordCommand = app.add_subcommand(
        "record", "record sACN and Art-Net universes, each merged as the bridge merges it, to a show file");
    recordCommand->add_option("file", record.file, "FILE: the show file to make")->required();
    // Several words may follow one option, up to the next option: `--sacn 1 2 --artnet 0:0:1`
    // gives two sACN universes and one Port-Address.
    recordCommand->add_option("--sacn", record.sacn, "UNIVERSE...: sACN universes 1-63999 to record");
    recordCommand->add_option("--artnet", record.artnet, "NET:SUB:UNI...: Art-Net Port-Addresses to record");
    // A recording may run for up to 604800 s, 7 days of 86400 s, while send, monitor and bridge
    // take at most one day.
    recordCommand
        ->add_option("--duration", record.duration, "stop after this many seconds (default: at SIGINT/SIGTERM)")
        ->check(CLI::Range(0.0, 604800.0));
    recordCommand->add_option("--bind", record.bind,
                              "ADDRESS: the local IPv4 address whose network interface joins sACN (as for bridge)");
    recordCommand->add_flag("--force", record.force, "overwrite a file that is there (never through a link)");
    recordCommand->footer("Example: vexa record show.vxs --sacn 1 2 --artnet 0:0:1 --duration 600\n"
                          "A block of the show is written at least every second: a recording killed loses at most "
                          "its last second. SIGINT/SIGTERM ends it complete.\n");
    recordCommand->callback([&] { status = RunRecord(record); });

    PlayOptions play;
    CLI::App* playCommand =
        app.add_subcommand("play", "play a show file's universes to interfaces at their recorded times");
    playCommand->add_option("file", play.file, "FILE: the show file")->required();
    // As for the bridge, the mapping is kept as text: CLI11 does not look for the `=`, so a
    // malformed word gets past the parse and is left to RunPlay.
    playCommand->add_option("--sacn", play.sacn, "UNIVERSE=INTERFACE: the show's sACN universe to an interface");
    playCommand->add_option("--artnet", play.artnet,
                            "NET:SUB:UNI=INTERFACE: the show's Art-Net Port-Address to an interface");
    playCommand->add_flag("--loop", play.loop, "play again from the first key frame at the end, until SIGINT");
    playCommand->footer("Example: vexa play show.vxs --sacn 1=2468 --artnet 0:0:1=2469 --loop\n"
                        "A damaged block is skipped with a line, a file cut short plays up to its last whole block.\n");
    playCommand->callback([&] { status = RunPlay(play); });

#endif
    // Stands after the #endif, so a build without VEXA_HAVE_BRIDGE has it too. Such a build does
    // not register bridge, console, record and play, and the check below then reports those words
    // as unknown commands.
    app.add_subcommand("version", "the program's and the library's version")->callback([&] { status = RunVersion(); });
    // `vexa --version` as most programs take it: the same line as vexa version.
    app.set_version_flag(
        "--version", [] { return VersionLine(); }, "the program's and the library's version");

    // CLI11 would only say that a command is required.
    if (argc > 1 && argv[1][0] != '-') {
        // Only the first word is looked at, and only when it does not start with '-': `vexa
        // --help` goes on to CLI11, while `vexa lst` is answered here with the list of commands.
        // An empty first word counts as an unknown command. The names are taken from app, so a
        // command has to be registered above this point to be accepted.
        std::string names;
        bool known = false;
        // The filter that accepts everything is needed: with it CLI11 returns the registered
        // commands, without it those already parsed, and before the parse there are none.
        for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
            known = known || command->get_name() == argv[1];
            names += (names.empty() ? "" : ", ") + command->get_name();
        }
        if (!known) {
            std::fprintf(stderr, "vexa: unknown command '%s'\n  the commands are %s (see vexa --help)\n", argv[1],
                         names.c_str());
            return kExitUsage;
        }
    }
    try {
        // Options are read and checked first and the command runs last, still inside this call, so
        // a usage error ends the program before any command has started. --help and --version also
        // leave by a ParseError, one whose exit code is 0.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is a success; every other parse error is a usage error.
        return app.exit(error) == 0 ? kExitOk : kExitUsage;
    }
    // Reached only when the parse threw nothing, so this is what the chosen command's callback
    // stored.
    return status;
}
