/*
 * Works on files and folders relative to an open folder descriptor, so the operations keep
 * reaching the same folder even if its path is renamed or replaced; the stored path serves for
 * messages and for naming children. New contents, whether written from memory or copied, go
 * through replaceAtomically, which fills a temporary file and renames it into place. A move tries
 * a rename first and falls back to copy and removal between file systems. Clearing walks the tree
 * with one descriptor per level. Each handle owns its descriptor and closes it once.
 */
#include "core/directory_handle.h"

#include "core/file_io.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::io {

namespace {

// O_NOFOLLOW makes the open fail when the last part of the name is a link, and O_CLOEXEC keeps the
// descriptor out of programs started later.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Bytes held at a time by a copy.
constexpr std::size_t kCopyPiece = 1024 * 1024;

// Deeper than any folder a run makes; a tree deeper still is left in place rather than
// walked with a descriptor per level.
constexpr int kMaxRemovalDepth = 64;

QByteArray encoded(const QString& name) {
    return QFile::encodeName(name);
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The text in what needs both %1 and %2. They are filled in one call, so a path that itself
// contains "%2" is not substituted again.
Status failure(const char* what, const QString& path, int error) {
    return Status::failure(
        QString::fromLatin1(what).arg(QDir::toNativeSeparators(path), errorText(error)));
}

// Writes all of `size` bytes, retrying what a signal interrupted.
bool writeAll(int descriptor, const char* bytes, std::size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
        // remaining 6. A result of 0 counts as failure below, so the loop cannot spin without
        // progress.
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

// Opening "." anew gives the listing a read position of its own, which a duplicated descriptor
// would share with the folder's. From fdopendir on, the stream owns that descriptor and closedir
// closes it. All names are collected before returning, so callers can delete entries without
// disturbing the listing. A folder that cannot be opened for listing yields an empty list, just as
// an empty one does.
QStringList namesIn(int folder) {
    const int listing = ::openat(folder, ".", kFolderFlags);
    if (listing < 0)
        return {};
    DIR* stream = ::fdopendir(listing);
    if (!stream) {
        ::close(listing);
        return {};
    }
    QStringList names;
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(stream);
    return names;
}

bool removeEntry(int folder, const QByteArray& name, int depth);

// Every entry inside the open folder; false when one stays.
bool clearFolder(int folder, int depth) {
    // The removal stands before cleared in the condition, so one entry that stays does not stop
    // the attempts on the rest.
    bool cleared = true;
    for (const QString& name : namesIn(folder))
        cleared = removeEntry(folder, encoded(name), depth) && cleared;
    return cleared;
}

// A file or link goes as itself; a folder is opened without following a link, emptied through
// its own descriptor and then removed, so a folder swapped for a link meanwhile is never
// entered, and one swapped back is removed only when empty.
bool removeEntry(int folder, const QByteArray& name, int depth) {
    // An entry that is already gone counts as removed, here and in the later steps, since
    // something else may delete it in between.
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    // Unlinking a folder without AT_REMOVEDIR fails with EISDIR on Linux and EPERM under POSIX, so
    // only these two lead on to the folder branch. Entries of the cleared folder have depth 0; a
    // folder met at depth 64 is not entered, and its parents then stay too.
    if ((errno != EISDIR && errno != EPERM) || depth >= kMaxRemovalDepth)
        return false;
    const int child = ::openat(folder, name.constData(), kFolderFlags);
    if (child < 0)
        return errno == ENOENT;
    const bool cleared = clearFolder(child, depth + 1);
    ::close(child);
    return cleared && (::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// For "out.csv" this gives ".out.csv.", up to 13 base-36 digits and ".tmp". The random part keeps
// simultaneous writers of one name apart.
QString temporaryName(const QString& name) {
    return QStringLiteral(".%1.%2.tmp")
        .arg(name, QString::number(QRandomGenerator::global()->generate64(), 36));
}

// Fills a new file beside `name` through `fill` (which returns its own failure text, or
// empty), makes it durable and then puts it in place of `name` in one step. A file already at
// `name` lends the new one its permissions.
Status replaceAtomically(int folder, const QString& folderPath, const QString& name,
                         const std::function<QString(int)>& fill) {
    const QString path = folderPath + QLatin1Char('/') + name;
    // The entry is examined without following links. A link at this name therefore lends no
    // permissions, and the rename below replaces the link itself, not the file it points to.
    struct stat existing {};
    const bool replaces =
        ::fstatat(folder, encoded(name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(existing.st_mode);
    QByteArray temporary;
    int descriptor = -1;
    // O_EXCL refuses a name that exists, so a leftover or foreign file is never written into; only
    // that collision is worth another random name. A replacement starts at 0600, so its contents
    // are not open to others before the old permissions are applied, while a new file gets 0666
    // less the umask.
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = encoded(temporaryName(name));
        descriptor =
            ::openat(folder, temporary.constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
        if (descriptor < 0 && errno != EEXIST)
            break;
    }
    if (descriptor < 0)
        return failure("Cannot write %1: %2", path, errno);
    QString error = fill(descriptor);
    // The mask drops the file type bits: a mode of 0100640 becomes 0640.
    if (error.isEmpty() && replaces && ::fchmod(descriptor, existing.st_mode & 07777) != 0)
        error = failure("Cannot write %1: %2", path, errno).error;
    // The contents must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at an empty or partial file.
    if (error.isEmpty() && ::fsync(descriptor) != 0)
        error = failure("Cannot write %1: %2", path, errno).error;
    // The close comes first in the condition so that it runs even after an earlier error, whose
    // message is kept.
    if (::close(descriptor) != 0 && error.isEmpty())
        error = failure("Cannot write %1: %2", path, errno).error;
    // Both names lie in the same folder, so the rename is a single step: readers see either the
    // old file or the complete new one. On failure the old file is untouched and only the
    // temporary one is removed.
    if (error.isEmpty() &&
        ::renameat(folder, temporary.constData(), folder, encoded(name).constData()) != 0)
        error = failure("Cannot write %1: %2", path, errno).error;
    if (!error.isEmpty()) {
        ::unlinkat(folder, temporary.constData(), 0);
        return Status::failure(error);
    }
    return Status::success();
}

} // namespace

// Takes ownership of the descriptor; the path is stored as given.
DirectoryHandle::DirectoryHandle(int descriptor, QString path)
    : descriptor_(descriptor), path_(std::move(path)) {}

DirectoryHandle::~DirectoryHandle() {
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

// The source is left with -1, which the destructor skips, so the descriptor is not closed twice.
DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), path_(std::move(other.path_)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
    // Without this check a self-assignment would close the descriptor it is about to keep.
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

// Unlike openFolder, this follows a link at the end of the path, so a linked folder can serve as a
// starting point.
Outcome<DirectoryHandle> DirectoryHandle::open(const QString& path) {
    const int descriptor = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(failure("Cannot open %1: %2", path, errno));
    return Outcome<DirectoryHandle>::success(DirectoryHandle(descriptor, QDir::cleanPath(path)));
}

// The path only names the folder in messages and child paths; what is opened is the process's
// current folder, even if that path no longer leads to it.
Outcome<DirectoryHandle> DirectoryHandle::openWorkingFolder(const QString& path) {
    const int descriptor = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(failure("Cannot open %1: %2", path, errno));
    return Outcome<DirectoryHandle>::success(DirectoryHandle(descriptor, QDir::cleanPath(path)));
}

// The copy has a descriptor of its own, so either handle can be destroyed without affecting the
// other.
Outcome<DirectoryHandle> DirectoryHandle::duplicate() const {
    const int descriptor = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return fail(failure("Cannot open %1: %2", path_, errno));
    return Outcome<DirectoryHandle>::success(DirectoryHandle(descriptor, path_));
}

QString DirectoryHandle::filePath(const QString& name) const {
    return path_ + QLatin1Char('/') + name;
}

DirectoryHandle::Entry DirectoryHandle::entry(const QString& name) const {
    struct stat status {};
    // Only ENOENT means the name is free. Any other failure is reported as Other, so that an entry
    // that could not be examined is not taken for a missing one.
    if (::fstatat(descriptor_, encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? Entry::Missing : Entry::Other;
    switch (status.st_mode & S_IFMT) {
    case S_IFDIR:
        return Entry::Folder;
    case S_IFREG:
        return Entry::PlainFile;
    case S_IFLNK:
        return Entry::Link;
    default:
        return Entry::Other;
    }
}

// Tells whether the name still refers to the very file that is open. Inode numbers are unique only
// within one device, so both are compared, and while the descriptor is open the inode cannot be
// reused for another file. A link at the name does not match its target.
bool DirectoryHandle::holds(const QString& name, int descriptor) const {
    struct stat open {};
    struct stat there {};
    return ::fstat(descriptor, &open) == 0 &&
           ::fstatat(descriptor_, encoded(name).constData(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
           open.st_dev == there.st_dev && open.st_ino == there.st_ino;
}

QStringList DirectoryHandle::entryNames() const {
    return namesIn(descriptor_);
}

Outcome<DirectoryHandle> DirectoryHandle::openFolder(const QString& name) const {
    const int descriptor = ::openat(descriptor_, encoded(name).constData(), kFolderFlags);
    if (descriptor < 0)
        return fail(failure("Cannot open %1: %2", filePath(name), errno));
    return Outcome<DirectoryHandle>::success(DirectoryHandle(descriptor, filePath(name)));
}

// The umask applies to mode: 0777 under a umask of 022 gives 0755. An existing entry is a failure,
// and the new folder stays behind if opening it afterwards fails.
Outcome<DirectoryHandle> DirectoryHandle::makeFolder(const QString& name, unsigned mode) const {
    if (::mkdirat(descriptor_, encoded(name).constData(), mode_t(mode)) != 0)
        return fail(failure("Cannot create %1: %2", filePath(name), errno));
    return openFolder(name);
}

// O_NONBLOCK keeps the open from hanging on a named pipe that has no writer. On success the caller
// owns the descriptor and must close it.
Outcome<int> DirectoryHandle::openPlainFile(const QString& name) const {
    return plainFileDescriptor(::openat(descriptor_, encoded(name).constData(),
                                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                               filePath(name));
}

Outcome<QByteArray> DirectoryHandle::readFile(const QString& name, std::int64_t limit) const {
    const auto descriptor = openPlainFile(name);
    if (!descriptor)
        return fail(descriptor);
    auto bytes = readOpenFile(*descriptor, filePath(name), limit);
    ::close(*descriptor);
    return bytes;
}

Status DirectoryHandle::writeFile(const QString& name, const QByteArray& bytes) const {
    return replaceAtomically(descriptor_, path_, name, [&](int descriptor) {
        return writeAll(descriptor, bytes.constData(), std::size_t(bytes.size()))
                   ? QString()
                   : failure("Cannot write %1: %2", filePath(name), errno).error;
    });
}

// Copies from the source's current position to its end, without rewinding or closing it. The
// source's permissions are not carried over; replaceAtomically decides those.
Status DirectoryHandle::copyFile(int sourceDescriptor, const QString& sourceName,
                                 const QString& name) const {
    return replaceAtomically(descriptor_, path_, name, [&](int descriptor) {
        QByteArray piece(qsizetype(kCopyPiece), Qt::Uninitialized);
        for (;;) {
            const ssize_t read = ::read(sourceDescriptor, piece.data(), kCopyPiece);
            if (read < 0 && errno == EINTR)
                continue;
            // A failed read is no end of file: the copy would be cut short.
            if (read < 0)
                return failure("Cannot read %1: %2", sourceName, errno).error;
            if (read == 0)
                return QString();
            if (!writeAll(descriptor, piece.constData(), std::size_t(read)))
                return failure("Cannot write %1: %2", filePath(name), errno).error;
        }
    });
}

// A file already at the new name is replaced on either route. A negative sourceDescriptor makes
// the fallback open the file itself; one passed in stays open and remains the caller's.
Status DirectoryHandle::move(const QString& name, const DirectoryHandle& target,
                             const QString& newName, int sourceDescriptor) const {
    if (::renameat(descriptor_, encoded(name).constData(), target.descriptor_,
                   encoded(newName).constData()) == 0)
        return Status::success();
    // Saved at once, because the calls that build the message could change errno.
    const int error = errno;
    // EXDEV means the two folders lie on different file systems, where a rename is impossible and
    // the contents have to be copied.
    if (error != EXDEV)
        return Status::failure(QStringLiteral("Cannot move %1 to %2: %3")
                                   .arg(QDir::toNativeSeparators(filePath(name)),
                                        QDir::toNativeSeparators(target.filePath(newName)),
                                        errorText(error)));
    int source = sourceDescriptor;
    if (source < 0) {
        const auto opened = openPlainFile(name);
        if (!opened)
            return fail(opened);
        source = *opened;
    }
    // A descriptor passed in may already have been read from, and copyFile starts at the current
    // position, so it is rewound first.
    Status copied = ::lseek(source, 0, SEEK_SET) == 0
                        ? target.copyFile(source, filePath(name), newName)
                        : failure("Cannot read %1: %2", filePath(name), errno);
    if (source != sourceDescriptor)
        ::close(source);
    // The original is removed only once the copy stands under its new name, so a failed copy
    // leaves it where it was.
    if (copied)
        removeFile(name);
    return copied;
}

// The folder itself stays. On failure some entries may already be gone.
Status DirectoryHandle::clear() const {
    if (!clearFolder(descriptor_, 0))
        return failure("Cannot remove %1: %2", path_, errno);
    return Status::success();
}

// The system refuses to remove a folder that still has entries, so no separate check for emptiness
// is needed.
bool DirectoryHandle::removeEmptyFolder(const QString& name) const {
    return ::unlinkat(descriptor_, encoded(name).constData(), AT_REMOVEDIR) == 0;
}

// Removes a link itself, not its target. Unlike in removeEntry, a missing name gives false.
bool DirectoryHandle::removeFile(const QString& name) const {
    return ::unlinkat(descriptor_, encoded(name).constData(), 0) == 0;
}

} // namespace kivo::io
