#pragma once

#include <QString>

namespace kivo {

// One finding about a project file, shown in the studio's problem list.
struct Problem {
    enum class Severity { Error = 0, Warning = 1, Info = 2 };

    Severity severity = Severity::Error;
    QString path;    // project-relative with '/' separators; empty for the whole project
    QString message; // one English sentence
    int line = 0;    // 1-based, 0 when the finding concerns the whole file

    bool operator==(const Problem&) const = default;
};

QString displayName(Problem::Severity severity);

} // namespace kivo
