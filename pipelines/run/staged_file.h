#pragma once

#include "core/directory_handle.h"
#include "core/outcome.h"

#include <QString>

namespace kivo::storage {

// Files a run's process staged, on their way into the project. Whatever the process left is
// taken only as a plain file, through the descriptor of the folder it was staged in: a link or
// a special file there is refused, never followed or moved into the project.

// Succeeds when `name` in `folder` is a plain file; otherwise the run's failure, naming what is
// there.
Status checkStagedFile(const io::DirectoryHandle& folder, const QString& name);

// Moves the staged file `name` of `from` to `newName` in `to`: a rename within the file system,
// else a copy of its bytes, a piece at a time. With `sha256`, the file is hashed through the
// very descriptor it is moved by and must hold the bytes of the hash `*sha256` already names,
// when it names one: a file changed or replaced after it was staged, or while it was moved,
// fails the run; `*sha256` then holds the hash of the file put in place, so the report names
// that file. A link found there by then is refused, never followed.
Status moveStagedFile(const io::DirectoryHandle& from, const QString& name,
                      const io::DirectoryHandle& to, const QString& newName,
                      QString* sha256 = nullptr);

} // namespace kivo::storage
