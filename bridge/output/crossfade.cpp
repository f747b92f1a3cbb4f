#include "output/crossfade.h"

namespace bridge {
namespace output {

void Crossfade(const Frame& from, const Frame& to, Millis elapsed, Millis duration, Frame* out)
{
    const uint16_t size = from.size > to.size ? from.size : to.size;
    if (size == 0) {
        out->size = 0;
        return;
    }
    if (elapsed > duration) elapsed = duration;
    const uint8_t startCode = to.size > 0 ? to.bytes[0] : from.bytes[0];
    // A fade of 0 is at its end already: every slot is `to`'s.
    Millis d = duration == 0 ? 1 : duration;
    Millis e = duration == 0 ? 1 : elapsed;
    // 255 * d must fit: beyond 2^48 ms (some 8,900 years) the fade is
    // measured in coarser steps.
    while (d > (Millis{1} << 48)) {
        d >>= 1;
        e >>= 1;
    }
    for (uint16_t i = 1; i < size; ++i) {
        const Millis a = i < from.size ? from.bytes[i] : 0;
        const Millis b = i < to.size ? to.bytes[i] : 0;
        out->bytes[i] = static_cast<uint8_t>((a * (d - e) + b * e + d / 2) / d);
    }
    out->bytes[0] = startCode;
    out->size = size;
}

}  // namespace output
}  // namespace bridge
