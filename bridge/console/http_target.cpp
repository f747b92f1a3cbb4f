/*
 * Cuts a request target, a query string and a Cookie header into the pieces the console asks for.
 * Each function scans from one separator to the next over a string_view and copies out only what
 * it returns. Paths and queries are split first and %-decoded afterwards through PercentDecode, so
 * an escaped separator stays part of its value; cookie values are not decoded at all.
 */
#include "console/http_target.h"

namespace bridge {
namespace console {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

// Decodes in one pass, so the result is not decoded again: "%2541" gives "%41". `out` is written
// only on success.
bool PercentDecode(std::string_view text, std::string* out)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it. "%41" passes and
        // gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= text.size()) return false;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    *out = std::move(decoded);
    return true;
}

// On false the outputs may already be partly filled, so a caller must not use them. A doubled
// slash gives an empty segment: "/a//b" is {"a", "", "b"}.
bool SplitTarget(std::string_view target, std::vector<std::string>* segments, std::string* query)
{
    if (target.empty() || target[0] != '/') return false;
    const size_t mark = target.find('?');
    const std::string_view path = target.substr(0, mark);
    *query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
    segments->clear();
    size_t start = 1;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string segment;
        // Decoding after the split keeps "%2F" inside its segment instead of starting a new one.
        if (!PercentDecode(path.substr(start, end - start), &segment)) return false;
        segments->push_back(std::move(segment));
        start = end + 1;
    }
    return true;
}

bool QueryValue(std::string_view query, std::string_view name, std::string* value)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        const std::string_view pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        // The name is compared as sent, without decoding. A pair with no "=" matches too and has
        // an empty value.
        if (pair.substr(0, equals) == name) {
            std::string raw(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
            // Done before decoding, so that an escaped plus survives: "a%2Bb+c" becomes "a+b c".
            for (char& c : raw)
                if (c == '+') c = ' ';
            return PercentDecode(raw, value);
        }
        start = end + 1;
    }
    return false;
}

bool CookieValue(std::string_view header, std::string_view name, std::string* value)
{
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view pair = Trim(header.substr(start, end - start));
        const size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name) {
            std::string_view raw = Trim(pair.substr(equals + 1));
            // One pair of surrounding quotes is dropped; the size check keeps a value that is a
            // single quote from counting as both ends.
            if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
            *value = std::string(raw);
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace console
}  // namespace bridge
