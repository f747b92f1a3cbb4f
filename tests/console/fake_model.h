// A console model held in memory: interfaces with frames and layers that a
// test sets, and a record of what the console did to it.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "console/console_model.h"

namespace bridge {
namespace console {
namespace testing {

// Slot n is stored in byte n, since byte 0 is the start code. The size counts that byte too: three
// slots give a size of 4.
inline Frame MakeFrame(std::initializer_list<uint8_t> slots, uint8_t startCode = 0)
{
    Frame frame;
    frame.bytes[0] = startCode;
    size_t i = 1;
    for (const uint8_t v : slots) frame.bytes[i++] = v;
    frame.size = static_cast<uint16_t>(i);
    return frame;
}

inline Frame FullFrame(uint8_t value)
{
    Frame frame;
    // A full frame is the start code and all the slots, and the fill begins at byte 1 so that the
    // value doesn't overwrite the start code.
    frame.size = kFrameBytes;
    std::memset(frame.bytes + 1, value, kDmxSlots);
    return frame;
}

// Reads hand out copies of what a test stored, but Layer gives a pointer into the entry, so
// changes made through it show at once in entries_. The calls that report or switch something are
// recorded for the test to inspect.
class FakeModel : public ConsoleModel {
public:
    struct Entry {
        InterfaceRecord record;
        Frame output;
        // Keeps "nothing received" apart from a received frame; InputFrame fails while this is
        // false.
        bool hasInput = false;
        Frame input;
        LocalLayer layer;
    };

    // The order matters, because tests reach 2468 as entries_[0] and 1357 as entries_[1]. The
    // first has most fields filled in, while the second has no mappings and shows how defaults are
    // written.
    FakeModel()
    {
        Add("2468");
        Add("1357");
        entries_[0].record.interfaceClass = "usb";
        entries_[0].record.vendorId = 0x16C0;
        entries_[0].record.productId = 0x05DC;
        entries_[0].record.serial = "2468";
        entries_[0].record.state = "running";
        entries_[0].record.counters.framesWritten = 7;
        entries_[0].record.counters.reconnections = 2;
        entries_[0].record.output.protocol = UniverseMapping::Protocol::Sacn;
        entries_[0].record.output.sacnUniverse = 1;
        entries_[0].record.input.protocol = UniverseMapping::Protocol::Artnet;
        entries_[0].record.input.artnetUniverse = "0:0:1";
        entries_[1].record.interfaceClass = "file";
        entries_[1].record.path = "/dev/vexa0";
    }

    // The reference is good until the next Add, which may move the entries when the vector grows.
    // Pointers from Find and Layer have the same limit.
    Entry& Add(const std::string& id)
    {
        entries_.push_back(Entry{});
        entries_.back().record.id = id;
        return entries_.back();
    }
    // Returns null for an unknown id, and the first entry if two have the same id.
    Entry* Find(std::string_view id)
    {
        for (Entry& e : entries_)
            if (e.record.id == id) return &e;
        return nullptr;
    }
    // Casting const away lets both versions share one search; that search changes nothing, and the
    // result is const again for the caller.
    const Entry* Find(std::string_view id) const { return const_cast<FakeModel*>(this)->Find(id); }

    std::vector<InterfaceRecord> Interfaces() const override
    {
        std::vector<InterfaceRecord> list;
        for (const Entry& e : entries_) list.push_back(e.record);
        return list;
    }
    bool OutputFrame(std::string_view id, Frame* frame) const override
    {
        const Entry* e = Find(id);
        // On failure the caller's frame is left untouched.
        if (!e) return false;
        *frame = e->output;
        return true;
    }
    bool InputFrame(std::string_view id, Frame* frame) const override
    {
        const Entry* e = Find(id);
        if (!e || !e->hasInput) return false;
        *frame = e->input;
        return true;
    }
    LocalLayer* Layer(std::string_view id) override
    {
        Entry* e = Find(id);
        return e ? &e->layer : nullptr;
    }
    // The id arrives as a view, so a string of its own is stored, which stays valid after the
    // call.
    void LayerChanged(std::string_view id) override { layersChanged.emplace_back(id); }
    bool Blackout() const override { return blackout; }
    void SetBlackout(bool on) override
    {
        blackout = on;
        // Calls are counted even when the value doesn't change, so a test can tell "never called"
        // from "set to what it was".
        ++blackoutCalls;
    }
    std::string StatusJson() const override { return status; }
    NetworkView Network() const override { return network; }
    void Log(const std::string& line) override { log.push_back(line); }

    std::vector<Entry> entries_;
    bool blackout = false;
    int blackoutCalls = 0;
    std::string status = "{\"uptime_ms\":5,\"universes\":[]}";
    NetworkView network;
    std::vector<std::string> layersChanged;
    std::vector<std::string> log;
};

}  // namespace testing
}  // namespace console
}  // namespace bridge
