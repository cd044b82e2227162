/*
 * Tells what kind of entry a staged name is, and moves a staged file to its destination, hashing
 * it on the way when the caller asks for that. The move opens the file once and uses that
 * descriptor for hashing, moving and the comparison with what then stands at the new name.
 */
#include "pipelines/run/staged_file.h"

#include "pipelines/run/runner_answer.h"
#include "pipelines/source/file_digest.h"

#include <QDir>

#include <unistd.h>

namespace kivo::storage {

namespace {

using Entry = io::DirectoryHandle::Entry;

QString native(const io::DirectoryHandle& folder, const QString& name) {
    return QDir::toNativeSeparators(folder.filePath(name));
}

Status changedFile(const io::DirectoryHandle& folder, const QString& name) {
    return Status::failure(runnerFailureText(
        QStringLiteral("left %1 changed after it was written").arg(native(folder, name))));
}

} // namespace

Status checkStagedFile(const io::DirectoryHandle& folder, const QString& name) {
    switch (folder.entry(name)) {
    case Entry::PlainFile:
        return Status::success();
    case Entry::Missing:
        return Status::failure(
            runnerFailureText(QStringLiteral("left no file %1").arg(native(folder, name))));
    default:
        return Status::failure(
            runnerFailureText(QStringLiteral("left %1 as a link or special file, not a plain file")
                                  .arg(native(folder, name))));
    }
}

Status moveStagedFile(const io::DirectoryHandle& from, const QString& name,
                      const io::DirectoryHandle& to, const QString& newName, QString* sha256) {
    // The file is judged and moved through one descriptor: a file put in its place after
    // that is no longer the one judged.
    const auto file = from.openPlainFile(name);
    if (!file)
        return fail(file);
    const QString hash = sha256 ? openFileSha256(*file) : QString();
    Status moved;
    // An empty hash counts as a failure to read the file. An empty `*sha256` names no expected
    // hash, so nothing is compared yet; a null pointer skips hashing altogether.
    if (sha256 && (hash.isEmpty() || (!sha256->isEmpty() && hash != *sha256)))
        moved = changedFile(from, name);
    if (moved)
        moved = from.move(name, to, newName, *file);
    // A rename puts the judged file itself in place; a copy, its bytes.
    if (moved && sha256 && !to.holds(newName, *file)) {
        // Reached when the new name does not hold the judged file itself, as after a copy, so the
        // bytes there are hashed again.
        const auto placed = to.openPlainFile(newName);
        const bool same = placed && openFileSha256(*placed) == hash;
        if (placed)
            ::close(*placed);
        if (!same)
            moved = changedFile(to, newName);
    }
    ::close(*file);
    // Set only after every check has passed, so a failed move leaves the caller's value as it was.
    if (moved && sha256)
        *sha256 = hash;
    return moved;
}

} // namespace kivo::storage
