#pragma once

// Tessaro's command line: the application's identity, the parser with its fifteen options in
// the order of the help listing, and the readings of the numeric options.

#include "core/outcome.h"

#include <QCommandLineParser>
#include <QString>

#include <cstdint>

namespace kivo::grid {

// Sets the application name, organisation and version that Tessaro runs under.
void setTessaroIdentity();

// Adds the description, help, version and the fifteen options to `parser`.
void addTessaroOptions(QCommandLineParser& parser);

// --threads: a decimal number up to maxWorkerThreads; absent, not a number or negative gives 0
// (every core). A larger number fails with "--threads %1 is above the largest supported thread
// count, %2.".
Outcome<std::uint32_t> threadsOption(const QCommandLineParser& parser);

// A test hook's option: -1 when absent; otherwise a signed 32-bit decimal number, 0 when the
// text is not one.
std::int32_t taskHookOption(const QCommandLineParser& parser, const QString& name);

} // namespace kivo::grid
