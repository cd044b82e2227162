#include "engine/percentile_band.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace kivo::engine {

namespace {

constexpr std::array<double, 5> kLevels{0.05, 0.25, 0.5, 0.75, 0.95};

// Hyndman and Fan's definition 7 over ascending `sorted` values.
double interpolatedPercentile(const std::vector<double>& sorted, double level)
{
    const std::size_t last = sorted.size() - 1;
    const double h = static_cast<double>(last) * level;
    const auto lo = static_cast<std::size_t>(std::floor(h));
    const std::size_t hi = std::min(lo + 1, last);
    return std::fma(h - static_cast<double>(lo), sorted[hi] - sorted[lo], sorted[lo]);
}

} // namespace

Band percentileBand(const std::vector<double>& paths, std::size_t trials, std::size_t years)
{
    if (paths.size() != trials * years)
        throw std::invalid_argument("paths size does not match trials \u00d7 years");
    Band band;
    const std::array<std::vector<double>*, 5> columns{&band.p05, &band.p25, &band.p50, &band.p75,
                                                      &band.p95};
    for (std::vector<double>* column : columns)
        column->assign(years, 0.0);
    if (trials == 0 || years == 0)
        return band;

    std::vector<double> values(trials);
    for (std::size_t y = 0; y < years; ++y) {
        for (std::size_t t = 0; t < trials; ++t)
            values[t] = paths[t * years + y];
        std::sort(values.begin(), values.end());
        for (std::size_t i = 0; i < kLevels.size(); ++i)
            (*columns[i])[y] = interpolatedPercentile(values, kLevels[i]);
    }
    return band;
}

} // namespace kivo::engine
