// The --sacn and --artnet words of a command read as mappings: each word of
// each protocol's list in turn, parsed, checked against the mappings given
// before it and kept.
#pragma once
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "program/config.h"

namespace vexacli {

// One protocol's words, as the command line gave them.
struct ProtocolWords {
    bridge::program::Protocol protocol;
    const std::vector<std::string>& texts;
};

// How one command reads its words.
struct MappingWordRules {
    // A word to a mapping; false, with *error saying why, when it is none.
    std::function<bool(bridge::program::Protocol, const std::string&, bridge::program::Mapping*, std::string*)> parse;
    // Tells the user of a word that is no mapping (error: the parser's).
    std::function<void(const std::string& error)> badWord;
    // Whether m may not be given with `before`, a mapping given earlier;
    // left empty, any number of mappings go together.
    std::function<bool(const bridge::program::Mapping& before, const bridge::program::Mapping& m)> clashes;
    // Tells the user of a mapping that clashes with one before it.
    std::function<void(const bridge::program::Mapping& m)> repeated;
};

// Each word of the lists, in order, appended to *out as a mapping. At the
// first word that is no mapping, or whose mapping clashes with one already in
// *out, the user is told and the result is false.
bool ReadMappingWords(std::initializer_list<ProtocolWords> lists, const MappingWordRules& rules,
                      std::vector<bridge::program::Mapping>* out);

}  // namespace vexacli
