/*
 * Measures the shortest and the longest of a band's percentile lists, so that callers can index
 * all of them up to the shortest length.
 */
#include "studio/editors/results/band_extent.h"

#include <algorithm>

namespace kivo::studio {

BandExtent bandExtent(const engine::Band& band) {
    // Both start from p05; lists of 30, 30, 28, 30 and 30 values give years 28 and longest 30.
    BandExtent extent{band.p05.size(), band.p05.size()};
    for (const engine::BandLevel& level : engine::kBandLevels) {
        const std::size_t size = (band.*level.values).size();
        extent.years = std::min(extent.years, size);
        extent.longest = std::max(extent.longest, size);
    }
    return extent;
}

} // namespace kivo::studio
