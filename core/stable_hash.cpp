/*
 * Folds the bytes one by one into a running value, so their order counts; an empty text gives the
 * starting value.
 */
#include "core/stable_hash.h"

#include <QByteArray>

namespace kivo {

std::uint64_t stableHash64(QStringView text) {
    constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;

    const QByteArray bytes = text.toUtf8();
    std::uint64_t hash = kOffsetBasis;
    for (const char byte : bytes) {
        // Without the cast, a byte from 128 up could be sign-extended and flip the upper 56 bits
        // as well.
        hash ^= static_cast<unsigned char>(byte);
        hash *= kPrime; // unsigned arithmetic wraps modulo 2^64
    }
    return hash;
}

} // namespace kivo
