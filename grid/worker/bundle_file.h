#pragma once

#include "analysis/study_inputs.h"
#include "core/outcome.h"

#include <QList>
#include <QString>

#include <cstdint>

namespace kivo::grid {

// One input file of a grid job: where it lies in the project and which content it holds.
struct BundleFile {
    QString path;          // project-relative, '/' separators; passes isSafeRelativePath
    QString sha256;        // 64 lower-case hexadecimal digits
    std::int64_t size = 0; // bytes on disk when the list was made

    bool operator==(const BundleFile&) const = default;
};

// The input files of a resolved study, with the project manifest when the project has one, in
// ascending path order. Hashes are those recorded while the inputs were read, sizes those on
// disk now (0 for a file that is gone). Fails for an input outside the project folder and when
// the manifest cannot be read. Reads the disk only; safe on any thread.
Outcome<QList<BundleFile>> bundleFor(const analysis::StudyInputs& inputs);

} // namespace kivo::grid
