#pragma once

#include "core/outcome.h"

#include <QString>

namespace kivo::storage {

// Files a run's process staged, on their way into the project. Whatever the process left is
// taken only as a plain file: a link or a special file there is refused, never followed or
// moved into the project.

// Whether anything, a link included, is at `path`.
bool isStaged(const QString& path);

// Succeeds when `path` is a plain file; otherwise the run's failure, naming what is there.
Status checkStagedFile(const QString& path);

// Moves a checked staged file to `to`: a rename within the project's file system, else a copy
// of its bytes, a piece at a time, through the atomic writer, whose text is then the failure. A
// link found there by then is refused, never followed.
Status moveStagedFile(const QString& from, const QString& to);

} // namespace kivo::storage
