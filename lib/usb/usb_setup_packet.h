// The setup stage of a control transfer: 8 bytes, little-endian, in the order
// the device receives them.
#pragma once
#include <cstdint>

#pragma pack(push, 1)
struct UsbSetupPacket {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
#pragma pack(pop)
static_assert(sizeof(UsbSetupPacket) == 8, "a setup packet is 8 bytes");
