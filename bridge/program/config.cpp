// The TOML parser is used without exceptions: its result carries the error.
#define TOML_EXCEPTIONS 0
#include "program/config.h"

#include <boost/asio/ip/address_v4.hpp>
#include <toml++/toml.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "artnet/artnet_packet.h"
#include "program/loss_config.h"
#include "program/show_config.h"
#include "program/show_tables.h"
#include "program/toml_read.h"
#include "program/net.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

namespace {

// Takes plain decimal digits only. The test comes before strtoul, which would accept a leading
// space or sign and stop quietly at the first bad character. At most six digits keep the value
// below 1000000, so it cannot overflow: "000001" passes as 1, "0000001" does not. *out is written
// even when the value is above max, so callers may use it only after true.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* out)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = std::strtoul(text.c_str(), nullptr, 10);
    return *out <= max;
}

// Reads a plain number or NET:SUBNET:UNIVERSE. The net takes the top seven bits and the other two
// parts four bits each, so "1:2:3" is 1 * 256 + 2 * 16 + 3 = 291, the same as the text "291". *out
// is set only on success.
bool ParsePortAddress(const std::string& text, uint16_t* out)
{
    unsigned long net = 0, sub = 0, uni = 0;
    const size_t first = text.find(':');
    if (first == std::string::npos) {
        if (!ParseNumber(text, artnet::kMaxPortAddress, &uni)) return false;
        *out = static_cast<uint16_t>(uni);
        return true;
    }
    const size_t second = text.find(':', first + 1);
    if (second == std::string::npos) return false;
    // The last part runs to the end of the text, so a third colon lands in it and fails the digit
    // check: "1:2:3:4" leaves "3:4". An empty part, as in "1::3", fails as well.
    if (!ParseNumber(text.substr(0, first), 127, &net) ||
        !ParseNumber(text.substr(first + 1, second - first - 1), 15, &sub) ||
        !ParseNumber(text.substr(second + 1), 15, &uni)) {
        return false;
    }
    *out = artnet::PortAddress(static_cast<uint8_t>(net), static_cast<uint8_t>(sub), static_cast<uint8_t>(uni));
    return true;
}

}  // namespace

// Shared by ParseMapping, ParseInput and the table loaders. On failure *out is left alone and
// *error holds no file position; the loaders put that in front themselves.
bool ParseUniverse(Protocol protocol, const std::string& text, uint16_t* out, std::string* error)
{
    if (protocol == Protocol::Artnet) {
        if (ParsePortAddress(text, out)) return true;
        *error = "'" + text + "' is not an Art-Net Port-Address (NET:SUBNET:UNIVERSE, 0-127:0-15:0-15, or 0-32767)";
        return false;
    }
    unsigned long universe = 0;
    // ParseNumber checks only the upper bound, so the lower one needs its own test: 0 is refused
    // here, though it is a valid Port-Address above.
    if (ParseNumber(text, sacn::kMaxUniverse, &universe) && universe >= sacn::kMinUniverse) {
        *out = static_cast<uint16_t>(universe);
        return true;
    }
    *error = "'" + text + "' is not an sACN universe (1-63999)";
    return false;
}

// On failure *out is left alone. A priority of 0 is accepted.
bool ParsePriority(const std::string& text, uint8_t* out, std::string* error)
{
    unsigned long priority = 0;
    if (ParseNumber(text, sacn::kMaxPriority, &priority)) {
        *out = static_cast<uint8_t>(priority);
        return true;
    }
    *error = "'" + text + "' is not an sACN priority (0-200)";
    return false;
}

namespace {

// Joins `in` (one protocol set) to the input of the same interface, if any.
bool AddInput(const InputMapping& in, BridgeConfig* config, std::string* error)
{
    // An interface has at most one entry in inputs, which may carry both protocols: A with sACN 5
    // followed by A with Art-Net 0:0:1 ends as a single entry.
    for (InputMapping& have : config->inputs) {
        if (have.interfaceId != in.interfaceId) continue;
        if ((in.sacn && have.sacn) || (in.artnet && have.artnet)) {
            *error = "interface " + in.interfaceId + " is given twice as " + (in.sacn ? "sACN" : "Art-Net") + " input";
            return false;
        }
        // Only the fields of the added protocol are copied, so joining Art-Net does not reset the
        // priority that came with sACN.
        if (in.sacn) {
            have.sacn = true, have.sacnUniverse = in.sacnUniverse, have.priority = in.priority;
        } else {
            have.artnet = true, have.portAddress = in.portAddress;
        }
        return true;
    }
    config->inputs.push_back(in);
    return true;
}

bool IsIpv4(const std::string& text)
{
    // The overload with an error_code reports a bad address without throwing; the parsed value
    // itself is not needed.
    error_code e;
    (void)asio::ip::make_address_v4(text, e);
    return !e;
}

// A mapping's loss keys: loss ("hold", "zero", "scene NAME", "show NAME"),
// loss_after, loss_fade_in, loss_fade_out (seconds).
bool LoadLoss(const std::string& path, const toml::table& table, LossSetting* loss, std::string* error)
{
    // LoadMapping lets through each key that starts with "loss" and leaves the exact names to this
    // loop. So "loss_fade" is refused here, while "universe" is passed over.
    for (const auto& item : table) {
        const std::string name(item.first.str());
        if (name.compare(0, 4, "loss") == 0 && name != "loss" && name != "loss_after" && name != "loss_fade_in" &&
            name != "loss_fade_out") {
            *error = Where(path, item.second.source()) + "unknown key '" + name + "'";
            return false;
        }
    }
    if (const toml::node* kind = table.get("loss")) {
        // Starts as the message for a value that is not a string; for a string, ParseLoss is
        // handed it for a reason of its own.
        std::string why = "loss must be a string";
        if (!kind->is_string() || !ParseLoss(kind->as_string()->get(), loss, &why)) {
            *error = Where(path, kind->source()) + why;
            return false;
        }
    }
    // The chain stops at the first failure, so *error keeps the message of that key. Only
    // loss_after hands over a flag; the fades pass nullptr.
    return LoadMillis(path, table, "loss_after", &loss->after, &loss->hasAfter, error) &&
           LoadMillis(path, table, "loss_fade_in", &loss->fadeIn, nullptr, error) &&
           LoadMillis(path, table, "loss_fade_out", &loss->fadeOut, nullptr, error);
}

// One [[sacn]] or [[artnet]] table: universe, interface and (Art-Net) merge.
bool LoadMapping(const std::string& path, const toml::table& table, Protocol protocol, BridgeConfig* config,
                 std::string* error)
{
    const char* key = protocol == Protocol::Sacn ? "sacn" : "artnet";
    Mapping m;
    m.protocol = protocol;
    const toml::node* universe = table.get("universe");
    const toml::node* id = table.get("interface");
    if (universe == nullptr || id == nullptr || !id->is_string()) {
        *error = Where(path, table.source()) + "each [[" + key + "]] needs universe and interface (a string)";
        return false;
    }
    std::string text;
    // Going through text lets the file share ParseUniverse with ParseMapping, so both hold to the
    // same spellings and ranges.
    TextOf(*universe, &text);  // another type leaves it empty: refused below
    if (!ParseUniverse(protocol, text, &m.universe, error)) {
        *error = Where(path, universe->source()) + *error;
        return false;
    }
    m.interfaceId = id->as_string()->get();
    if (const toml::node* merge = table.get("merge")) {
        // A value that is not a string becomes "", which matches neither mode and meets the same
        // refusal. Without the key, m.mode stays as Mapping sets it up.
        const std::string mode = merge->is_string() ? merge->as_string()->get() : "";
        if (protocol != Protocol::Artnet || (mode != "htp" && mode != "ltp")) {
            *error = Where(path, merge->source()) + "merge is \"htp\" or \"ltp\", for Art-Net only";
            return false;
        }
        m.mode = mode == "ltp" ? merge::MergeMode::Ltp : merge::MergeMode::Htp;
    }
    for (const auto& item : table) {
        const std::string name(item.first.str());
        if (name != "universe" && name != "interface" && name != "merge" && name.compare(0, 4, "loss") != 0) {
            *error = Where(path, item.second.source()) + "unknown key '" + name + "'";
            return false;
        }
    }
    if (!LoadLoss(path, table, &m.loss, error)) return false;
    // Added only once the whole table has been accepted. Clashes with other mappings are left to
    // CheckConfig.
    config->mappings.push_back(m);
    return true;
}

bool LoadMappings(const std::string& path, const toml::table& root, Protocol protocol, BridgeConfig* config,
                  std::string* error)
{
    return ForEachTable(path, root, protocol == Protocol::Sacn ? "sacn" : "artnet", error,
                        [&](const toml::table& table) { return LoadMapping(path, table, protocol, config, error); });
}


// One [[input]] table: interface, and sacn (with priority) and/or artnet.
bool LoadInput(const std::string& path, const toml::table& table, BridgeConfig* config, std::string* error)
{
    const toml::node* id = table.get("interface");
    if (id == nullptr || !id->is_string() || (!table.contains("sacn") && !table.contains("artnet"))) {
        *error = Where(path, table.source()) + "each [[input]] needs interface (a string) and sacn and/or artnet";
        return false;
    }
    for (const auto& item : table) {
        const std::string name(item.first.str());
        if (name != "interface" && name != "sacn" && name != "artnet" && name != "priority") {
            *error = Where(path, item.second.source()) + "unknown key '" + name + "'";
            return false;
        }
    }
    const struct {
        const char* key;
        Protocol protocol;
    } parts[] = {{"sacn", Protocol::Sacn}, {"artnet", Protocol::Artnet}};
    // Each protocol in the table becomes an InputMapping of its own, and AddInput joins the two
    // again. With interface "A", sacn 5 and artnet "0:0:1" this makes two calls but one entry, and
    // an interface given twice is caught across tables too.
    for (const auto& part : parts) {
        const toml::node* node = table.get(part.key);
        if (node == nullptr) continue;
        InputMapping in;
        in.interfaceId = id->as_string()->get();
        in.sacn = part.protocol == Protocol::Sacn;
        in.artnet = !in.sacn;
        std::string text;
        bool ok = TextOf(*node, &text) &&
                  ParseUniverse(part.protocol, text, in.sacn ? &in.sacnUniverse : &in.portAddress, error);
        const toml::node* priority = table.get("priority");
        std::string priorityText;
        // The priority is read with the sACN part only. From here node points at the priority, so
        // that an error names the line of that key and not of sacn.
        if (ok && in.sacn && priority != nullptr) {
            node = priority;
            ok = TextOf(*priority, &priorityText) && ParsePriority(priorityText, &in.priority, error);
        }
        // A failure that left *error empty gets a text here. This needs *error to be empty on
        // entry, or an old message would be shown instead.
        if (!ok || !AddInput(in, config, error)) {
            *error = Where(path, node->source()) + (error->empty() ? std::string("not a number") : *error);
            return false;
        }
    }
    return true;
}

bool LoadInputs(const std::string& path, const toml::table& root, BridgeConfig* config, std::string* error)
{
    return ForEachTable(path, root, "input", error,
                        [&](const toml::table& table) { return LoadInput(path, table, config, error); });
}

// A missing key is no error and leaves *out as it was, so a default or an earlier value survives.
// The table need not be the file's root: LoadConsole passes [console].
bool LoadText(const std::string& path, const toml::table& root, const char* key, std::string* out, std::string* error)
{
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    if (!node->is_string()) {
        *error = Where(path, node->source()) + key + " must be a string";
        return false;
    }
    *out = node->as_string()->get();
    return true;
}

bool LoadTexts(const std::string& path, const toml::table& root, const char* key, std::vector<std::string>* out,
               std::string* error)
{
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    bool ok = list != nullptr;
    // For a value that is not an array, list is null and ok already false, so the condition ends
    // the loop before list is touched.
    for (size_t i = 0; ok && i < list->size(); ++i) {
        ok = list->get(i)->is_string();
        // Strings are appended to what the list already held. Those before a bad element stay in
        // it, although the load then fails.
        if (ok) out->push_back(list->get(i)->as_string()->get());
    }
    if (!ok) *error = Where(path, node->source()) + key + " must be an array of strings";
    return ok;
}

bool LoadNetwork(const std::string& path, const toml::table& root, NetworkConfig* network, std::string* error)
{
    // Addresses are taken as plain text here; CheckConfig tests them later through CheckAddresses.
    return LoadText(path, root, "bind", &network->bind, error) &&
           LoadText(path, root, "name", &network->sourceName, error) &&
           LoadText(path, root, "state", &network->statePath, error) &&
           LoadTexts(path, root, "sacn_to", &network->sacnTo, error) &&
           LoadTexts(path, root, "artnet_to", &network->artnetTo, error);
}

// The [console] table: listen, token, view_token (strings).
bool LoadConsole(const std::string& path, const toml::table& root, ConsoleConfig* console, std::string* error)
{
    const toml::node* node = root.get("console");
    if (node == nullptr) return true;
    const toml::table* table = node->as_table();
    if (table == nullptr) {
        *error = Where(path, node->source()) + "console must be a table";
        return false;
    }
    for (const auto& item : *table) {
        const std::string name(item.first.str());
        if (name != "listen" && name != "token" && name != "view_token") {
            *error = Where(path, item.second.source()) + "unknown key '" + name + "' in [console]";
            return false;
        }
    }
    if (!LoadText(path, *table, "listen", &console->listen, error) ||
        !LoadText(path, *table, "token", &console->token, error) ||
        !LoadText(path, *table, "view_token", &console->viewToken, error)) {
        return false;
    }
    // A wrong listen address or token is refused here, with its line; never
    // echoed, so that a token cannot reach the log.
    std::string why;
    // CheckConfig repeats this check, which also covers a configuration that was not loaded from a
    // file and has no line to name.
    if (!CheckConsoleConfig(*console, &why)) {
        *error = Where(path, table->source()) + why;
        return false;
    }
    return true;
}

}  // namespace

bool ParseInput(Protocol protocol, const std::string& text, BridgeConfig* config, std::string* error)
{
    const size_t eq = text.find('=');
    // The first '=' divides the text and both sides must be non-empty, so an interface name given
    // this way cannot contain '='.
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        *error = "'" + text + "' is not " +
                 (protocol == Protocol::Sacn ? "INTERFACE=UNIVERSE[@PRIORITY]" : "INTERFACE=NET:SUB:UNI");
        return false;
    }
    InputMapping in;
    in.interfaceId = text.substr(0, eq);
    std::string universe = text.substr(eq + 1);
    if (protocol == Protocol::Sacn) {
        in.sacn = true;
        // The priority is cut off before the universe is parsed, since ParseUniverse would refuse
        // the '@': "A=5@120" gives interface A, priority 120 and universe 5. Without '@' the
        // priority of a new InputMapping stands, and "A=5@" is refused because an empty text is no
        // number.
        const size_t at = universe.find('@');
        if (at != std::string::npos) {
            if (!ParsePriority(universe.substr(at + 1), &in.priority, error)) return false;
            universe.erase(at);
        }
        if (!ParseUniverse(protocol, universe, &in.sacnUniverse, error)) return false;
    } else {
        // No priority is split off for Art-Net, so an '@' in the text fails the digit check.
        in.artnet = true;
        if (!ParseUniverse(protocol, universe, &in.portAddress, error)) return false;
    }
    // If config already has an input for this interface, the new protocol is joined to it; the
    // same protocol a second time is an error.
    return AddInput(in, config, error);
}

bool ParseMapping(Protocol protocol, const std::string& text, Mapping* out, std::string* error)
{
    // An empty universe, as in "=A", passes this test and is refused by ParseUniverse instead.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq + 1 == text.size()) {
        *error = "'" + text + "' is not UNIVERSE=INTERFACE";
        return false;
    }
    // Set before the universe is known to be good, so *out can be half filled after a failure. The
    // merge mode and loss settings are not touched, as this form has no place for them.
    out->protocol = protocol;
    out->interfaceId = text.substr(eq + 1);
    return ParseUniverse(protocol, text.substr(0, eq), &out->universe, error);
}

// Adds the file to what *config already holds: mappings are appended and inputs joined by
// interface. After false, *config may hold part of the file, so it should not be run. How the
// entries fit together is left to CheckConfig.
bool LoadConfigFile(const std::string& path, BridgeConfig* config, std::string* error)
{
    // With exceptions turned off, a failed parse comes back inside the result, which must be
    // tested before table() is used.
    toml::parse_result result = toml::parse_file(path);
    if (!result) {
        const toml::parse_error& e = result.error();
        // An error without a line is the file itself: missing or unreadable.
        const auto line = e.source().begin.line;
        *error = line == 0 ? path + ": cannot be read (" + std::string(e.description()) + ")"
                           : path + ":" + std::to_string(line) + ": " + std::string(e.description());
        return false;
    }
    const toml::table& root = result.table();
    // Runs before anything is loaded, so a misspelt key is reported while *config is still
    // unchanged. A new top-level key has to be added to this list as well as to a loader, or files
    // that use it are refused.
    for (const auto& item : root) {
        const std::string name(item.first.str());
        if (name != "sacn" && name != "artnet" && name != "status_interval" && name != "loss_policy" &&
            name != "blackout_after" && name != "input" && name != "bind" && name != "name" && name != "state" &&
            name != "sacn_to" && name != "artnet_to" && name != "console" && name != "show" && name != "record") {
            *error = Where(path, item.second.source()) + "unknown key '" + name + "'";
            return false;
        }
    }
    // The sACN tables are read before the Art-Net ones whatever their order in the file, so the
    // mappings added here are grouped by protocol. The first failure skips the remaining loaders.
    if (!LoadMappings(path, root, Protocol::Sacn, config, error) ||
        !LoadMappings(path, root, Protocol::Artnet, config, error) || !LoadInputs(path, root, config, error) ||
        !LoadNetwork(path, root, &config->network, error) || !LoadConsole(path, root, &config->console, error) ||
        !LoadShowTables(path, root, config, error) || !LoadText(path, root, "record", &config->recordPath, error) ||
        !LoadSeconds(path, root, "status_interval", 86400, &config->statusInterval, error)) {
        return false;
    }
    // The file gives seconds but the setting is in milliseconds, so the current value is converted
    // for LoadSeconds and the result converted back: 1.5 becomes 1500. The cast drops any fraction
    // of a millisecond.
    double blackout = static_cast<double>(config->output.blackoutAfter) / 1000.0;
    if (!LoadSeconds(path, root, "blackout_after", 3600, &blackout, error)) return false;
    config->output.blackoutAfter = static_cast<Millis>(blackout * 1000.0);
    if (const toml::node* policy = root.get("loss_policy")) {
        // A value that is not a string becomes "" and is refused with the other wrong words, so
        // the choice below has just two cases.
        const std::string value = policy->is_string() ? policy->as_string()->get() : "";
        if (value != "hold" && value != "blackout") {
            *error = Where(path, policy->source()) + "loss_policy is \"hold\" or \"blackout\"";
            return false;
        }
        config->output.policy = value == "hold" ? output::LossPolicy::Hold : output::LossPolicy::Blackout;
    }
    return true;
}

// The inverse of ParsePortAddress: 291 comes out as "1:2:3". The longest text for a 15-bit
// address, "127:15:15", fits the buffer with room to spare.
std::string PortAddressText(uint16_t portAddress)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u:%u", static_cast<unsigned>(artnet::NetOf(portAddress)),
                  static_cast<unsigned>(artnet::SubNetOf(portAddress)),
                  static_cast<unsigned>(artnet::UniverseOf(portAddress)));
    return text;
}

// The status and the messages of CheckConfig both use this name, so a clash is reported in the
// form the status shows.
std::string MappingName(const Mapping& m)
{
    if (m.protocol == Protocol::Sacn) return "sACN " + std::to_string(m.universe);
    return "Art-Net " + PortAddressText(m.universe);
}

namespace {

bool CheckAddresses(const NetworkConfig& network, std::string* error)
{
    std::vector<std::string> all = network.sacnTo;
    all.insert(all.end(), network.artnetTo.begin(), network.artnetTo.end());
    // An empty bind means that none was given, so it is not tested as an address.
    if (!network.bind.empty()) all.push_back(network.bind);
    for (const std::string& a : all) {
        if (!IsIpv4(a)) {
            *error = "'" + a + "' is not an IPv4 address";
            return false;
        }
    }
    return true;
}

bool CheckInputs(const BridgeConfig& config, std::string* error)
{
    for (size_t i = 0; i < config.inputs.size(); ++i) {
        const InputMapping& a = config.inputs[i];
        // Looks only at earlier inputs, so each pair is met once and the message names the earlier
        // interface first. Both protocols are compared, as one input may carry the two.
        for (size_t k = 0; k < i; ++k) {
            const InputMapping& b = config.inputs[k];
            if (a.sacn && b.sacn && a.sacnUniverse == b.sacnUniverse) {
                *error = "sACN " + std::to_string(a.sacnUniverse) + " is sent from two interfaces (" + b.interfaceId +
                         ", " + a.interfaceId + ")";
                return false;
            }
            if (a.artnet && b.artnet && a.portAddress == b.portAddress) {
                *error = "Art-Net " + PortAddressText(a.portAddress) + " is sent from two interfaces (" +
                         b.interfaceId + ", " + a.interfaceId + ")";
                return false;
            }
        }
        // A universe both sent and received would come back to its own
        // interface's output: a loop.
        for (const Mapping& m : config.mappings) {
            // Protocol and number must both match: sending sACN 5 while receiving Art-Net 0:0:5 is
            // no loop. The interfaces are not compared, so a universe sent from A and received to
            // B is refused as well.
            if ((a.sacn && m.protocol == Protocol::Sacn && m.universe == a.sacnUniverse) ||
                (a.artnet && m.protocol == Protocol::Artnet && m.universe == a.portAddress)) {
                *error = MappingName(m) + " is both sent (from " + a.interfaceId + ") and received (to " +
                         m.interfaceId + "): a loop";
                return false;
            }
        }
    }
    return CheckAddresses(config.network, error);
}

}  // namespace

// Checks what the parsers of single entries cannot see: how mappings, inputs, shows and console
// settings fit together. It changes nothing in config and stops at the first failure.
bool CheckConfig(const BridgeConfig& config, std::string* error)
{
    if (!CheckConsoleConfig(config.console, error)) return false;
    // Console interfaces, or everyInterface, are enough on their own, so a configuration with
    // neither mappings nor inputs can pass.
    if (config.mappings.empty() && config.inputs.empty() && config.console.interfaces.empty() &&
        !config.console.everyInterface) {
        *error = "nothing to bridge: give --sacn UNIVERSE=INTERFACE, --artnet NET:SUB:UNI=INTERFACE, --sacn-in "
                 "INTERFACE=UNIVERSE, --artnet-in INTERFACE=NET:SUB:UNI or --config FILE";
        return false;
    }
    if (!CheckInputs(config, error) || !CheckShows(config, error)) return false;
    for (size_t i = 0; i < config.mappings.size(); ++i) {
        for (size_t k = 0; k < i; ++k) {
            const Mapping& a = config.mappings[i];
            const Mapping& b = config.mappings[k];
            // Holds across protocols, since an interface takes one mapping only: sACN 5 and
            // Art-Net 0:0:1 both going to A are refused.
            if (a.interfaceId == b.interfaceId) {
                *error =
                    "interface " + a.interfaceId + " is mapped twice (" + MappingName(b) + ", " + MappingName(a) + ")";
                return false;
            }
            // Numbers are compared within one protocol, so sACN 5 to A and Art-Net 0:0:5 to B can
            // stand together, while sACN 5 to both A and B is refused.
            if (a.protocol == b.protocol && a.universe == b.universe) {
                *error = MappingName(a) + " is mapped twice (" + b.interfaceId + ", " + a.interfaceId + ")";
                return false;
            }
        }
    }
    return true;
}

}  // namespace program
}  // namespace bridge
