#pragma once

#include <QString>

#include <ostream>

// Failure output shows Qt texts as text rather than as arrays of UTF-16 units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
