/*
 * Renames or copies a single project item within its folder. Both public operations end in
 * renameOrDuplicate, which refuses items outside the project, the root and the manifest, then
 * sends JSON definitions to renameDefinition and other items to renamePlainItem. For a definition
 * the new file is written first, its payload is copied next, and only a rename then removes the
 * old files. A failure before that removal leaves the originals in place, while a failure during
 * it is reported with the new files already written.
 */
#include "core/object_operations.h"

#include "core/json_file.h"
#include "core/object_kind.h"
#include "core/object_templates.h"
#include "core/object_type_registry.h"
#include "core/project_index.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace kivo {

namespace {

constexpr int kMaxCopyNumber = 9999;

enum class Mode { Rename, Duplicate };

struct ObjectPathInfo {
    ObjectTypeInfo typeInfo;
    QString suffix;
    bool isJsonDefinition = false;
};

ObjectPathInfo pathInfo(const QString& root, const QString& path) {
    ObjectPathInfo info;
    // The type comes from the project-relative path, so the folder counts as well as the file
    // name: tables inside and outside the mortality folder are different kinds.
    info.typeInfo =
        ObjectTypeRegistry::classify(QDir(root).relativeFilePath(path), QFileInfo(path).isDir());
    // Project counts as a JSON kind, but its manifest is not a definition to be rewritten under a
    // new name; renameOrDuplicate refuses it.
    info.isJsonDefinition =
        isJsonObjectKind(info.typeInfo.kind) && info.typeInfo.kind != ObjectKind::Project;
    if (info.isJsonDefinition)
        info.suffix = ObjectTypeRegistry::fileSuffix(info.typeInfo.kind);
    return info;
}

QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QString inFolder(const QString& dir, const QString& fileName) {
    return dir + QLatin1Char('/') + fileName;
}

// A payload text that names a file of the definition's own folder, and nothing elsewhere.
bool isBareFileName(const QString& text) {
    return !text.isEmpty() && !text.contains(QLatin1Char('/')) &&
           !text.contains(QLatin1Char('\\')) && text != QStringLiteral(".") &&
           text != QStringLiteral("..");
}

// Removes a file that the finished step replaced; a file that stays is a failure to report.
QString removeReplaced(const QString& oldPath, const QString& newFileName) {
    if (QFile::remove(oldPath))
        return {};
    return QStringLiteral("%1 was written, but %2 could not be removed and is still there.")
        .arg(newFileName, native(oldPath));
}

// Whether a table definition of the project other than `definition` names the file `payload`:
// its payload text, taken from that definition's own folder, reaches the same file.
bool payloadSharedWithAnother(const QString& root, const QString& definition,
                              const QString& payload) {
    // Canonical paths resolve links and "..", so different spellings of one file compare equal. A
    // missing file gives an empty path; the caller checks first that the payload exists, which
    // keeps an empty target from matching other missing files.
    const QString target = QFileInfo(payload).canonicalFilePath();
    const QString self = QFileInfo(definition).canonicalFilePath();
    const ProjectIndex index(root);
    for (const IndexedObject& entry : index.scan().objects) {
        if (entry.isDir ||
            (entry.type.kind != ObjectKind::Table && entry.type.kind != ObjectKind::MortalityTable) ||
            QFileInfo(entry.absolutePath).canonicalFilePath() == self)
            continue;
        const auto read = io::readJsonObject(entry.absolutePath);
        const QString text = read ? read.value->value(QStringLiteral("payload")).toString() : QString();
        // A relative text starts from the other definition's folder, and an absolute one ignores
        // it. "../t/lapse.csv" in folder a and "lapse.csv" in its sibling t reach the same file.
        if (!text.isEmpty() &&
            QFileInfo(QFileInfo(entry.absolutePath).dir(), text).canonicalFilePath() == target)
            return true;
    }
    return false;
}

// Both target names are checked before the first write, so a name already taken leaves the folder
// unchanged.
Outcome<QString> renameDefinition(const QString& root, const ObjectPathInfo& info,
                                  const QString& path, const QString& dir, const QString& newName,
                                  Mode mode) {
    if (const QString rule = ObjectTemplates::validateObjectName(newName); !rule.isEmpty())
        return Outcome<QString>::failure(rule);
    const QString currentName = info.typeInfo.name;
    // A copy under the original's own name would be the original: it falls to the check below.
    if (mode == Mode::Rename && newName == currentName)
        return Outcome<QString>::success(path);
    const QString newFileName = newName + info.suffix;
    const QString newPath = inFolder(dir, newFileName);
    if (QFileInfo::exists(newPath))
        return Outcome<QString>::failure(QStringLiteral("%1 already exists.").arg(newFileName));

    auto read = io::readJsonObject(path);
    if (!read)
        return Outcome<QString>::failure(QStringLiteral("Cannot update %1: %2 Fix the JSON first.")
                                             .arg(QFileInfo(path).fileName(), read.error));
    // The object is read whole and edited, so keys this code does not know survive the rename or
    // copy.
    QJsonObject object = *read;
    object.insert(QStringLiteral("name"), newName);

    // A table takes along the payload named after it, when that payload lies beside it. A payload
    // elsewhere (absolute, or reached through "..") may belong to others: it stays where it is;
    // so does one that another table names, which a rename would take away from it.
    QString oldPayload;
    QString newPayload;
    if (info.typeInfo.kind == ObjectKind::Table ||
        info.typeInfo.kind == ObjectKind::MortalityTable) {
        // With definition "lapse" and payload "lapse.csv", the new name "lapse2" gives
        // "lapse2.csv". A payload called "rates.csv" fails the base-name test and the new
        // definition goes on naming it, which still resolves because the definition stays in its
        // folder.
        const QString payload = object.value(QStringLiteral("payload")).toString();
        const QFileInfo payloadInfo(payload);
        if (isBareFileName(payload) && QFileInfo::exists(inFolder(dir, payload)) &&
            payloadInfo.completeBaseName() == currentName &&
            !(mode == Mode::Rename &&
              payloadSharedWithAnother(root, path, inFolder(dir, payload)))) {
            // Sharing is tested for a rename only, because a duplicate leaves the original payload
            // where it is. From here on, a non-empty oldPayload tells the later steps that there
            // is a file to copy.
            oldPayload = payload;
            newPayload = newName + QLatin1Char('.') + payloadInfo.suffix();
            if (QFileInfo::exists(inFolder(dir, newPayload)))
                return Outcome<QString>::failure(
                    QStringLiteral("%1 already exists.").arg(newPayload));
            object.insert(QStringLiteral("payload"), newPayload);
        }
    }

    if (const QString failure = io::writeJsonObject(newPath, object); !failure.isEmpty())
        return Outcome<QString>::failure(failure);
    if (!oldPayload.isEmpty() &&
        !QFile::copy(inFolder(dir, oldPayload), inFolder(dir, newPayload))) {
        // Left in place, the new definition would name a missing payload and make a second try
        // fail with "already exists". The old definition and its payload have not been touched
        // yet.
        QFile::remove(newPath);
        return Outcome<QString>::failure(
            QStringLiteral("Could not copy table payload %1.").arg(oldPayload));
    }

    if (mode == Mode::Rename) {
        // The old definition goes first: while it stays, its payload must stay with it.
        if (const QString failure = removeReplaced(path, newFileName); !failure.isEmpty())
            return Outcome<QString>::failure(failure);
        if (!oldPayload.isEmpty()) {
            if (const QString failure = removeReplaced(inFolder(dir, oldPayload), newPayload);
                !failure.isEmpty())
                return Outcome<QString>::failure(failure);
        }
    }
    return Outcome<QString>::success(newPath);
}

QString plainNameProblem(const QString& newName) {
    if (newName.trimmed().isEmpty())
        return QStringLiteral("Name is required.");
    // "." and ".." contain no separator but stand for the folder itself and its parent.
    if (newName.contains(QLatin1Char('/')) || newName.contains(QLatin1Char('\\')) ||
        newName == QStringLiteral(".") || newName == QStringLiteral(".."))
        return QStringLiteral("Name cannot contain path separators.");
    // Windows does not accept these characters in file names; the check applies on every platform.
    for (const QChar c : QStringLiteral("<>:\"|?*")) {
        if (newName.contains(c))
            return QStringLiteral("Name cannot contain '%1'.").arg(c);
    }
    return {};
}

// The extension is part of newName and is not added here: "notes.md" renamed to "plan" ends up
// without one.
Outcome<QString> renamePlainItem(const QString& path, const QString& dir, const QString& newName,
                                 Mode mode) {
    if (const QString problem = plainNameProblem(newName); !problem.isEmpty())
        return Outcome<QString>::failure(problem);
    const QString newPath = inFolder(dir, newName);
    if (QFileInfo::exists(newPath))
        return Outcome<QString>::failure(QStringLiteral("%1 already exists.").arg(newName));

    const QString fileName = QFileInfo(path).fileName();
    if (mode == Mode::Duplicate) {
        if (QFileInfo(path).isDir())
            return Outcome<QString>::failure(QStringLiteral("Folders cannot be duplicated."));
        if (!QFile::copy(path, newPath))
            return Outcome<QString>::failure(QStringLiteral("Could not copy %1.").arg(fileName));
    } else if (!QFile::rename(path, newPath) && !QDir().rename(path, newPath)) {
        return Outcome<QString>::failure(QStringLiteral("Could not rename %1.").arg(fileName));
    }
    return Outcome<QString>::success(newPath);
}

Outcome<QString> renameOrDuplicate(const QString& root, const QString& path, const QString& newName,
                                   Mode mode) {
    if (!QFileInfo::exists(path))
        return Outcome<QString>::failure(QStringLiteral("%1 no longer exists.").arg(native(path)));
    // Seen from root /p, the item /q/a.csv becomes "../q/a.csv" and is refused. The prefix
    // includes the slash, so an item called "..a" inside the project passes. On Windows a path on
    // another drive has no relative form and comes back absolute, which the last condition
    // catches.
    const QString relative = QDir(root).relativeFilePath(path);
    if (relative.startsWith(QStringLiteral("../")) || relative == QStringLiteral("..") ||
        !QDir::isRelativePath(relative))
        return Outcome<QString>::failure(
            QStringLiteral("%1 is outside the project.").arg(native(path)));
    // The root itself is the project's folder, not an item in it.
    if (relative == QStringLiteral("."))
        return Outcome<QString>::failure(
            QStringLiteral("The project folder cannot be renamed or duplicated."));
    const ObjectPathInfo info = pathInfo(root, path);
    if (info.typeInfo.kind == ObjectKind::Project)
        return Outcome<QString>::failure(
            QStringLiteral("The project manifest cannot be renamed or duplicated."));

    // Both branches build the new path from this folder, and new names cannot contain separators,
    // so the item stays where it is.
    const QString dir = QFileInfo(path).absolutePath();
    return info.isJsonDefinition ? renameDefinition(root, info, path, dir, newName, mode)
                                 : renamePlainItem(path, dir, newName, mode);
}

} // namespace

Outcome<QString> ObjectOperations::rename(const QString& projectRoot, const QString& itemPath,
                                          const QString& newName) {
    return renameOrDuplicate(projectRoot, itemPath, newName, Mode::Rename);
}

Outcome<QString> ObjectOperations::duplicate(const QString& projectRoot, const QString& itemPath,
                                             const QString& newName) {
    return renameOrDuplicate(projectRoot, itemPath, newName, Mode::Duplicate);
}

QString ObjectOperations::suggestDuplicateName(const QString& projectRoot,
                                               const QString& itemPath) {
    const ObjectPathInfo info = pathInfo(projectRoot, itemPath);
    const QFileInfo file(itemPath);
    const QDir dir = file.absoluteDir();
    QString base = info.typeInfo.name;
    QString extension = info.suffix;
    // A plain item's last extension is split off so that the copy mark goes in front of it:
    // "rates.csv" gives "rates_copy.csv", or "rates_copy2.csv" if that is taken.
    if (!info.isJsonDefinition) {
        base = file.completeBaseName();
        extension = file.suffix().isEmpty() ? QString() : QLatin1Char('.') + file.suffix();
    }

    const QString first = base + QStringLiteral("_copy");
    for (int n = 1; n <= kMaxCopyNumber; ++n) {
        const QString candidate = n == 1 ? first : first + QString::number(n);
        // The test needs the full file name, but a definition's name is returned bare because
        // renameDefinition adds the suffix itself.
        if (!dir.exists(candidate + extension))
            return info.isJsonDefinition ? candidate : candidate + extension;
    }
    return first;
}

} // namespace kivo
