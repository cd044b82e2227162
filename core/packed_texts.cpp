/*
 * Copies short texts one after another into a shared block and returns strings that point into it,
 * the block's reference count keeping it alive.
 */
#include "core/packed_texts.h"

#include <algorithm>

namespace kivo {

QString PackedTexts::text(QStringView text) {
    constexpr qsizetype kBlockCharacters = 4096;
    constexpr qsizetype kLongestPacked = 64;
    if (text.isEmpty() || text.size() > kLongestPacked) {
        return text.toString();
    }
    const qsizetype needed = text.size() + 1;
    // Replacing a full block only drops this object's reference; strings already cut from it hold
    // their own.
    if (block_.d_ptr() == nullptr || used_ + needed > block_.constAllocatedCapacity()) {
        block_ = QString::DataPointer(QTypedArrayData<char16_t>::allocate(kBlockCharacters));
        used_ = 0;
    }
    char16_t* start = block_.data() + used_;
    std::copy(text.utf16(), text.utf16() + text.size(), start);
    start[text.size()] = u'\0';
    used_ += needed;
    // The new string holds a reference of its own to the block.
    block_.d_ptr()->ref();
    return QString(QString::DataPointer(block_.d_ptr(), start, text.size()));
}

} // namespace kivo
