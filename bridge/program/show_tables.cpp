/*
 * Turns the [[show]] tables of a parsed TOML file into ShowSetting entries of the config.
 * LoadShowTables passes each table to LoadShow, which refuses unknown keys, fills a local setting
 * through the helpers and appends it once the whole table has passed. The helpers share one rule:
 * an absent key succeeds and leaves the default standing, while a bad value returns false with
 * `error` giving the place and the reason.
 */
#include "program/show_tables.h"

#include "program/toml_read.h"

namespace bridge {
namespace program {

namespace {

bool LoadBool(const std::string& path, const toml::table& table, const char* key, bool* out, std::string* error)
{
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    if (!node->is_boolean()) {
        *error = Where(path, node->source()) + key + " must be true or false";
        return false;
    }
    *out = node->as_boolean()->get();
    return true;
}

// An integer `key` from `min` to `max`; absent leaves `out`.
bool LoadInteger(const std::string& path, const toml::table& table, const char* key, long min, long max, long* out,
                 std::string* error)
{
    const toml::node* node = table.get(key);
    if (node == nullptr) return true;
    // The type test comes first because as_integer() gives null for any other node. A TOML float
    // fails it too, so `priority = 100.0` is refused. Both bounds are themselves allowed.
    if (!node->is_integer() || node->as_integer()->get() < min || node->as_integer()->get() > max) {
        *error = Where(path, node->source()) + key + " must be a whole number, " + std::to_string(min) + "-" +
                 std::to_string(max);
        return false;
    }
    *out = static_cast<long>(node->as_integer()->get());
    return true;
}

bool LoadTrigger(const std::string& path, const toml::table& table, ShowTrigger* t, std::string* error)
{
    const toml::node* sacnNode = table.get("trigger_sacn");
    const toml::node* artnetNode = table.get("trigger_artnet");
    if (sacnNode != nullptr && artnetNode != nullptr) {
        *error = Where(path, artnetNode->source()) + "a show has one trigger: trigger_sacn or trigger_artnet";
        return false;
    }
    // At most one of the two is set by now, so this picks the one given, or null when the table
    // names no trigger universe.
    const toml::node* node = sacnNode != nullptr ? sacnNode : artnetNode;
    if (node == nullptr) {
        // A slot or level has no effect without a universe to watch, so `trigger_slot = 5` alone
        // is reported instead of being ignored.
        for (const char* key : {"trigger_slot", "trigger_level"}) {
            if (const toml::node* alone = table.get(key)) {
                *error = Where(path, alone->source()) + key + " needs trigger_sacn or trigger_artnet";
                return false;
            }
        }
        return true;
    }
    t->enabled = true;
    t->protocol = sacnNode != nullptr ? Protocol::Sacn : Protocol::Artnet;
    std::string text, why;
    // When TextOf fails, ParseUniverse is not called and `why` stays empty; the message below uses
    // that to tell a wrong type from text that does not parse.
    if (!TextOf(*node, &text) || !ParseUniverse(t->protocol, text, &t->universe, &why)) {
        *error = Where(path, node->source()) + (why.empty() ? "the trigger's universe must be a number or text" : why);
        return false;
    }
    // LoadInteger writes a long, so the defaults pass through wide copies. Its bounds make the
    // casts back exact: 512 fits uint16_t and 255 fits uint8_t.
    long slot = t->slot, level = t->level;
    if (!LoadInteger(path, table, "trigger_slot", 1, 512, &slot, error) ||
        !LoadInteger(path, table, "trigger_level", 1, 255, &level, error)) {
        return false;
    }
    t->slot = static_cast<uint16_t>(slot);
    t->level = static_cast<uint8_t>(level);
    return true;
}

bool LoadShow(const std::string& path, const toml::table& table, BridgeConfig* config, std::string* error)
{
    for (const auto& item : table) {
        const std::string key(item.first.str());
        if (key != "name" && key != "file" && key != "priority" && key != "loop" && key != "at_start" &&
            key.compare(0, 8, "trigger_") != 0) {
            *error = Where(path, item.second.source()) + "unknown key '" + key + "' in [[show]]";
            return false;
        }
    }
    ShowSetting s;
    const toml::node* name = table.get("name");
    if (name == nullptr || !name->is_string()) {
        *error = Where(path, table.source()) + "each [[show]] needs a name (a string)";
        return false;
    }
    s.name = name->as_string()->get();
    if (const toml::node* file = table.get("file")) {
        if (!file->is_string() || file->as_string()->get().empty()) {
            *error = Where(path, file->source()) + "file must be the path of a show file";
            return false;
        }
        s.file = file->as_string()->get();
    }
    long priority = s.priority;
    if (!LoadInteger(path, table, "priority", 0, 200, &priority, error) ||
        !LoadBool(path, table, "loop", &s.loop, error) || !LoadBool(path, table, "at_start", &s.atStart, error) ||
        !LoadTrigger(path, table, &s.trigger, error)) {
        return false;
    }
    s.priority = static_cast<uint8_t>(priority);
    // Reached only when the values above were all accepted, so a refused table adds no half-filled
    // show.
    config->shows.push_back(s);
    return true;
}

}  // namespace

bool LoadShowTables(const std::string& path, const toml::table& root, BridgeConfig* config, std::string* error)
{
    return ForEachTable(path, root, "show", error,
                        [&](const toml::table& table) { return LoadShow(path, table, config, error); });
}

}  // namespace program
}  // namespace bridge
