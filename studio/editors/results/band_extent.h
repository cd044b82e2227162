#pragma once

#include "engine/percentile_band.h"

#include <cstddef>

namespace kivo::studio {

// How far a band can be read. The five lists of a band written by a study have one length;
// a hand-edited results file may not, and then only the years every list holds are shown.
struct BandExtent {
    std::size_t years = 0;   // the years every list holds
    std::size_t longest = 0; // the length of the longest list

    bool incomplete() const { return years < longest; }
};

BandExtent bandExtent(const engine::Band& band);

} // namespace kivo::studio
