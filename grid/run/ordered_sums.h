#pragma once

// The batch sums of a run's accepted partials, added up in pair order as the partials arrive, so
// that a run holds one running total instead of every partial's sums until the end. Adding in
// pair order gives the cells, and meets an overflow at the same partial, as assembly does when it
// adds the sums of the partials sorted by their first pair. Not thread-safe; a value of the run.

#include "analysis/batch_sums.h"
#include "analysis/study_partial.h"
#include "core/outcome.h"
#include "grid/wire/partial_layout.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace kivo::grid {

// A range whose sums could not be added to those before it, and why.
struct RefusedSums {
    std::int64_t first = 0;
    std::int64_t end = 0;
    QString reason; // BatchSums::add's text, or the exception's
    // The total took part of the range before adding failed (memory ran out): it is no longer
    // the sum of any set of ranges.
    bool totalLost = false;
};

class OrderedSums {
public:
    // Reads the sums of the range [first, end) again from where the run keeps them.
    using SumsReader =
        std::function<Outcome<analysis::BatchSums>(std::int64_t first, std::int64_t end)>;

    OrderedSums() = default;
    // The sums of a range that waits past a gap are let go of and read again through `reread`
    // once their turn comes, so that however many wait, none is held.
    explicit OrderedSums(SumsReader reread);

    // Takes the sums out of `partial`, one of a set of ranges that do not overlap, with `received`
    // (its sums when they were left in the result's bytes, else empty), and adds every range now
    // next in pair order. The first of them that BatchSums::add would refuse (a cell overflows, or
    // the shapes differ) is dropped, leaving the total as it was, and returned: the ranges after
    // it wait for its pairs to be taken again, as does a range whose sums cannot be read again.
    // Never throws: a failure while adding is returned with `totalLost`.
    std::optional<RefusedSums> take(analysis::StudyPartial& partial, ReceivedSums received = {});

    // The first pair not yet added: the sums of later ranges wait for its range.
    std::int64_t nextPair() const { return m_next; }
    // Whether the sums of a range past a gap wait in memory.
    bool holdsWaiting() const;

    // Gives the total of every range taken to the partial of `partials` that starts first, so
    // that assembling them gives what assembling the partials with their own sums gives. Sums
    // that were let go of are not read again: past a gap assembly fails before it adds sums.
    void giveTo(QList<analysis::StudyPartial>& partials) &&;

private:
    SumsReader m_reread;
    analysis::BatchSums m_total; // of the pairs [0, m_next)
    std::int64_t m_next = 0;     // the first pair not yet added
    // A range's sums in either form, one of them empty; or neither, let go of until their turn.
    struct Sums {
        analysis::BatchSums own;
        ReceivedSums received;
        bool letGo = false;

        // Throws std::range_error as BatchSums::add would, changing nothing.
        void check(const analysis::BatchSums& total) const;
        void addTo(analysis::BatchSums& total);
    };
    // The let-go sums of [first, end) read again; throws the reader's text when they cannot be.
    analysis::BatchSums reread(std::int64_t first, std::int64_t end) const;
    // The sums of ranges past a gap, by their first and end pair.
    std::map<std::pair<std::int64_t, std::int64_t>, Sums> m_waiting;
};

} // namespace kivo::grid
