#include "grid/run/ordered_sums.h"

#include <algorithm>
#include <exception>

namespace kivo::grid {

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
    m_waiting[{partial.first, partial.end}] = {std::exchange(partial.sums, {}),
                                               std::move(received)};
    for (auto next = m_waiting.begin(); next != m_waiting.end() && next->first.first == m_next;
         next = m_waiting.erase(next)) {
        const auto [first, end] = next->first;
        try {
            next->second.check(m_total);
        } catch (const std::exception& refusal) {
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
