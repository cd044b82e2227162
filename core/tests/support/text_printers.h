#pragma once

#include <QByteArray>
#include <QString>

#include <ostream>

// Let GoogleTest show texts and bytes as text, not as arrays of code units, when a comparison
// fails.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out) {
    *out << '"' << bytes.toStdString() << '"';
}
