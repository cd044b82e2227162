#pragma once

#include <QCborMap>

namespace kivo::grid::test {

// A "job" of `files` files that no worker's store holds: a worker answers it with a "missing"
// that lists every hash.
QCborMap unknownJob(int files);

} // namespace kivo::grid::test
