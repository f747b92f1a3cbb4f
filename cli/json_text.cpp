/*
 * Serializes a JSON value, replacing invalid UTF-8 instead of throwing.
 */
#include "json_text.h"

namespace vexacli {

std::string JsonText(const JsonRecord& value, int indent)
{
    return value.dump(indent, ' ', false, JsonRecord::error_handler_t::replace);
}

}  // namespace vexacli
