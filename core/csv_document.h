#pragma once

#include "core/csv_rows.h"
#include "core/outcome.h"

#include <QByteArray>
#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace kivo {

// A delimited text table held as texts only, with the dialect (delimiter, line ending,
// byte-order mark) it was read in, so that it is written back the way it came. The rows are
// held compactly (see CsvRows) and read like a list of QStringLists.
struct CsvDocument {
    struct ParseOptions {
        QChar delimiter; // the null character asks for detection from the first record
        bool hasHeader;  // the first record holds the column names
    };

    QStringList header;
    CsvRows rows;
    QChar delimiter = u',';
    bool crlf = false;
    bool hadBom = false;
    // The bytes read were UTF-8 throughout; where they were not, each byte that was not became
    // U+FFFD, and writing the document back would lose what it was.
    bool validUtf8 = true;
    // Lines are written with a lone carriage return, as the file's first line break was one
    // (crlf is then false).
    bool loneCr = false;

    // Fails only on a quoting error, with the 1-based line number of the text.
    static Outcome<CsvDocument> parse(const QByteArray& bytes, const ParseOptions& options);

    // The file bytes in the document's own dialect.
    QByteArray serialize() const;

    // The editing operations ignore indexes outside the range each one accepts.
    QString cell(std::int64_t row, std::int64_t column) const;
    void setCell(std::int64_t row, std::int64_t column, const QString& text);
    void setHeader(std::int64_t column, const QString& text);
    void insertRow(std::int64_t position);
    void removeRows(std::int64_t first, std::int64_t count);
    void insertColumn(std::int64_t position, const QString& name);
    void removeColumn(std::int64_t column);

    // Warnings about unnamed and duplicated column names, in column order.
    QStringList headerProblems() const;

    bool operator==(const CsvDocument&) const = default;
};

} // namespace kivo
