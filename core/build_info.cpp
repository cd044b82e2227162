#include "core/build_info.h"

// Generated into the build tree at configure time from the source revision.
#include "kivo_build_values.h"

namespace kivo::build {

QString version() {
    return QString::fromLatin1(generated::kVersion);
}

QString gitDescribe() {
    return QString::fromLatin1(generated::kGitDescribe);
}

QString gitCommit() {
    return QString::fromLatin1(generated::kGitCommit);
}

QString buildDate() {
    return QString::fromLatin1(generated::kBuildDate);
}

QString buildType() {
    return QString::fromLatin1(generated::kBuildType);
}

QString compiler() {
    return QString::fromLatin1(generated::kCompiler);
}

} // namespace kivo::build
