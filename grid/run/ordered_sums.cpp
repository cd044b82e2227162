#include "grid/run/ordered_sums.h"

#include <algorithm>

namespace kivo::grid {

void OrderedSums::Sums::addTo(analysis::BatchSums& total) {
    total.add(std::move(own));
    received.addTo(total);
}

void OrderedSums::take(analysis::StudyPartial& partial, ReceivedSums received) {
    m_waiting[{partial.first, partial.end}] = {std::exchange(partial.sums, {}), std::move(received)};
    for (auto next = m_waiting.begin(); next != m_waiting.end() && next->first.first == m_next;
         next = m_waiting.erase(next)) {
        next->second.addTo(m_total);
        m_next = next->first.second;
    }
}

void OrderedSums::giveTo(QList<analysis::StudyPartial>& partials) && {
    // Once every pair is done nothing waits; past a gap, assembly fails before it adds sums.
    for (auto& [range, sums] : m_waiting)
        sums.addTo(m_total);
    const auto first =
        std::min_element(partials.begin(), partials.end(),
                         [](const analysis::StudyPartial& a, const analysis::StudyPartial& b) {
                             return a.first != b.first ? a.first < b.first : a.end < b.end;
                         });
    if (first != partials.end())
        first->sums = std::move(m_total);
}

} // namespace kivo::grid
