#include "core/csv_document.h"

#include "core/csv_dialect.h"

#include <QStringDecoder>
#include <QStringView>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo {

namespace {

constexpr char16_t kQuote = u'"';

// Looks only at carriage returns, which a file with LF line ends does not have at all.
bool containsCrLf(QStringView text) {
    for (qsizetype cr = text.indexOf(u'\r'); cr >= 0; cr = text.indexOf(u'\r', cr + 1)) {
        if (cr + 1 < text.size() && text[cr + 1] == u'\n') {
            return true;
        }
    }
    return false;
}

// Whether the text's first line break is a carriage return with no line feed after it.
bool startsWithLoneCr(QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\n') {
            return false;
        }
        if (text[i] == u'\r') {
            return i + 1 == text.size() || text[i + 1] != u'\n';
        }
    }
    return false;
}

// One pass over the decoded text, which it turns into the rows' text in place: each cell's
// characters are moved down to follow the previous cell's, dropping delimiters, quotes and
// line ends, so no string is made per cell and no second copy of the text. Writing never
// overtakes reading, since a cell is never longer than the characters it was read from.
class RecordScanner {
public:
    RecordScanner(QString& text, QChar delimiter, bool hasHeader, QStringList& header)
        : text_(text), chars_(reinterpret_cast<char16_t*>(text.data())),
          delimiter_(delimiter.unicode()), wantHeader_(hasHeader), header_(header) {
        // Upper bounds, so that the lists never move while they grow.
        qsizetype breaks = 1;
        qsizetype delimiters = 0;
        for (const QChar c : std::as_const(text)) {
            breaks += c == u'\n' || c == u'\r' ? 1 : 0;
            delimiters += c.unicode() == delimiter_ ? 1 : 0;
        }
        spans_.reserve(std::size_t(breaks));
        ends_.reserve(std::size_t(breaks + delimiters));
    }

    // Lays out the rows and fills the header; returns the failure message, empty on success.
    QString scan() {
        const qsizetype size = text_.size();
        qsizetype i = 0;
        while (i < size) {
            const char16_t c = chars_[i];
            if (c == kQuote) {
                if (written_ > cellStart_ || cellQuoted_) {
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
                if (i < size && chars_[i] == u'\n') {
                    ++i;
                }
                endRecord();
                ++line_;
            } else {
                if (cellQuoted_) {
                    return QStringLiteral("Line %1: characters after a closing quote.").arg(line_);
                }
                const qsizetype start = i;
                while (i < size && !isSpecial(chars_[i])) {
                    ++i;
                }
                keep(start, i);
            }
        }
        endRecord();
        return {};
    }

    bool sawRecord() const { return records_ > 0; }
    qsizetype width() const { return width_; }

    std::int64_t records() const { return records_; }
    std::int64_t cells() const { return cells_; }

    // The rows laid out; the scanner is spent.
    CsvRows takeRows() {
        text_.resize(written_);
        text_.squeeze();
        return CsvRows(std::move(text_), std::move(ends_), std::move(spans_));
    }

private:
    bool isSpecial(char16_t c) const {
        return c == kQuote || c == delimiter_ || c == u'\n' || c == u'\r';
    }

    // Moves the characters [from, to) to the end of the cell being written.
    void keep(qsizetype from, qsizetype to) {
        if (written_ != from) {
            std::copy(chars_ + from, chars_ + to, chars_ + written_);
        }
        written_ += to - from;
    }

    // Reads a quoted cell's content from just after its opening quote; returns the index after
    // the closing quote, or -1 when the text ends first.
    qsizetype readQuoted(qsizetype from) {
        quoteLine_ = line_;
        const qsizetype size = text_.size();
        qsizetype segment = from;
        for (qsizetype i = from; i < size; ++i) {
            if (chars_[i] == u'\n') {
                ++line_;
            } else if (chars_[i] == kQuote) {
                if (i + 1 < size && chars_[i + 1] == kQuote) {
                    keep(segment, i + 1);
                    ++i;
                    segment = i + 1;
                } else {
                    keep(segment, i);
                    return i + 1;
                }
            }
        }
        return -1;
    }

    void endCell() {
        ends_.push_back(std::uint32_t(written_ - recordStart_));
        cellStart_ = written_;
        cellQuoted_ = false;
    }

    void endRecord() {
        const qsizetype earlierCells = qsizetype(ends_.size()) - firstEnd_;
        if (earlierCells == 0 && written_ == cellStart_ && !cellQuoted_) {
            return; // a blank line
        }
        endCell();
        const CsvRows::Span span{recordStart_, firstEnd_, earlierCells + 1};
        ++records_;
        cells_ += span.width;
        width_ = std::max(width_, span.width);
        if (wantHeader_) {
            // The header leaves the rows' text, which starts over where it began.
            header_ = CsvRows(QStringView(chars_ + span.text, written_ - span.text).toString(),
                              {ends_.begin() + span.firstEnd, ends_.end()}, {{0, 0, span.width}})
                          .at(0);
            ends_.resize(std::size_t(span.firstEnd));
            written_ = cellStart_ = recordStart_;
            wantHeader_ = false;
            return;
        }
        spans_.push_back(span);
        recordStart_ = written_;
        firstEnd_ = qsizetype(ends_.size());
    }

    QString& text_;
    char16_t* chars_;
    char16_t delimiter_;
    bool wantHeader_;
    QStringList& header_;
    std::vector<std::uint32_t> ends_;
    std::vector<CsvRows::Span> spans_;
    qsizetype written_ = 0;     // the end of the rows' text laid out so far
    qsizetype recordStart_ = 0; // where the record being read begins in it
    qsizetype cellStart_ = 0;   // where the cell being read begins in it
    qsizetype firstEnd_ = 0;    // the record's first cell among the ends
    bool cellQuoted_ = false;
    std::int64_t line_ = 1;
    std::int64_t quoteLine_ = 0;
    std::int64_t records_ = 0;
    std::int64_t cells_ = 0;
    qsizetype width_ = 0;
};

// Every record gets the width of the widest one; missing column names are made up.
void squareUp(CsvDocument& document, qsizetype width) {
    for (qsizetype column = document.header.size(); column < width; ++column) {
        document.header.append(QStringLiteral("Column%1").arg(column + 1));
    }
    document.rows.padTo(width);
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
    // which is a character of the text and must survive a save. One stateless call over the
    // whole text, so that a sequence cut off at its end is replaced and counts as invalid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(content);
    document.validUtf8 = !decoder.hasError();
    document.delimiter =
        options.delimiter.isNull() ? csv::detectDelimiter(text) : options.delimiter;
    document.crlf = containsCrLf(text);
    document.loneCr = !document.crlf && startsWithLoneCr(text);

    RecordScanner scanner(text, document.delimiter, options.hasHeader, document.header);
    const QString error = scanner.scan();
    if (!error.isEmpty()) {
        return Outcome<CsvDocument>::failure(error);
    }
    if (const QString problem =
            csv::paddingProblem(scanner.records(), scanner.cells(), scanner.width());
        !problem.isEmpty()) {
        return Outcome<CsvDocument>::failure(problem);
    }
    document.rows = scanner.takeRows();
    if (scanner.sawRecord()) {
        squareUp(document, scanner.width());
    }
    return Outcome<CsvDocument>::success(std::move(document));
}

} // namespace kivo
