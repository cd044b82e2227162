#pragma once

#include "grid/worker/bundle_file.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kivo::grid {

// A worker's content-addressed file cache: each content is one file named by its SHA-256 at
// <root>/blobs/<first two hex digits>/<hash>. A blob only ever appears by renaming a finished
// temporary file into place, so readers see no blob or a whole one; any number of stores may
// share one folder from any threads. Blobs are never removed.
class BlobStore {
public:
    explicit BlobStore(QString root) : m_root(std::move(root)) {}

    const QString& root() const { return m_root; }

    // Where the content of `hash` lies (or would lie); the hash is not checked.
    QString blobPath(const QString& hash) const;

    // Whether `hash` is a valid hash and something lies at its path.
    bool contains(const QString& hash) const;

    // Stores `content` under `hash` when its SHA-256 is that hash; returns the failure text,
    // empty on success.
    QString put(const QString& hash, const QByteArray& content);

    // Empties or creates `jobFolder` and copies each file's content there under its path, in
    // list order; stops at the first failure, leaving what was copied. Returns the failure
    // text, empty on success.
    QString materialize(const QList<BundleFile>& files, const QString& jobFolder) const;

private:
    QString m_root;
};

} // namespace kivo::grid
