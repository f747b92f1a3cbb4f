/*
 * Fills the table from universe to route number; the first route added for a universe keeps it.
 */
#include "route/universe_index.h"

namespace bridge {
namespace route {

namespace {

constexpr size_t kMaxUniverses = 65536;

}  // namespace

UniverseIndex::UniverseIndex(size_t universes)
    : table_(new uint16_t[universes < kMaxUniverses ? universes : kMaxUniverses]),
      size_(universes < kMaxUniverses ? universes : kMaxUniverses)
{
    for (size_t i = 0; i < size_; ++i) table_[i] = kNone;
}

bool UniverseIndex::Add(uint16_t universe, size_t route)
{
    // The route limit keeps the 16-bit cast lossless and a stored number from equalling kNone.
    if (universe >= size_ || route >= kMaxRoutes || table_[universe] != kNone) return false;
    table_[universe] = static_cast<uint16_t>(route);
    ++routes_;
    return true;
}

}  // namespace route
}  // namespace bridge
