#pragma once

#include <QString>
#include <QStringView>

namespace kivo {

// Short texts that are nearly all distinct (policy numbers) kept side by side in shared
// blocks of characters: a million of them cost one allocation per block instead of one each,
// and the allocator's overhead per text. Each text is an ordinary QString that shares its
// block, ends in a null character, and is copied away from the block when it is changed; a
// block lives as long as any of its texts. Used from one thread.
class PackedTexts {
public:
    QString text(QStringView text);

private:
    QString::DataPointer block_; // the block being filled
    qsizetype used_ = 0;         // characters of it taken, terminating nulls included
};

} // namespace kivo
