#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace kivo {

// The lines of the RPT layout read one after the other: the '!' line is the table's header,
// every later '*' line one of its rows, and other lines are dropped. Failure messages name
// the line but not the file; the caller adds the source.
class RptLines {
public:
    enum class Kind { Dropped, Header, Row };

    // What the next line of the file (without its line feed) is to the table; `cells`
    // receives the text of a header or row, a view into `line`. Fails on a second header or
    // a row before the header.
    Outcome<Kind> take(QByteArrayView line, QByteArrayView& cells);

    // After the last line: the failure when there was no header, else empty.
    QString endProblem() const;

private:
    std::int64_t lineNumber_ = 0;
    bool haveHeader_ = false;
};

// Turns the layout into a comma-separated table: the header and every row, each followed by
// LF.
Outcome<QByteArray> rebuildRptTable(const QByteArray& bytes);

} // namespace kivo
