#pragma once

#include <QString>

namespace kivo::bench {

// Copies the study layer's fixture project into the folder `root`; false when a file fails.
bool copyFixtureProject(const QString& root);

} // namespace kivo::bench
