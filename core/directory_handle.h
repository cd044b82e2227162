#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kivo::io {

// An open folder, worked in through its descriptor: every name given to it is one entry
// directly inside it, and no entry that is a link is ever followed. A folder reached one name
// at a time from a handle stays the folder it was when it was opened, wherever it is moved
// and whatever takes its name later, so a folder on the way that is swapped for a link at any
// moment leads to a refusal, never to a change elsewhere. Move-only; the descriptor is closed
// with the handle and is not inherited by programs started meanwhile.
class DirectoryHandle {
public:
    enum class Entry { Missing, Folder, PlainFile, Link, Other };

    DirectoryHandle() = default;
    ~DirectoryHandle();
    DirectoryHandle(DirectoryHandle&& other) noexcept;
    DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;

    // The folder at `path`, reached as any path is, links included: a folder the user named.
    // Failure: "Cannot open %1: %2".
    static Outcome<DirectoryHandle> open(const QString& path);
    // The process's working folder, whichever it is now, named `path` in messages.
    static Outcome<DirectoryHandle> openWorkingFolder(const QString& path);

    // Another handle of the same folder.
    Outcome<DirectoryHandle> duplicate() const;

    bool isOpen() const { return descriptor_ >= 0; }
    int descriptor() const { return descriptor_; }
    // The path the folder had when it was opened; only for messages.
    const QString& path() const { return path_; }
    QString filePath(const QString& name) const;

    // What is at `name` now, a link never followed.
    Entry entry(const QString& name) const;
    // Whether `name` is, now, the very file or folder open at `descriptor`.
    bool holds(const QString& name, int descriptor) const;
    // The names inside, "." and ".." left out; empty when they cannot be listed.
    QStringList entryNames() const;

    // The folder `name` inside this one. Failure: "Cannot open %1: %2", a link or anything
    // else than a folder at `name` included.
    Outcome<DirectoryHandle> openFolder(const QString& name) const;
    // Creates the folder `name` with `mode` (less the process's umask) and opens it; fails
    // when anything is there already: "Cannot create %1: %2".
    Outcome<DirectoryHandle> makeFolder(const QString& name, unsigned mode = 0777) const;

    // Opens the plain file `name` for reading, without waiting on it: a link, a FIFO or a
    // device there is refused. The caller closes the descriptor. Failure: "Cannot open %1: %2".
    Outcome<int> openPlainFile(const QString& name) const;
    // The content of the plain file `name`, as io::readFile gives it.
    Outcome<QByteArray> readFile(const QString& name, std::int64_t limit) const;

    // Replaces `name` in one step with `bytes`, or with what the plain file open at
    // `sourceDescriptor` holds from its current offset to its end, copied a piece at a time;
    // a link at `name` is replaced, never followed. On failure `name` stays as it was and the
    // text names what failed ("Cannot write %1: %2", "Cannot read %1: %2" with `sourceName`).
    Status writeFile(const QString& name, const QByteArray& bytes) const;
    Status copyFile(int sourceDescriptor, const QString& sourceName, const QString& name) const;

    // Moves the entry `name` to `newName` in `target`, replacing a file there; a link moves as
    // the link itself. When `target` lies on another file system, the plain file `name` is
    // copied there instead (from `sourceDescriptor` when given, the descriptor of that file,
    // read from its start; else opened as openPlainFile does) and then removed here. Failure:
    // "Cannot move %1 to %2: %3", or the copy's failure.
    Status move(const QString& name, const DirectoryHandle& target, const QString& newName,
                int sourceDescriptor = -1) const;

    // Removes everything inside this folder: files and links as themselves, each sub-folder
    // reached without following a link and emptied before it goes. Failure: "Cannot remove
    // %1: %2", with what is left in place.
    Status clear() const;
    // Removes the folder `name` only when it is empty; whether it was removed.
    bool removeEmptyFolder(const QString& name) const;
    // Removes the file or link `name` itself; whether it was removed.
    bool removeFile(const QString& name) const;

private:
    DirectoryHandle(int descriptor, QString path);

    int descriptor_ = -1;
    QString path_;
};

} // namespace kivo::io
