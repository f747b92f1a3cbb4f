/*
 * Parses the words in list order and appends each accepted mapping to *out. It stops at the first
 * bad or clashing word, and the mappings accepted before it stay in *out.
 */
#include "mapping_words.h"

namespace vexacli {

bool ReadMappingWords(std::initializer_list<ProtocolWords> lists, const MappingWordRules& rules,
                      std::vector<bridge::program::Mapping>* out)
{
    using bridge::program::Mapping;
    for (const ProtocolWords& list : lists) {
        for (const std::string& text : list.texts) {
            Mapping m;
            std::string error;
            if (!rules.parse(list.protocol, text, &m, &error)) {
                rules.badWord(error);
                return false;
            }
            if (rules.clashes) {
                // Compares with all of *out, so mappings of another protocol, or there before the
                // call, count too.
                for (const Mapping& before : *out) {
                    if (rules.clashes(before, m)) {
                        rules.repeated(m);
                        return false;
                    }
                }
            }
            out->push_back(m);
        }
    }
    return true;
}

}  // namespace vexacli
