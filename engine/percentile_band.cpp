#include "engine/percentile_band.h"

#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kivo::engine {

namespace {

// Years gathered in one pass over the paths: each trial's row is then read a cache line at once.
constexpr std::size_t kYearsPerPass = 8;

// The position h = (n - 1) x p of a level in n ascending values, with the order statistics
// lo = floor(h) and hi = min(lo + 1, n - 1) that it interpolates between.
struct Position {
    double h;
    std::size_t lo;
    std::size_t hi;
};

Position positionOf(std::size_t count, double level) {
    const std::size_t last = count - 1;
    const double h = static_cast<double>(last) * level;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    return {h, lo, std::min(lo + 1, last)};
}

// The keys of `Years` adjacent years of every trial, from the year at `first` of row 0 on, into
// one column of `trials` keys per year, and each year's bounds.
template <std::size_t Years>
void gatherYears(const double* first, std::size_t rowLength, std::size_t trials, OrderKey* columns,
                 KeyBounds* bounds) {
    KeyBoundsLanes<Years> lanes;
    for (std::size_t t = 0; t < trials; ++t) {
        const double* row = first + t * rowLength;
        for (std::size_t k = 0; k < Years; ++k) {
            const OrderKey key = orderKeyOf(row[k]);
            columns[k * trials + t] = key;
            lanes.add(k, key);
        }
    }
    for (std::size_t k = 0; k < Years; ++k)
        bounds[k] = lanes[k];
}

KIVO_TRIAL_LOOP_CLONES
void gatherColumns(const double* first, std::size_t rowLength, std::size_t trials,
                   std::size_t years, OrderKey* columns, KeyBounds* bounds) {
    if (years == kYearsPerPass) {
        gatherYears<kYearsPerPass>(first, rowLength, trials, columns, bounds);
        return;
    }
    for (std::size_t k = 0; k < years; ++k)
        gatherYears<1>(first + k, rowLength, trials, columns + k * trials, bounds + k);
}

} // namespace

Band BandSelection::percentiles(const std::vector<double>& paths, std::size_t trials,
                                std::size_t years) {
    if (paths.size() != trials * years)
        throw std::invalid_argument("paths size does not match trials \u00d7 years");
    Band band;
    for (const BandLevel& level : kBandLevels)
        (band.*level.values).assign(years, 0.0);
    if (trials == 0 || years == 0)
        return band;

    std::array<Position, kBandLevels.size()> positions{};
    for (std::size_t i = 0; i < kBandLevels.size(); ++i)
        positions[i] = positionOf(trials, kBandLevels[i].level);
    // The distinct order statistics the levels read, ascending, and where each level's two are.
    std::array<std::size_t, KeySelection::kMaxRanks> needed{};
    std::size_t neededCount = 0;
    for (const Position& position : positions) {
        for (const std::size_t index : {position.lo, position.hi}) {
            if (neededCount == 0 || needed[neededCount - 1] < index)
                needed[neededCount++] = index;
        }
    }
    const auto slotOf = [&](std::size_t index) {
        return static_cast<std::size_t>(
            std::find(needed.begin(), needed.begin() + neededCount, index) - needed.begin());
    };
    std::array<std::array<std::size_t, 2>, kBandLevels.size()> neededAt{};
    for (std::size_t i = 0; i < positions.size(); ++i)
        neededAt[i] = {slotOf(positions[i].lo), slotOf(positions[i].hi)};
    const std::span<const std::size_t> ranks(needed.data(), neededCount);

    columns_.resize(kYearsPerPass * trials);
    std::array<KeyBounds, kYearsPerPass> bounds{};
    std::array<OrderKey, KeySelection::kMaxRanks> found{};
    for (std::size_t first = 0; first < years; first += kYearsPerPass) {
        const std::size_t count = std::min(kYearsPerPass, years - first);
        gatherColumns(paths.data() + first, years, trials, count, columns_.data(), bounds.data());
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t year = first + k;
            if (bounds[k].hasNaN()) {
                for (const BandLevel& level : kBandLevels)
                    (band.*level.values)[year] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            selection_.select(columns_.data() + k * trials, trials, bounds[k], ranks, found.data());
            for (std::size_t i = 0; i < kBandLevels.size(); ++i) {
                const Position& p = positions[i];
                const double lo = valueOfOrderKey(found[neededAt[i][0]]);
                const double hi = valueOfOrderKey(found[neededAt[i][1]]);
                (band.*kBandLevels[i].values)[year] =
                    std::fma(p.h - static_cast<double>(p.lo), hi - lo, lo);
            }
        }
    }
    return band;
}

Band percentileBand(const std::vector<double>& paths, std::size_t trials, std::size_t years) {
    BandSelection selection;
    return selection.percentiles(paths, trials, years);
}

} // namespace kivo::engine
