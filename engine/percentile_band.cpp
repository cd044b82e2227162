#include "engine/percentile_band.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace kivo::engine {

namespace {

// The positions h = (n - 1) x p of each level in n ascending values, with the order statistics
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

// Moves the values satisfying `take` to the front of [first, first + count) and returns how many
// there are. Every element is swapped unconditionally, so the loop has no data-dependent branch
// to mispredict on unordered values.
template <typename Take> std::size_t partitionFront(double* first, std::size_t count, Take take) {
    std::size_t front = 0;
    for (std::size_t j = 0; j < count; ++j) {
        const double value = first[j];
        const bool taken = take(value);
        first[j] = first[front];
        first[front] = value;
        front += taken ? 1 : 0;
    }
    return front;
}

// Puts the value of rank `index` of [from, to) at `index`, with no greater value before it and
// no smaller one after it (the guarantee of std::nth_element). Each round splits the range into
// values below, equal to and above a median-of-three pivot, so runs of equal values end it.
void selectRank(std::vector<double>& values, std::size_t from, std::size_t index, std::size_t to) {
    constexpr std::size_t kSmall = 16;
    double* data = values.data();
    while (to - from > kSmall) {
        const double a = data[from];
        const double b = data[from + (to - from) / 2];
        const double c = data[to - 1];
        const double pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        const std::size_t below =
            from + partitionFront(data + from, to - from, [pivot](double v) { return v < pivot; });
        if (index < below) {
            to = below;
            continue;
        }
        const std::size_t notAbove =
            below +
            partitionFront(data + below, to - below, [pivot](double v) { return !(pivot < v); });
        if (index < notAbove)
            return;
        from = notAbove;
    }
    std::sort(data + from, data + to);
}

// Puts the order statistics of the ascending `needed` indices in place within [from, to), where
// the values already lie between their neighbours' final positions. Selecting the middle index
// first halves the range for the rest, and the values found equal those of a full sort.
void selectOrderStatistics(std::vector<double>& values, const std::size_t* first,
                           const std::size_t* last, std::size_t from, std::size_t to) {
    if (first == last)
        return;
    const auto at = [&values](std::size_t index) {
        return values.begin() + static_cast<std::ptrdiff_t>(index);
    };
    const std::size_t* middle = first + (last - first) / 2;
    const std::size_t index = *middle;
    if (index == from)
        std::iter_swap(at(index), std::min_element(at(from), at(to)));
    else
        selectRank(values, from, index, to);
    selectOrderStatistics(values, first, middle, from, index);
    selectOrderStatistics(values, middle + 1, last, index + 1, to);
}

} // namespace

Band percentileBand(const std::vector<double>& paths, std::size_t trials, std::size_t years) {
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
    // The distinct order statistics the levels read, ascending.
    std::array<std::size_t, 10> needed{};
    std::size_t neededCount = 0;
    for (const Position& position : positions) {
        for (const std::size_t index : {position.lo, position.hi}) {
            if (neededCount == 0 || needed[neededCount - 1] < index)
                needed[neededCount++] = index;
        }
    }
    // Years are gathered a few at a time so that each row is read a cache line at once.
    constexpr std::size_t kYearsPerPass = 8;
    std::vector<std::vector<double>> gathered(kYearsPerPass, std::vector<double>(trials));
    for (std::size_t first = 0; first < years; first += kYearsPerPass) {
        const std::size_t count = std::min(kYearsPerPass, years - first);
        for (std::size_t t = 0; t < trials; ++t) {
            const double* row = paths.data() + t * years + first;
            for (std::size_t k = 0; k < count; ++k)
                gathered[k][t] = row[k];
        }
        for (std::size_t k = 0; k < count; ++k) {
            std::vector<double>& values = gathered[k];
            selectOrderStatistics(values, needed.data(), needed.data() + neededCount, 0, trials);
            for (std::size_t i = 0; i < kBandLevels.size(); ++i) {
                const Position& p = positions[i];
                (band.*kBandLevels[i].values)[first + k] = std::fma(
                    p.h - static_cast<double>(p.lo), values[p.hi] - values[p.lo], values[p.lo]);
            }
        }
    }
    return band;
}

} // namespace kivo::engine
