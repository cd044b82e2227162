/*
 * Keeps one running total of batch sums and adds ranges to it in pair order, whatever order they
 * arrive in. `take` parks each range in a map sorted by first pair, then drains the map from the
 * front while its front range starts at `m_next`. Each range is checked against the total before
 * it is added. `giveTo` spends the object by moving the total into a partial.
 */
#include "grid/run/ordered_sums.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace kivo::grid {

OrderedSums::OrderedSums(SumsReader reread) : m_reread(std::move(reread)) {}

bool OrderedSums::holdsWaiting() const {
    return std::any_of(m_waiting.cbegin(), m_waiting.cend(),
                       [](const auto& waiting) { return !waiting.second.letGo; });
}

void OrderedSums::Sums::addTo(analysis::BatchSums& total) {
    total.add(std::move(own));
    received.addTo(total);
}

void OrderedSums::Sums::check(const analysis::BatchSums& total) const {
    total.checkAdd(own);
    received.checkAddTo(total);
}

std::optional<RefusedSums> OrderedSums::take(analysis::StudyPartial& partial,
                                             ReceivedSums received) {
    Sums taken{std::exchange(partial.sums, {}), std::move(received)};
    // A range past a gap waits where the run keeps it, when it can be read again from there.
    if (m_reread && partial.first != m_next)
        taken = {{}, {}, true};
    m_waiting[{partial.first, partial.end}] = std::move(taken);
    // With `m_next` at 0, a range [10, 20) is parked and the loop does not run. When [0, 10)
    // arrives it sorts to the front, is added and moves `m_next` to 10, so [10, 20) follows in the
    // same call.
    for (auto next = m_waiting.begin(); next != m_waiting.end() && next->first.first == m_next;
         next = m_waiting.erase(next)) {
        // Copied out of the key, as the failure paths erase the entry before they report its
        // range.
        const auto [first, end] = next->first;
        try {
            if (next->second.letGo)
                next->second.own = reread(first, end);
            next->second.check(m_total);
        } catch (const std::exception& refusal) {
            // `m_next` stays at `first`, so later ranges are held back until a range starting
            // there is taken.
            m_waiting.erase(next);
            return RefusedSums{first, end, QString::fromUtf8(refusal.what())};
        }
        // Checked: only an allocation can still fail, part way.
        try {
            next->second.addTo(m_total);
        } catch (const std::exception& failure) {
            m_waiting.erase(next);
            return RefusedSums{first, end, QString::fromUtf8(failure.what()), true};
        }
        m_next = end;
    }
    return std::nullopt;
}

analysis::BatchSums OrderedSums::reread(std::int64_t first, std::int64_t end) const {
    Outcome<analysis::BatchSums> sums = m_reread(first, end);
    if (!sums)
        throw std::runtime_error(sums.error.toStdString());
    return *std::move(sums);
}

void OrderedSums::giveTo(QList<analysis::StudyPartial>& partials) && {
    // Once every pair is done nothing waits; past a gap, assembly fails before it adds sums.
    for (auto& [range, sums] : m_waiting) {
        if (!sums.letGo)
            sums.addTo(m_total);
    }
    const auto first =
        std::min_element(partials.begin(), partials.end(),
                         [](const analysis::StudyPartial& a, const analysis::StudyPartial& b) {
                             return a.first != b.first ? a.first < b.first : a.end < b.end;
                         });
    // With no partials there is nowhere to put the total, and it is dropped with the object.
    if (first != partials.end())
        first->sums = std::move(m_total);
}

} // namespace kivo::grid
