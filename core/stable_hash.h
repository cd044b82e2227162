#pragma once

#include <QStringView>

#include <cstdint>

namespace kivo {

// 64-bit FNV-1a of the text's UTF-8 bytes: the same on every machine, process and build.
std::uint64_t stableHash64(QStringView text);

} // namespace kivo
