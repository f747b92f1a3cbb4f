// Reading the bridge's TOML file: where a fault is, numbers of seconds,
// texts and arrays of tables, each refused with "FILE:LINE: reason".
#pragma once
#include <toml++/toml.h>

#include <string>

#include "common/frame.h"

namespace bridge {
namespace program {

std::string Where(const std::string& path, const toml::source_region& source);

// `key` of `root` in seconds, 0 to `max`; absent leaves `out`.
bool LoadSeconds(const std::string& path, const toml::table& root, const char* key, double max, double* out,
                 std::string* error);

// An integer or a string as text.
bool TextOf(const toml::node& node, std::string* out);

// `key` of `table` in seconds (0-3600) as milliseconds; `given` (may be
// null) set when it is there.
bool LoadMillis(const std::string& path, const toml::table& table, const char* key, Millis* out, bool* given,
                std::string* error);

// Calls `load` for each table of the array of tables `key` ([[key]]); an
// absent key is no error.
template <typename Load>
bool ForEachTable(const std::string& path, const toml::table& root, const char* key, std::string* error, Load load)
{
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    if (list == nullptr) {
        *error = Where(path, node->source()) + "'" + key + "' must be an array of tables ([[" + key + "]])";
        return false;
    }
    for (const toml::node& entry : *list) {
        const toml::table* table = entry.as_table();
        if (table == nullptr) {
            *error = Where(path, entry.source()) + "each [[" + key + "]] entry must be a table";
            return false;
        }
        if (!load(*table)) return false;
    }
    return true;
}

}  // namespace program
}  // namespace bridge
