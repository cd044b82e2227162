#include "storage/chunk_reader.h"

#include "storage/chunk_columns.h"
#include "storage/duck_chunks.h"
#include "storage/duck_session.h"
#include "storage/sql_text.h"

#include "analysis/study_row_columns.h"
#include "core/file_io.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <variant>

#include <unistd.h>

namespace kivo::storage {

namespace {

using kivo::analysis::BatchSums;
using kivo::analysis::StudyPartial;
using kivo::analysis::StudyRow;
using namespace chunk;

// The longest list a column may hold, with what the bound counts; lists of stress texts have
// no bound of their own.
struct ListLimit {
    std::uint64_t most = 0;
    const char* counts = "";
};

std::optional<ListLimit> listLimit(const QString& column, Kind kind, const ChunkShape& shape) {
    if (kind != Kind::DoubleList && kind != Kind::Int64List)
        return std::nullopt;
    if (column == QLatin1String("target_probability") || column == QLatin1String("solved_premium"))
        return ListLimit{shape.targets, "targets"};
    return ListLimit{shape.projectionYears, "projection years"};
}

QString tooLongMessage(const QString& fileName, const QString& column, const ListLimit& limit) {
    return QStringLiteral("Chunk %1 holds a list in column \"%2\" longer than the study's %3 %4.")
        .arg(fileName, column, QString::number(limit.most), QString::fromLatin1(limit.counts));
}

// Refuses a file whose list columns hold more elements than its rows may, from the Parquet
// metadata alone: a few kilobytes of compressed file can hold lists of millions of elements,
// which must not be read to be refused.
template <typename Source>
Status checkListSizes(DuckSession& session, const QString& path, const QString& fileName,
                      const std::vector<Column<Source>>& columns, const ChunkShape& shape) {
    return forEachDataChunk(
        session,
        QStringLiteral("SELECT path_in_schema, row_group_num_rows, num_values "
                       "FROM parquet_metadata(%1)")
            .arg(sqlString(path)),
        [&](const std::vector<ColumnView>& views, std::uint64_t count) {
            for (idx_t i = 0; i < count; ++i) {
                if (views[0].isNull(i) || views[1].isNull(i) || views[2].isNull(i))
                    continue;
                const QString name = views[0].textAt(i).section(QStringLiteral(", "), 0, 0);
                const auto column = std::find_if(columns.begin(), columns.end(),
                                                 [&](const auto& c) { return c.name == name; });
                if (column == columns.end())
                    continue;
                const std::optional<ListLimit> limit = listLimit(name, column->kind, shape);
                const std::int64_t rows = views[1].int64At(i);
                const std::int64_t values = views[2].int64At(i);
                // An empty list still takes one value slot.
                const std::uint64_t perRow = limit ? std::max<std::uint64_t>(limit->most, 1) : 0;
                if (limit && rows >= 0 && values > 0 &&
                    std::uint64_t(values - 1) / perRow >= std::uint64_t(rows))
                    return Status::failure(tooLongMessage(fileName, name, *limit));
            }
            return Status::success();
        });
}

// Decodes the values of one record of a result chunk. A NULL where the partial needs a value is
// never read: the first one is remembered and reported, naming its column and row.
template <typename Source> class RecordReader {
public:
    RecordReader(const QString& fileName, const std::vector<Column<Source>>& columns,
                 const std::vector<ColumnView>& views, const ChunkShape& shape)
        : fileName_(fileName), columns_(columns), views_(views) {
        for (const Column<Source>& column : columns)
            limits_.push_back(listLimit(column.name, column.kind, shape));
    }

    // Files written elsewhere may hold other types; their bytes are never read as ours.
    Status checkKinds() const {
        for (std::size_t c = 0; c < columns_.size(); ++c) {
            if (!hasKind(views_[c].vector, columns_[c].kind))
                return Status::failure(
                    QStringLiteral("Chunk %1 has the wrong type in column \"%2\".")
                        .arg(fileName_, columns_[c].name));
        }
        return Status::success();
    }

    // `row` is the position in the current data chunk, `number` the 1-based row of the file in
    // the order read.
    void start(idx_t row, std::int64_t number) {
        row_ = row;
        number_ = number;
    }

    std::int64_t int64(int c) { return present(c) ? views_[c].int64At(row_) : 0; }
    int int32(int c) { return present(c) ? views_[c].int32At(row_) : 0; }
    double real(int c) { return present(c) ? views_[c].doubleAt(row_) : 0.0; }
    QString text(int c) { return present(c) ? views_[c].textAt(row_) : QString(); }

    std::vector<double> doubles(int c) {
        return withinLimit(c) && elementsPresent(c) ? views_[c].doubles(row_)
                                                    : std::vector<double>();
    }

    QStringList texts(int c) {
        QStringList values;
        if (!elementsPresent(c) || views_[c].isNull(row_))
            return values;
        const duckdb_list_entry entry = views_[c].listEntry(row_);
        const ColumnView elements = views_[c].child();
        for (idx_t k = 0; k < entry.length; ++k)
            values.append(elements.textAt(entry.offset + k));
        return values;
    }

    // A NULL element is a value that was not there (an unsolved premium).
    QList<std::optional<double>> optionalDoubles(int c) {
        QList<std::optional<double>> values;
        if (views_[c].isNull(row_) || !withinLimit(c))
            return values;
        const duckdb_list_entry entry = views_[c].listEntry(row_);
        const ColumnView elements = views_[c].child();
        for (idx_t k = 0; k < entry.length; ++k) {
            const idx_t at = entry.offset + k;
            values.append(elements.isNull(at) ? std::optional<double>()
                                              : std::optional<double>(elements.data<double>()[at]));
        }
        return values;
    }

    // Appends the elements of the list at column `c`; returns how many.
    std::size_t appendInt64s(int c, std::vector<std::int64_t>& out) {
        if (!withinLimit(c) || !elementsPresent(c) || views_[c].isNull(row_))
            return 0;
        const duckdb_list_entry entry = views_[c].listEntry(row_);
        const std::int64_t* values = views_[c].child().data<std::int64_t>() + entry.offset;
        out.insert(out.end(), values, values + entry.length);
        return entry.length;
    }

    Status status() const { return error_.isEmpty() ? Status::success() : Status::failure(error_); }

private:
    bool present(int c) {
        if (!views_[c].isNull(row_))
            return true;
        missing(c);
        return false;
    }

    bool elementsPresent(int c) {
        if (!views_[c].hasNullElement(row_))
            return true;
        missing(c);
        return false;
    }

    void missing(int c) {
        if (error_.isEmpty())
            error_ = QStringLiteral("Chunk %1 has no value in column \"%2\" of row %3.")
                         .arg(fileName_, columns_[std::size_t(c)].name, QString::number(number_));
    }

    bool withinLimit(int c) {
        const std::optional<ListLimit>& limit = limits_[std::size_t(c)];
        if (!limit || views_[c].isNull(row_) || views_[c].listEntry(row_).length <= limit->most)
            return true;
        if (error_.isEmpty())
            error_ = tooLongMessage(fileName_, columns_[std::size_t(c)].name, *limit);
        return false;
    }

    const QString& fileName_;
    const std::vector<Column<Source>>& columns_;
    const std::vector<ColumnView>& views_;
    std::vector<std::optional<ListLimit>> limits_;
    idx_t row_ = 0;
    std::int64_t number_ = 0;
    QString error_;
};

// The rows file holds the pair first, then the row's columns in their own order.
constexpr int kPairColumn = 0;

template <typename T> T decoded(RecordReader<RowRecord>& in, int c) {
    if constexpr (std::is_same_v<T, int>)
        return in.int32(c);
    else if constexpr (std::is_same_v<T, double>)
        return in.real(c);
    else if constexpr (std::is_same_v<T, QString>)
        return in.text(c);
    else if constexpr (std::is_same_v<T, QStringList>)
        return in.texts(c);
    else if constexpr (std::is_same_v<T, QList<std::optional<double>>>)
        return in.optionalDoubles(c);
    else {
        const std::vector<double> values = in.doubles(c);
        return T(values.begin(), values.end());
    }
}

StudyRow decodeRow(RecordReader<RowRecord>& in) {
    StudyRow row;
    int c = kPairColumn + 1;
    for (const kivo::analysis::RowColumn& column : kivo::analysis::rowColumns()) {
        std::visit(
            [&]<typename T>(const kivo::analysis::RowField<T>& field) {
                field.in(row) = decoded<T>(in, c++);
            },
            column.field);
    }
    return row;
}

// Rebuilds the partial's rows, checking that the pairs run from `first` without gap or repeat.
class RowsCollector {
public:
    RowsCollector(QString fileName, StudyPartial& partial, const ChunkShape& shape)
        : fileName_(std::move(fileName)), partial_(partial), shape_(shape), next_(partial.first) {}

    Status operator()(const std::vector<ColumnView>& views, std::uint64_t rows) {
        RecordReader<RowRecord> in(fileName_, rowColumns(), views, shape_);
        if (Status kinds = in.checkKinds(); !kinds.ok())
            return kinds;
        for (idx_t j = 0; j < rows; ++j) {
            in.start(j, ++read_);
            const std::int64_t pair = in.int64(kPairColumn);
            if (Status missing = in.status(); !missing.ok())
                return missing;
            if (pair != next_)
                return Status::failure(QStringLiteral("Chunk %1 does not hold pair %2.")
                                           .arg(fileName_, QString::number(next_)));
            next_ = pair + 1;
            StudyRow row = decodeRow(in);
            if (Status missing = in.status(); !missing.ok())
                return missing;
            partial_.rows.append(std::move(row));
        }
        return Status::success();
    }

    std::int64_t next() const { return next_; }

private:
    const QString fileName_;
    StudyPartial& partial_;
    const ChunkShape& shape_;
    std::int64_t next_;
    std::int64_t read_ = 0;
};

enum SumColumnIndex { ScenarioIndexColumn, CodeColumn, TrialColumn, FundColumn, MarginColumn };

// Rebuilds the partial's batch sums, checking that every block's trials run 0, 1, 2, ... up to
// its scenario's trials and that every trial has the same number of years in both paths.
class SumsCollector {
public:
    SumsCollector(QString fileName, BatchSums& sums, const ChunkShape& shape)
        : fileName_(std::move(fileName)), sums_(sums), shape_(shape) {}

    Status operator()(const std::vector<ColumnView>& views, std::uint64_t rows) {
        RecordReader<SumRecord> in(fileName_, sumColumns(), views, shape_);
        if (Status kinds = in.checkKinds(); !kinds.ok())
            return kinds;
        for (idx_t i = 0; i < rows; ++i) {
            in.start(i, ++read_);
            const BatchSums::Key key{in.int64(ScenarioIndexColumn), in.int32(CodeColumn)};
            const std::int64_t trial = in.int32(TrialColumn);
            if (Status missing = in.status(); !missing.ok())
                return missing;
            if (key.scenario < 0 || std::uint64_t(key.scenario) >= shape_.scenarioTrials.size())
                return Status::failure(
                    QStringLiteral("Chunk %1 holds scenario %2, which the study does not have.")
                        .arg(fileName_, QString::number(key.scenario)));
            BatchSums::Block& block = sums_.blocks[key];
            if (trial < 0 || std::uint64_t(trial) != block.trials)
                return failure("Chunk %1 has a gap in its trials.");
            if (block.trials == shape_.scenarioTrials[std::size_t(key.scenario)])
                return wrongTrials(key.scenario);
            in.appendInt64s(FundColumn, block.fund);
            const std::size_t added = in.appendInt64s(MarginColumn, block.margin);
            if (Status missing = in.status(); !missing.ok())
                return missing;
            if (block.trials == 0)
                block.years = added;
            if (added != block.years || block.fund.size() != block.margin.size())
                return failure("Chunk %1 has uneven years.");
            ++block.trials;
        }
        return Status::success();
    }

    // Every block read must hold all of its scenario's trials.
    Status complete() const {
        for (const auto& [key, block] : sums_.blocks) {
            if (block.trials != shape_.scenarioTrials[std::size_t(key.scenario)])
                return wrongTrials(key.scenario);
        }
        return Status::success();
    }

private:
    Status failure(const char* message) const {
        return Status::failure(QString::fromLatin1(message).arg(fileName_));
    }

    Status wrongTrials(std::int64_t scenario) const {
        return Status::failure(
            QStringLiteral("Chunk %1 does not hold the %2 trials of the study's scenario %3.")
                .arg(fileName_,
                     QString::number(shape_.scenarioTrials[std::size_t(scenario)]),
                     QString::number(scenario)));
    }

    const QString fileName_;
    BatchSums& sums_;
    const ChunkShape& shape_;
    std::int64_t read_ = 0;
};

// Refuses a chunk file that is there but is no regular file (a FIFO, a device, a link to one),
// on which the engine would wait for a writer or read without end; a missing one is the
// engine's to report.
Status checkPlainFile(const QString& path) {
    if (!QFileInfo::exists(path))
        return {};
    const Outcome<int> opened = io::openPlainFile(path);
    if (!opened)
        return fail(opened);
    ::close(*opened);
    return {};
}

} // namespace

ChunkShape ChunkShape::of(const kivo::analysis::StudyInputs& inputs) {
    ChunkShape shape;
    shape.projectionYears = inputs.projectionYears;
    shape.targets = std::uint64_t(inputs.targets.size());
    for (const kivo::analysis::ResolvedScenario& scenario : inputs.scenarios)
        shape.scenarioTrials.push_back(scenario.returns.trials);
    return shape;
}

Outcome<StudyPartial> readChunk(const ChunkFiles& files, std::int64_t first, std::int64_t end,
                                const ChunkShape& shape) {
    for (const QString& path : {files.rowsPath, files.sumsPath}) {
        if (Status plain = checkPlainFile(path); !plain.ok())
            return fail(plain);
    }
    DuckSession session;
    if (!session.error().isEmpty())
        return Outcome<StudyPartial>::failure(session.error());

    StudyPartial partial;
    partial.first = first;
    partial.end = end;

    const QString rowsName = QFileInfo(files.rowsPath).fileName();
    if (Status sizes = checkListSizes(session, files.rowsPath, rowsName, rowColumns(), shape);
        !sizes.ok())
        return fail(sizes);
    RowsCollector rows(rowsName, partial, shape);
    const Status rowsRead =
        forEachDataChunk(session,
                         QStringLiteral("SELECT %1 FROM read_parquet(%2) ORDER BY pair")
                             .arg(quotedNames(rowColumns()), sqlString(files.rowsPath)),
                         [&rows](const std::vector<ColumnView>& views, std::uint64_t count) {
                             return rows(views, count);
                         });
    if (!rowsRead.ok())
        return fail(rowsRead);
    if (rows.next() != end)
        return Outcome<StudyPartial>::failure(
            QStringLiteral("Chunk %1 ends at pair %2, expected %3.")
                .arg(rowsName, QString::number(rows.next()), QString::number(end)));

    const QString sumsName = QFileInfo(files.sumsPath).fileName();
    if (Status sizes = checkListSizes(session, files.sumsPath, sumsName, sumColumns(), shape);
        !sizes.ok())
        return fail(sizes);
    // Read in the order the chunk format fixes, each block's trials ascending (the collector
    // refuses any other): sorting would hold all the file's cells in the database at once.
    SumsCollector sums(sumsName, partial.sums, shape);
    const Status sumsRead = forEachDataChunk(
        session,
        QStringLiteral("SELECT %1 FROM read_parquet(%2)")
            .arg(quotedNames(sumColumns()), sqlString(files.sumsPath)),
        [&sums](const std::vector<ColumnView>& views, std::uint64_t count) {
            return sums(views, count);
        });
    if (!sumsRead.ok())
        return fail(sumsRead);
    if (Status complete = sums.complete(); !complete.ok())
        return fail(complete);
    return Outcome<StudyPartial>::success(std::move(partial));
}

} // namespace kivo::storage
