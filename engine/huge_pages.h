#pragma once

#include <cstddef>
#include <vector>

namespace kivo::engine {

// Large buffers are asked to be backed by 2 MiB pages, and mapped in at once, before their first
// touch. Where a first touch of a page is costly (virtual machines fault in every 4 KiB page
// through the host), a buffer of hundreds of megabytes then takes milliseconds to create instead
// of a second, and one of a few hundred kilobytes one call instead of a fault per page. Only
// hints: without the system's support, or when it declines, the buffer works the same.

// Asks for huge pages over the whole 2 MiB pages inside [data, data + bytes), then maps in the
// pages of the range; nothing when they are all mapped in already (storage the process freed and
// takes again).
void prepareFreshPages(void* data, std::size_t bytes);

// Gives `values` room for `count` elements. Storage that is too small is released first (its
// elements are dropped, so a buffer whose elements are all rewritten is never copied) and
// replaced by storage prepared before anything touches it.
template <typename T> void reserveOnHugePages(std::vector<T>& values, std::size_t count) {
    if (values.capacity() >= count)
        return;
    std::vector<T>().swap(values);
    values.reserve(count);
    prepareFreshPages(values.data(), count * sizeof(T));
}

} // namespace kivo::engine
