#pragma once

#include "engine/key_selection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivo::engine {

// The 5th, 25th, 50th, 75th and 95th percentiles over trials, one element per projection year
// (element 0 = the end of year 1). An empty band has five empty vectors.
struct Band {
    std::vector<double> p05;
    std::vector<double> p25;
    std::vector<double> p50;
    std::vector<double> p75;
    std::vector<double> p95;

    bool operator==(const Band&) const = default;
};

// The five levels of a band with the vector that holds each, in the band's order.
struct BandLevel {
    double level;
    std::vector<double> Band::*values;
};
inline constexpr std::array<BandLevel, 5> kBandLevels{{{0.05, &Band::p05},
                                                       {0.25, &Band::p25},
                                                       {0.50, &Band::p50},
                                                       {0.75, &Band::p75},
                                                       {0.95, &Band::p95}}};

// Percentile bands with buffers kept from call to call, so that a caller computing the bands of
// many policies allocates and first touches them once. One object per thread.
class BandSelection {
public:
    // Percentiles by year of row-major trials x years `paths`, by linear interpolation between
    // order statistics (Hyndman and Fan's definition 7); the order statistics are those of a
    // full sort. A year with a NaN among its values has NaN at every level. Throws
    // std::invalid_argument when the size of `paths` is not trials x years.
    Band percentiles(const std::vector<double>& paths, std::size_t trials, std::size_t years);

    // The same for values held as integer cells, the value of a cell being cell / `divisor` (a
    // positive number). The order statistics are found among the cells and only those read are
    // divided: the division keeps the cells' order, so the band has the bits of the band of the
    // divided values, without dividing every cell.
    Band percentiles(const std::vector<std::int64_t>& cells, std::size_t trials, std::size_t years,
                     double divisor);

private:
    std::vector<OrderKey> columns_; // the keys of a few years, one column per year
    KeySelection selection_;
};

// The same with buffers of its own.
Band percentileBand(const std::vector<double>& paths, std::size_t trials, std::size_t years);

} // namespace kivo::engine
