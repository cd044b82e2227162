#include "core/csv_document.h"

#include <QHash>
#include <QStringDecoder>
#include <QStringView>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo {

namespace {

constexpr char16_t kQuote = u'"';

// The separator that occurs most often outside quotes on the first record; ties go to the
// earlier of comma, semicolon, tab, bar, and a record with none of them is comma separated.
QChar detectDelimiter(QStringView text) {
    static constexpr char16_t candidates[] = {u',', u';', u'\t', u'|'};
    int counts[std::size(candidates)] = {};
    bool inQuotes = false;
    for (const QChar c : text) {
        if (c == kQuote) {
            inQuotes = !inQuotes;
        } else if (inQuotes) {
            continue;
        } else if (c == u'\n' || c == u'\r') {
            break;
        } else {
            for (std::size_t k = 0; k < std::size(candidates); ++k) {
                counts[k] += c == candidates[k] ? 1 : 0;
            }
        }
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < std::size(candidates); ++k) {
        if (counts[k] > counts[best]) {
            best = k;
        }
    }
    return QChar(candidates[best]);
}

// Looks only at carriage returns, which a file with LF line ends does not have at all.
bool containsCrLf(QStringView text) {
    for (qsizetype cr = text.indexOf(u'\r'); cr >= 0; cr = text.indexOf(u'\r', cr + 1)) {
        if (cr + 1 < text.size() && text[cr + 1] == u'\n') {
            return true;
        }
    }
    return false;
}

// Portfolios repeat a few values down many columns (codes, sex, classes, counts). Each column
// shares one text per distinct short value until it proves to hold many distinct values;
// from then on its cells are plain copies, as are long cells.
class ColumnValues {
public:
    QString text(QStringView cell) {
        constexpr qsizetype kLongestShared = 16;
        constexpr qsizetype kMostDistinct = 4096;
        if (!open_ || cell.size() > kLongestShared) {
            return cell.toString();
        }
        const auto known = shared_.constFind(cell);
        if (known != shared_.cend()) {
            return *known;
        }
        QString copy = cell.toString();
        shared_.insert(cell, copy);
        open_ = shared_.size() < kMostDistinct;
        if (!open_) {
            shared_.clear();
        }
        return copy;
    }

private:
    QHash<QStringView, QString> shared_; // keys view the decoded text, which outlives this
    bool open_ = true;
};

// One pass over the decoded text. An unquoted cell is one run of ordinary characters and a
// quoted cell one span between quotes, so each cell is copied out once instead of growing
// character by character.
class RecordScanner {
public:
    RecordScanner(QStringView text, QChar delimiter, bool hasHeader, CsvDocument& document)
        : text_(text), delimiter_(delimiter.unicode()), wantHeader_(hasHeader),
          document_(document) {}

    // Fills the document's header and rows; returns the failure message, empty on success.
    QString scan() {
        const char16_t* chars = text_.utf16();
        const qsizetype size = text_.size();
        qsizetype i = 0;
        while (i < size) {
            const char16_t c = chars[i];
            if (c == kQuote) {
                if (!cell_.isEmpty() || cellQuoted_) {
                    return QStringLiteral("Line %1: unexpected quote inside an unquoted field.")
                        .arg(line_);
                }
                cellQuoted_ = true;
                i = readQuoted(i + 1);
                if (i < 0) {
                    return QStringLiteral("Line %1: quoted field is never closed.").arg(quoteLine_);
                }
            } else if (c == delimiter_) {
                endCell();
                ++i;
            } else if (c == u'\n') {
                endRecord();
                ++line_;
                ++i;
            } else if (c == u'\r') {
                ++i;
                if (i < size && chars[i] == u'\n') {
                    ++i;
                }
                endRecord();
                ++line_;
            } else {
                if (cellQuoted_) {
                    return QStringLiteral("Line %1: characters after a closing quote.").arg(line_);
                }
                const qsizetype start = i;
                while (i < size && !isSpecial(chars[i])) {
                    ++i;
                }
                takePlainCell(text_.sliced(start, i - start));
            }
        }
        endRecord();
        return {};
    }

    bool sawRecord() const { return records_ > 0; }
    qsizetype width() const { return width_; }

private:
    bool isSpecial(char16_t c) const {
        return c == kQuote || c == delimiter_ || c == u'\n' || c == u'\r';
    }

    // Reads a quoted cell's content from just after its opening quote; returns the index after
    // the closing quote, or -1 when the text ends first.
    qsizetype readQuoted(qsizetype from) {
        quoteLine_ = line_;
        const char16_t* chars = text_.utf16();
        const qsizetype size = text_.size();
        qsizetype segment = from;
        for (qsizetype i = from; i < size; ++i) {
            if (chars[i] == u'\n') {
                ++line_;
            } else if (chars[i] == kQuote) {
                if (i + 1 < size && chars[i + 1] == kQuote) {
                    cell_.append(text_.sliced(segment, i + 1 - segment));
                    ++i;
                    segment = i + 1;
                } else {
                    cell_.append(text_.sliced(segment, i - segment));
                    return i + 1;
                }
            }
        }
        return -1;
    }

    void takePlainCell(QStringView run) {
        const qsizetype column = record_.size();
        if (column >= qsizetype(columnValues_.size())) {
            columnValues_.resize(column + 1);
        }
        cell_ = columnValues_[column].text(run);
    }

    void endCell() {
        record_.append(std::exchange(cell_, QString()));
        cellQuoted_ = false;
    }

    void endRecord() {
        if (record_.isEmpty() && cell_.isEmpty() && !cellQuoted_) {
            return; // a blank line
        }
        endCell();
        ++records_;
        width_ = std::max(width_, record_.size());
        if (wantHeader_) {
            document_.header = std::move(record_);
            wantHeader_ = false;
        } else {
            document_.rows.append(std::move(record_));
        }
        record_ = QStringList();
        record_.reserve(width_);
    }

    QStringView text_;
    std::vector<ColumnValues> columnValues_;
    char16_t delimiter_;
    bool wantHeader_;
    CsvDocument& document_;
    QString cell_;
    bool cellQuoted_ = false;
    QStringList record_;
    std::int64_t line_ = 1;
    std::int64_t quoteLine_ = 0;
    std::int64_t records_ = 0;
    qsizetype width_ = 0;
};

// Every record gets the width of the widest one; missing column names are made up.
void squareUp(CsvDocument& document, qsizetype width) {
    for (qsizetype column = document.header.size(); column < width; ++column) {
        document.header.append(QStringLiteral("Column%1").arg(column + 1));
    }
    for (QStringList& row : document.rows) {
        while (row.size() < width) {
            row.append(QString());
        }
    }
}

} // namespace

Outcome<CsvDocument> CsvDocument::parse(const QByteArray& bytes, const ParseOptions& options) {
    CsvDocument document;
    QByteArrayView content(bytes);
    if (content.startsWith("\xEF\xBB\xBF")) {
        document.hadBom = true;
        content = content.sliced(3);
    }
    // Only the first mark is the file's; QString::fromUtf8 would silently drop a second one,
    // which is a character of the text and must survive a save.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(content);
    document.delimiter = options.delimiter.isNull() ? detectDelimiter(text) : options.delimiter;
    document.crlf = containsCrLf(text);

    RecordScanner scanner(text, document.delimiter, options.hasHeader, document);
    const QString error = scanner.scan();
    if (!error.isEmpty()) {
        return Outcome<CsvDocument>::failure(error);
    }
    if (scanner.sawRecord()) {
        squareUp(document, scanner.width());
    }
    return Outcome<CsvDocument>::success(std::move(document));
}

} // namespace kivo
