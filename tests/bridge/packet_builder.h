// Builds sACN and Art-Net datagrams byte by byte from the published layouts,
// independently of the bridge's encoders, so that tests can make valid
// packets, damage one field, and compare the encoders' output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bridgetest {

using Bytes = std::vector<uint8_t>;

// Lays out test datagrams in zero-filled byte vectors, writing each field at a fixed offset.
// SacnRoot and ArtHeader make the shared start of a packet at its final size, and the packet
// functions then fill in their own fields. Put16 and Put32 write the high byte first and do not
// grow the vector, so the size must be right before they are called. Nothing checks the values
// passed in, which lets tests build packets that a decoder has to refuse.
inline void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}
inline void Put32(Bytes& b, size_t at, uint32_t v)
{
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}

// Neighbouring levels differ, so data shifted by a slot is noticed. Values wrap at 256: with seed
// 1 they run 1, 4, 7 and reach 0 at index 85.
inline Bytes Levels(size_t n, uint8_t seed = 1)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + 3 * i);
    return out;
}

// The defaults describe a complete packet of 512 slots, so a test sets only the fields it is
// about.
struct SacnData {
    uint8_t cid = 0x11;  // every byte of the CID
    std::string name = "desk";
    uint8_t priority = 100;
    uint16_t syncAddress = 0;
    uint8_t sequence = 0;
    uint8_t options = 0;
    uint16_t universe = 1;
    uint8_t startCode = 0;
    Bytes slots = Levels(512);
};

// The root layer up to the framing layer's vector; every length field made
// to run to the end of `size` bytes.
inline Bytes SacnRoot(size_t size, uint32_t rootVector, uint8_t cid)
{
    Bytes b(size, 0);
    Put16(b, 0, 0x0010);
    const char id[] = "ASC-E1.17";
    for (size_t i = 0; i < 9; ++i) b[4 + i] = static_cast<uint8_t>(id[i]);
    // The top four bits are flags and the low twelve hold the length, counted from the field's own
    // offset. A 638-byte packet gives 638 - 16 = 622, stored as 0x726E. A length above 4095 would
    // run into the flags.
    Put16(b, 16, static_cast<uint16_t>(0x7000 | (size - 16)));
    Put32(b, 18, rootVector);
    for (size_t i = 0; i < 16; ++i) b[22 + i] = cid;
    Put16(b, 38, static_cast<uint16_t>(0x7000 | (size - 38)));
    return b;
}

// Longer names are cut at 64 bytes, which leaves no terminating zero. Shorter ones end in the
// zeros already in the packet.
inline void PutName(Bytes& b, const std::string& name)
{
    for (size_t i = 0; i < name.size() && i < 64; ++i) b[44 + i] = static_cast<uint8_t>(name[i]);
}

inline Bytes SacnDataPacket(const SacnData& d)
{
    // 126 bytes come before the first slot, the start code at 125 being the last of them. That is
    // why the count at 123 is one more than the slots: 513 for 512.
    const size_t size = 126 + d.slots.size();
    Bytes b = SacnRoot(size, 4, d.cid);
    Put32(b, 40, 2);
    PutName(b, d.name);
    b[108] = d.priority;
    Put16(b, 109, d.syncAddress);
    b[111] = d.sequence;
    b[112] = d.options;
    Put16(b, 113, d.universe);
    Put16(b, 115, static_cast<uint16_t>(0x7000 | (size - 115)));
    b[117] = 0x02;
    b[118] = 0xA1;
    Put16(b, 119, 0);
    Put16(b, 121, 1);
    Put16(b, 123, static_cast<uint16_t>(1 + d.slots.size()));
    b[125] = d.startCode;
    for (size_t i = 0; i < d.slots.size(); ++i) b[126 + i] = d.slots[i];
    return b;
}

inline Bytes SacnSyncPacket(uint8_t cid, uint8_t sequence, uint16_t syncAddress)
{
    // Sync and discovery packets share root vector 8. The framing vector at 40 tells them apart: 1
    // here, 2 for discovery.
    Bytes b = SacnRoot(49, 8, cid);
    Put32(b, 40, 1);
    b[44] = sequence;
    Put16(b, 45, syncAddress);
    return b;
}

inline Bytes SacnDiscoveryPacket(uint8_t cid, const std::string& name, uint8_t page, uint8_t last,
                                 const std::vector<uint16_t>& universes)
{
    // Each universe takes two bytes after the 120 fixed ones, so three make 126. They are written
    // in the order given, without sorting.
    const size_t size = 120 + 2 * universes.size();
    Bytes b = SacnRoot(size, 8, cid);
    Put32(b, 40, 2);
    PutName(b, name);
    Put16(b, 112, static_cast<uint16_t>(0x7000 | (size - 112)));
    Put32(b, 114, 1);
    b[118] = page;
    b[119] = last;
    for (size_t i = 0; i < universes.size(); ++i) Put16(b, 120 + 2 * i, universes[i]);
    return b;
}

// The OpCode is low byte first, so 0x5000 becomes 00 50 and Put16 would be wrong for it. The size
// must be at least 10 for these two bytes. The ID's closing zero comes from the fill.
inline Bytes ArtHeader(size_t size, uint16_t opCode)
{
    Bytes b(size, 0);
    const char id[] = "Art-Net";
    for (size_t i = 0; i < 7; ++i) b[i] = static_cast<uint8_t>(id[i]);
    b[8] = static_cast<uint8_t>(opCode);
    b[9] = static_cast<uint8_t>(opCode >> 8);
    if (size >= 12) b[11] = 14;
    return b;
}

// The Port-Address is low byte first but the length is high byte first. The data is not padded, so
// an odd count is written as it is and the caller pads when an even one is needed.
inline Bytes ArtDmxPacket(uint16_t portAddress, const Bytes& data, uint8_t sequence = 0, uint8_t physical = 0)
{
    Bytes b = ArtHeader(18 + data.size(), 0x5000);
    b[12] = sequence;
    b[13] = physical;
    b[14] = static_cast<uint8_t>(portAddress);
    b[15] = static_cast<uint8_t>(portAddress >> 8);
    Put16(b, 16, static_cast<uint16_t>(data.size()));
    for (size_t i = 0; i < data.size(); ++i) b[18 + i] = data[i];
    return b;
}

// withTarget only adds the range bytes and does not set the flag. The caller passes 0x20 itself,
// so flag and range can also disagree.
inline Bytes ArtPollPacket(uint8_t flags = 0, bool withTarget = false, uint16_t top = 0, uint16_t bottom = 0)
{
    Bytes b = ArtHeader(withTarget ? 22 : 14, 0x2000);
    b[12] = flags;
    if (withTarget) {
        Put16(b, 14, top);
        Put16(b, 16, bottom);
    }
    return b;
}

inline Bytes ArtSyncPacket() { return ArtHeader(14, 0x5200); }

}  // namespace bridgetest
