/*
 * Readers of single TOML values that return false on refusal. LoadSeconds and LoadMillis then fill
 * error, led by the file and line from Where; an absent key succeeds and leaves out alone.
 */
#include "program/toml_read.h"

#include <cmath>

namespace bridge {
namespace program {

std::string Where(const std::string& path, const toml::source_region& source)
{
    return path + ":" + std::to_string(source.begin.line) + ": ";
}

bool LoadSeconds(const std::string& path, const toml::table& root, const char* key, double max, double* out,
                 std::string* error)
{
    const toml::node* node = root.get(key);
    if (node == nullptr) return true;
    // A TOML integer is taken as well, so 5 and 5.0 read alike; a string yields no value and is
    // refused.
    const auto value = node->value<double>();
    // NaN passes every comparison: refused by name (it would be cast to a count of milliseconds).
    if (!value || !std::isfinite(*value) || *value < 0 || *value > max) {
        *error = Where(path, node->source()) + key + " must be a number of seconds, 0-" + std::to_string(int(max));
        return false;
    }
    *out = *value;
    return true;
}

// Other node types return false with out unchanged; no error text is made here.
bool TextOf(const toml::node& node, std::string* out)
{
    if (node.is_integer()) {
        *out = std::to_string(node.as_integer()->get());
        return true;
    }
    if (node.is_string()) {
        *out = node.as_string()->get();
        return true;
    }
    return false;
}


// Adding 0.5 before the truncating cast rounds to the nearest millisecond: 0.0296 s gives 30.1,
// stored as 30.
bool LoadMillis(const std::string& path, const toml::table& table, const char* key, Millis* out, bool* given,
                std::string* error)
{
    // LoadSeconds also returns true for an absent key, which would store 0 over the caller's
    // default and set given.
    if (!table.contains(key)) return true;
    double seconds = 0;
    if (!LoadSeconds(path, table, key, 3600, &seconds, error)) return false;
    *out = static_cast<Millis>(seconds * 1000.0 + 0.5);
    if (given != nullptr) *given = true;
    return true;
}

}  // namespace program
}  // namespace bridge
