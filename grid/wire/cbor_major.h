#pragma once

#include <QtGlobal>

namespace kivo::grid {

// CBOR's major types: the top three bits of an item's initial byte.
namespace cborMajor {
inline constexpr quint8 unsignedInteger = 0;
inline constexpr quint8 negativeInteger = 1;
inline constexpr quint8 byteString = 2;
inline constexpr quint8 textString = 3;
inline constexpr quint8 array = 4;
inline constexpr quint8 map = 5;
inline constexpr quint8 tag = 6;
inline constexpr quint8 simple = 7;
} // namespace cborMajor

} // namespace kivo::grid
