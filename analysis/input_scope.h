#pragma once

namespace kivo::analysis {

// Where a study's files may lie: wherever its definitions point, or only inside the project
// folder with every symbolic link resolved (a grid worker's job folder, whose definitions come
// from another machine).
enum class InputScope { Anywhere, ProjectOnly };

} // namespace kivo::analysis
