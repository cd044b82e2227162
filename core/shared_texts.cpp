/*
 * Hands out one shared string for equal short cells, found by view so that a repeated cell
 * allocates nothing.
 */
#include "core/shared_texts.h"

namespace kivo {

QString SharedTexts::text(QStringView cell) {
    constexpr qsizetype kLongestShared = 16;
    constexpr qsizetype kMostDistinct = 4096;
    if (!open_ || cell.size() > kLongestShared) {
        return cell.toString();
    }
    const auto known = shared_.constFind(cell);
    if (known != shared_.cend()) {
        return *known;
    }
    const QString copy = cell.toString();
    shared_.insert(QStringView(copy), copy); // the stored copy shares the viewed characters
    // The 4096th distinct text ends sharing for good; strings already handed out stay valid, as
    // each holds its own reference.
    open_ = shared_.size() < kMostDistinct;
    if (!open_) {
        shared_.clear();
    }
    return copy;
}

} // namespace kivo
