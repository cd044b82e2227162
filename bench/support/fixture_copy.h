#pragma once

#include <QString>

namespace kivo::bench {

// Copies every file under the folder `source` into the folder `root`, keeping their relative
// paths; false when a file fails.
bool copyProjectFiles(const QString& source, const QString& root);

// Copies the study layer's fixture project into the folder `root`; false when a file fails.
bool copyFixtureProject(const QString& root);

} // namespace kivo::bench
