#include "engine/percentile_band.h"

#include "engine/trial_loop_clones.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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

// How a band's keys come from the elements of its rows, and its values from the keys found.
// Doubles are ordered by their keys' bits, and may be NaN.
struct DoubleElements {
    static constexpr bool kMayHoldNaN = true;
    static OrderKey keyOf(double value) { return orderKeyOf(value); }
    double valueOf(OrderKey key) const { return valueOfOrderKey(key); }
};

// Integer cells, ordered as their keys with the sign bit flipped; a cell's value is cell /
// divisor. Keys of cells are no doubles' keys, so none of them reads as a NaN.
struct CellElements {
    static constexpr bool kMayHoldNaN = false;
    static constexpr OrderKey kSignBit = OrderKey{1} << 63;
    static OrderKey keyOf(std::int64_t cell) { return static_cast<OrderKey>(cell) ^ kSignBit; }
    double valueOf(OrderKey key) const {
        return static_cast<double>(static_cast<std::int64_t>(key ^ kSignBit)) / divisor;
    }
    double divisor;
};

// The keys of `Years` adjacent years of every trial, from the year at `first` of row 0 on, into
// one column of `trials` keys per year, and each year's bounds. Inlined into each clone of its
// caller, so that every clone's vector width serves the lanes.
template <typename Elements, std::size_t Years, typename Element>
[[gnu::always_inline]] inline void gatherYears(const Element* first, std::size_t rowLength,
                                               std::size_t trials, OrderKey* columns,
                                               KeyBounds* bounds) {
    KeyBoundsLanes<Years> lanes;
    for (std::size_t t = 0; t < trials; ++t) {
        const Element* row = first + t * rowLength;
        for (std::size_t k = 0; k < Years; ++k) {
            const OrderKey key = Elements::keyOf(row[k]);
            columns[k * trials + t] = key;
            lanes.add(k, key);
        }
    }
    for (std::size_t k = 0; k < Years; ++k)
        bounds[k] = lanes[k];
}

template <typename Elements, typename Element>
[[gnu::always_inline]] inline void gatherPass(const Element* first, std::size_t rowLength,
                                              std::size_t trials, std::size_t years,
                                              OrderKey* columns, KeyBounds* bounds) {
    if (years == kYearsPerPass) {
        gatherYears<Elements, kYearsPerPass>(first, rowLength, trials, columns, bounds);
        return;
    }
    for (std::size_t k = 0; k < years; ++k)
        gatherYears<Elements, 1>(first + k, rowLength, trials, columns + k * trials, bounds + k);
}

KIVO_TRIAL_LOOP_CLONES
void gatherColumns(const double* first, std::size_t rowLength, std::size_t trials,
                   std::size_t years, OrderKey* columns, KeyBounds* bounds) {
    gatherPass<DoubleElements>(first, rowLength, trials, years, columns, bounds);
}

KIVO_TRIAL_LOOP_CLONES
void gatherColumns(const std::int64_t* first, std::size_t rowLength, std::size_t trials,
                   std::size_t years, OrderKey* columns, KeyBounds* bounds) {
    gatherPass<CellElements>(first, rowLength, trials, years, columns, bounds);
}

// The number of years before the rows' common carried tail: from year `distinct` - 1 on, every
// row holds the same bits year after year (a lapsed fund's zeros, a frozen margin, years past a
// pair's horizon), so the columns of the later years, and their bands, are that year's.
template <typename Element>
std::size_t distinctYears(const Element* rows, std::size_t trials, std::size_t years) {
    std::size_t distinct = std::min<std::size_t>(years, 1);
    for (std::size_t t = 0; t < trials && distinct < years; ++t) {
        const Element* row = rows + t * years;
        for (std::size_t y = years - 1; y >= distinct; --y) {
            if (std::bit_cast<std::uint64_t>(row[y]) != std::bit_cast<std::uint64_t>(row[y - 1])) {
                distinct = y + 1;
                break;
            }
        }
    }
    return distinct;
}

// The band of row-major trials x years `rows`, with `columns` and `selection` as buffers.
template <typename Elements, typename Element>
Band bandOf(const std::vector<Element>& rows, std::size_t trials, std::size_t years,
            const Elements& elements, std::vector<OrderKey>& columns, KeySelection& selection) {
    if (rows.size() != trials * years)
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

    const std::size_t distinct = distinctYears(rows.data(), trials, years);
    columns.resize(kYearsPerPass * trials);
    std::array<KeyBounds, kYearsPerPass> bounds{};
    std::array<OrderKey, KeySelection::kMaxRanks> found{};
    for (std::size_t first = 0; first < distinct; first += kYearsPerPass) {
        const std::size_t count = std::min(kYearsPerPass, distinct - first);
        gatherColumns(rows.data() + first, years, trials, count, columns.data(), bounds.data());
        for (std::size_t k = 0; k < count; ++k) {
            const std::size_t year = first + k;
            if (Elements::kMayHoldNaN && bounds[k].hasNaN()) {
                for (const BandLevel& level : kBandLevels)
                    (band.*level.values)[year] = std::numeric_limits<double>::quiet_NaN();
                continue;
            }
            selection.select(columns.data() + k * trials, trials, bounds[k], ranks, found.data());
            for (std::size_t i = 0; i < kBandLevels.size(); ++i) {
                const Position& p = positions[i];
                const double lo = elements.valueOf(found[neededAt[i][0]]);
                const double hi = elements.valueOf(found[neededAt[i][1]]);
                (band.*kBandLevels[i].values)[year] =
                    std::fma(p.h - static_cast<double>(p.lo), hi - lo, lo);
            }
        }
    }
    for (const BandLevel& level : kBandLevels) {
        std::vector<double>& values = band.*level.values;
        std::fill(values.begin() + static_cast<std::ptrdiff_t>(distinct), values.end(),
                  values[distinct - 1]);
    }
    return band;
}

} // namespace

Band BandSelection::percentiles(const std::vector<double>& paths, std::size_t trials,
                                std::size_t years) {
    return bandOf(paths, trials, years, DoubleElements{}, columns_, selection_);
}

Band BandSelection::percentiles(const std::vector<std::int64_t>& cells, std::size_t trials,
                                std::size_t years, double divisor) {
    return bandOf(cells, trials, years, CellElements{divisor}, columns_, selection_);
}

Band percentileBand(const std::vector<double>& paths, std::size_t trials, std::size_t years) {
    BandSelection selection;
    return selection.percentiles(paths, trials, years);
}

} // namespace kivo::engine
