#pragma once

#include <cstddef>

namespace kivo::engine {

// Runs `block` over trials [0, count) in blocks of `Wide` lanes side by side, calling
// block.template operator()<Lanes>(first, trials) for each. A short last block runs padded in
// `Wide` lanes when more than `Narrow` trials remain, padded in `Narrow` lanes when fewer, and a
// single trial alone (Lanes = 1); a padded block's missing lanes are the block's to fill.
template <std::size_t Wide, std::size_t Narrow, typename Block>
[[gnu::always_inline]] inline void forEachLaneBlock(std::size_t count, Block&& block) {
    std::size_t first = 0;
    for (; first + Wide <= count; first += Wide)
        block.template operator()<Wide>(first, Wide);
    const std::size_t rest = count - first;
    if (rest > Narrow)
        block.template operator()<Wide>(first, rest);
    else if (rest > 1)
        block.template operator()<Narrow>(first, rest);
    else if (rest == 1)
        block.template operator()<1>(first, 1);
}

// Turns the rows of `count` trials (1 to `Lanes`; trial i's `years` values start at rowOf(i))
// year-major into block[year * Lanes + lane]. Missing lanes repeat the last trial.
template <std::size_t Lanes, typename RowOf>
[[gnu::always_inline]] inline void gatherYearMajor(std::size_t count, std::size_t years,
                                                   RowOf rowOf, double* block) {
    for (std::size_t lane = 0; lane < Lanes; ++lane) {
        const double* row = rowOf(lane < count ? lane : count - 1);
        for (std::size_t year = 0; year < years; ++year)
            block[year * Lanes + lane] = row[year];
    }
}

} // namespace kivo::engine
