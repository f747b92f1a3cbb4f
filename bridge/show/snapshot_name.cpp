/*
 * Judges a name by length, bytes, shape and device names, in that order, and builds a file name
 * only from one that passes. The first test that fails decides the message.
 */
#include "show/snapshot_name.h"

namespace bridge {
namespace show {

namespace {

bool NameByte(char c)
{
    // Written as ranges, so the locale has no say and bytes above 127 are refused.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Windows opens a device for these whatever the folder and the extension.
bool DeviceName(std::string_view name)
{
    // Only the part before the first dot counts: 'aux.old.txt' gives 'aux'. Without a dot, find
    // gives npos and the whole name is taken.
    const std::string_view base = name.substr(0, name.find('.'));
    for (const char* device : {"con", "prn", "aux", "nul"}) {
        if (SameLetters(base, device)) return true;
    }
    // 'com1' goes on to the comparison; 'com' and 'com10' are ordinary names.
    if (base.size() != 4 || base[3] < '0' || base[3] > '9') return false;
    return SameLetters(base.substr(0, 3), "com") || SameLetters(base.substr(0, 3), "lpt");
}

}  // namespace

const char* SnapshotNameProblem(std::string_view name)
{
    // Must come first: front and back below need a byte to look at.
    if (name.empty()) return "a snapshot name cannot be empty";
    if (name.size() > kSnapshotNameMax) return "a snapshot name has at most 64 bytes";
    for (const char c : name) {
        if (!NameByte(c)) return "a snapshot name has only letters, digits, '-', '_' and '.'";
    }
    if (name.front() == '.' || name.front() == '-') return "a snapshot name cannot begin with '.' or '-'";
    if (name.back() == '.') return "a snapshot name cannot end with '.'";
    if (name.find("..") != std::string_view::npos) return "a snapshot name cannot hold '..'";
    if (DeviceName(name)) return "a snapshot name cannot be a device's name (CON, PRN, AUX, NUL, COM1, LPT1, ...)";
    return nullptr;
}

std::string SnapshotFileName(std::string_view name)
{
    if (!IsSnapshotName(name)) return std::string();
    std::string file(name);
    file += kSnapshotFileExtension;
    return file;
}

}  // namespace show
}  // namespace bridge
