#pragma once

#include <QString>

// Which build of the system is running; fixed when the program is configured.
namespace kivo::build {

QString version();     // dotted numbers, such as 0.1.0
QString gitDescribe(); // seven lower-case hexadecimal digits of the source commit
QString gitCommit();   // forty lower-case hexadecimal digits
QString buildDate();   // yyyy-MM-dd
QString buildType();   // Release for delivered builds
QString compiler();    // identifier and version separated by one blank

} // namespace kivo::build
