/*
 * Lists the files a grid job must send, pairing the hashes recorded for a study's inputs with
 * their present sizes and adding the project manifest if it was not among them.
 */
#include "grid/worker/bundle_file.h"

#include "core/file_io.h"
#include "core/project_layout.h"
#include "grid/worker/content_address.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>

namespace kivo::grid {

Outcome<QList<BundleFile>> bundleFor(const analysis::StudyInputs& inputs) {
    const QDir root(inputs.root);
    // A copy, so the manifest can be added without changing the caller's inputs; QMap also sorts
    // it into place among the other keys.
    QMap<QString, QString> hashes = inputs.inputHashes;
    const QString manifest = ProjectLayout::manifestFileName();
    if (!hashes.contains(manifest) && QFileInfo::exists(root.filePath(manifest))) {
        Outcome<QByteArray> bytes = io::readFile(root.filePath(manifest), io::kJsonFileLimit);
        if (!bytes)
            return fail(bytes);
        hashes.insert(manifest, sha256Hex(*bytes));
    }

    QList<BundleFile> files;
    files.reserve(hashes.size());
    for (auto entry = hashes.cbegin(); entry != hashes.cend(); ++entry) {
        // On Windows this turns backslashes into '/'; elsewhere the key is unchanged and one
        // containing a backslash is refused below, as are "../x" and absolute paths.
        const QString path = QDir::fromNativeSeparators(entry.key());
        if (!isSafeRelativePath(path))
            return fail(
                QStringLiteral("Input \"%1\" is outside the project folder; grid runs need every "
                               "input inside it.")
                    .arg(entry.key()));
        // QFileInfo::size is 0 for a file that no longer exists.
        files.append({path, entry.value(), QFileInfo(root.filePath(path)).size()});
    }
    return Outcome<QList<BundleFile>>::success(std::move(files));
}

} // namespace kivo::grid
