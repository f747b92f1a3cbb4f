// The parts of a request's text the console reads: the path's segments, one
// query parameter, one cookie. Pure text rules.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace bridge {
namespace console {

// "/api/interfaces/24%2068?x=1" -> path segments {"api","interfaces","24 68"}
// and query "x=1". False when the target is not an origin-form path ("/...")
// or a segment holds a bad %-escape. A trailing "/" adds no segment ("/" has
// none).
bool SplitTarget(std::string_view target, std::vector<std::string>* segments, std::string* query);
// The %-decoded value of the first `name`=value of a query string; false
// when absent or badly escaped. '+' is a space, as forms send it.
bool QueryValue(std::string_view query, std::string_view name, std::string* value);
// The value of cookie `name` in a Cookie header ("a=1; vexa_token=T").
bool CookieValue(std::string_view header, std::string_view name, std::string* value);
bool PercentDecode(std::string_view text, std::string* out);

}  // namespace console
}  // namespace bridge
