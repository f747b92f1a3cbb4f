// vexa list: the attached interfaces.
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "interface.h"
#include "json_text.h"

namespace vexacli {

namespace {

// A class this program does not know is still listed, under "unknown", rather than dropped.
const char* ClassName(uint32_t interfaceClass)
{
    switch (interfaceClass) {
    case VEXA_CLASS_USB: return "usb";
    case VEXA_CLASS_FILE: return "file";
    default: return "unknown";
    }
}

std::string UsbIds(const VexaInterfaceInfo& info)
{
    // Without the flag the two id fields mean nothing, so they are not printed as 0000:0000.
    if ((info.flags & VEXA_INFO_USB_IDS) == 0) return "-";
    char text[16];
    // Padded to four hex digits each: 0x12 and 0xAB give "0012:00ab", the nine characters the USB
    // ID column is wide.
    std::snprintf(text, sizeof text, "%04x:%04x", info.vendor_id, info.product_id);
    return text;
}

}  // namespace

int RunList(const ListOptions& options)
{
    const std::vector<VexaInterfaceInfo> found = ListInterfaces();
    if (options.json) {
        JsonRecord records = JsonRecord::array();
        for (const VexaInterfaceInfo& info : found) {
            const bool ids = (info.flags & VEXA_INFO_USB_IDS) != 0;
            JsonRecord r;
            r["id"] = std::string(info.identifier);
            r["class"] = ClassName(info.interface_class);
            // Null keeps a missing id apart from a real 0. The ids are numbers here, not the hex
            // text of the table.
            r["vendor_id"] = ids ? JsonRecord(info.vendor_id) : JsonRecord(nullptr);
            r["product_id"] = ids ? JsonRecord(info.product_id) : JsonRecord(nullptr);
            r["serial"] = std::string(info.serial);
            r["path"] = std::string(info.device_path);
            records.push_back(std::move(r));
        }
        std::printf("%s\n", JsonText(records, 2).c_str());
    } else if (!found.empty()) {
        std::printf("%-16s %-5s %-9s %-16s %s\n", "ID", "CLASS", "USB ID", "SERIAL", "PATH");
        for (const VexaInterfaceInfo& info : found) {
            // Empty fields become "-", so that a line still splits into five columns.
            std::printf("%-16s %-5s %-9s %-16s %s\n", info.identifier, ClassName(info.interface_class),
                        UsbIds(info).c_str(), info.serial[0] != '\0' ? info.serial : "-",
                        info.device_path[0] != '\0' ? info.device_path : "-");
        }
    }
    // Reached by both forms: with --json and nothing attached, an empty array is printed first and
    // the exit status still tells that no interface was found.
    if (found.empty()) {
        PrintNoInterface();
        return kExitNoInterface;
    }
    return kExitOk;
}

}  // namespace vexacli
