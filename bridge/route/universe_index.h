// From a universe to the route that takes it, found in one read: a direct
// table over every universe of one protocol (sACN 1-63999, Art-Net's 32,768
// Port-Addresses), two bytes each (128 KB for sACN, 64 KB for Art-Net), made
// once when the routes are and never changed while datagrams come in. A
// datagram of a universe no route takes is then dropped from its header
// alone, without its decode or a walk of the routes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace bridge {
namespace route {

class UniverseIndex {
public:
    static constexpr uint16_t kNone = 0xFFFF;
    // Route numbers 0 to kMaxRoutes - 1.
    static constexpr size_t kMaxRoutes = kNone;

    // Universes 0 to `universes` - 1 (at most 65,536), none taken by a route.
    explicit UniverseIndex(size_t universes);

    // `universe` taken by route `route`. False, and nothing changed, when the
    // universe is beyond the table or taken already, or the route number is
    // beyond kMaxRoutes - 1.
    bool Add(uint16_t universe, size_t route);

    // The route that takes `universe`, or kNone.
    uint16_t Find(uint16_t universe) const { return universe < size_ ? table_[universe] : kNone; }

    size_t Routes() const { return routes_; }

private:
    std::unique_ptr<uint16_t[]> table_;
    size_t size_;
    size_t routes_ = 0;
};

}  // namespace route
}  // namespace bridge
