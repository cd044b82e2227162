/*
 * Compares two outcomes of one study by bytes rather than by value: rows and partials are encoded
 * to CBOR, and results folders are written to disk and compared file by file. The chunk checks
 * read their folders through chunksIn, so each of them also tests that the chunks tile the study's
 * pairs. Failures are added with EXPECT macros, which let a check run on, so one difference can be
 * reported at several levels. Run ids and times are overwritten before summaries or folders are
 * compared, because they differ between equal runs.
 */
#include "grid/tests/shared/study_comparison.h"

#include "analysis/adequacy_study.h"
#include "grid/wire/cbor_encoding.h"
#include "grid/wire/partial_codec.h"
#include "storage/chunk_files.h"
#include "storage/chunk_reader.h"
#include "storage/publish_results.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace kivo::grid::test {

namespace {

using analysis::AdequacyStudy;
using analysis::StudyPartial;
using analysis::StudyResult;

// Rows as the grid's codec writes them: every field, every double bit for bit.
QByteArray rowBytes(const QList<analysis::StudyRow>& rows) {
    // The codec takes whole partials, so the rows travel in one whose other fields stay at their
    // defaults; only the rows can then make two encodings differ.
    StudyPartial partial;
    partial.end = rows.size();
    partial.rows = rows;
    return encodeCbor(partialToCbor(partial));
}

QByteArray partialBytes(const StudyPartial& partial) {
    return encodeCbor(partialToCbor(partial));
}

// The chunks of a folder as one partial of every pair.
StudyPartial joinedChunks(const QString& folder, const analysis::StudyInputs& inputs) {
    StudyPartial joined;
    // The loop variable is a mutable reference so that the sums can be moved out of the temporary
    // list. Chunks 0-4 and 4-10 join to an end of 10, the same as a single chunk 0-10, which is
    // what lets differently split folders compare equal.
    for (StudyPartial& chunk : chunksIn(folder, inputs)) {
        joined.end = chunk.end;
        joined.rows.append(chunk.rows);
        joined.sums.add(std::move(chunk.sums));
    }
    return joined;
}

QStringList filesBelow(const QString& folder) {
    const QDir base(folder);
    QStringList files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext())
        files.append(base.relativeFilePath(entries.next()));
    // QDirIterator promises no order, and callers compare two of these lists element by element.
    files.sort();
    return files;
}

QByteArray bytesOf(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "Could not read " << path.toStdString();
    return file.readAll();
}

// Writes and publishes the result in a project of its own below `scratch`; its folder.
QString publishedFolder(const analysis::StudyInputs& inputs, const StudyResult& result,
                        const QString& scratch) {
    // Only the copy's root moves to the scratch folder; publishing below still uses the root and
    // run configuration of the original inputs.
    analysis::StudyInputs placed = inputs;
    placed.root = scratch;
    const Outcome<QString> folder = AdequacyStudy::writeResults(placed, withFixedStamps(result));
    EXPECT_TRUE(folder.ok()) << folder.error.toStdString();
    if (!folder)
        return {};
    const auto published = storage::publishResults(inputs.root, *folder, inputs.runConfig);
    EXPECT_TRUE(published.ok()) << published.error.toStdString();
    return *folder;
}

} // namespace

StudyResult withFixedStamps(StudyResult result) {
    result.runId = QStringLiteral("compared");
    result.startedUtc = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    result.finishedUtc = result.startedUtc;
    return result;
}

StudyResult localResult(const analysis::StudyInputs& inputs) {
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // One partial covers every pair, from 0 to pairCount, so nothing depends on how a grid would
    // split the work.
    StudyPartial all = AdequacyStudy::executeRange(inputs, 0, AdequacyStudy::pairCount(inputs), {});
    Outcome<StudyResult> result = AdequacyStudy::assemble(inputs, {std::move(all)}, started);
    EXPECT_TRUE(result.ok()) << result.error.toStdString();
    return result ? *std::move(result) : StudyResult();
}

void expectSameResult(const StudyResult& expected, const StudyResult& actual) {
    EXPECT_EQ(expected.cancelled, actual.cancelled);
    EXPECT_EQ(expected.rows.size(), actual.rows.size());
    // EXPECT_TRUE around the comparison keeps the encoded bytes out of the failure message; the
    // size check above gives the readable hint.
    EXPECT_TRUE(rowBytes(expected.rows) == rowBytes(actual.rows)) << "the rows differ";
    EXPECT_EQ(AdequacyStudy::toJson(withFixedStamps(expected)),
              AdequacyStudy::toJson(withFixedStamps(actual)));
}

void expectSameResultsFolders(const analysis::StudyInputs& inputs, const StudyResult& expected,
                              const StudyResult& actual) {
    // The folder is deleted when this object goes, so it has to outlive the comparisons below.
    QTemporaryDir scratch;
    const QString expectedFolder =
        publishedFolder(inputs, expected, scratch.filePath(QStringLiteral("expected")));
    const QString actualFolder =
        publishedFolder(inputs, actual, scratch.filePath(QStringLiteral("actual")));
    const QStringList files = filesBelow(expectedFolder);
    // The loop below walks only the expected files, so an extra file in the actual folder shows up
    // here alone.
    EXPECT_EQ(files, filesBelow(actualFolder));
    // Without this, two runs that both published no tables would pass as equal.
    EXPECT_TRUE(files.contains(QStringLiteral("parquet/kivo_batch_series.parquet")))
        << files.join(' ').toStdString();
    for (const QString& file : files) {
        EXPECT_TRUE(bytesOf(QDir(expectedFolder).filePath(file)) ==
                    bytesOf(QDir(actualFolder).filePath(file)))
            << file.toStdString() << " differs";
    }
}

QList<StudyPartial> chunksIn(const QString& folder, const analysis::StudyInputs& inputs) {
    // Captures the pair range from the name: pairs-0-40.rows.parquet gives first 0 and end 40.
    static const QRegularExpression name(QStringLiteral("^pairs-(\\d+)-(\\d+)\\.rows\\.parquet$"));
    QList<StudyPartial> partials;
    for (const QString& file :
         QDir(folder).entryList({QStringLiteral("*.rows.parquet")}, QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = name.match(file);
        EXPECT_TRUE(match.hasMatch()) << file.toStdString();
        const qint64 first = match.captured(1).toLongLong();
        const qint64 end = match.captured(2).toLongLong();
        Outcome<StudyPartial> partial =
            storage::readChunk(storage::chunkFilesFor(folder, first, end), first, end,
                               storage::ChunkShape::of(inputs));
        EXPECT_TRUE(partial.ok()) << file.toStdString() << ": " << partial.error.toStdString();
        // A chunk that cannot be read is left out of the list, so the checks on the list may fail
        // as well.
        if (partial)
            partials.append(*std::move(partial));
    }
    // Only row files are listed above, so a sums file without its row file is noticed by this
    // count.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.sums.parquet")}, QDir::Files).size(),
              partials.size());
    // Each chunk must begin where the one before ended: 0-4 and 4-10 take next from 0 to 4 to 10,
    // while 0-4 and 5-10 fail at 5. The list is in file name order, which is pair order only while
    // the numbers have equal width, as pairs-10-20 sorts before pairs-5-10.
    qint64 next = 0;
    for (const StudyPartial& partial : std::as_const(partials)) {
        EXPECT_EQ(partial.first, next) << "the chunks do not tile the pairs";
        next = partial.end;
    }
    EXPECT_EQ(next, AdequacyStudy::pairCount(inputs));
    return partials;
}

void expectLocalChunks(const QString& folder, const analysis::StudyInputs& inputs) {
    for (const StudyPartial& chunk : chunksIn(folder, inputs)) {
        // Computing exactly the chunk's own range makes the batch sums comparable too, since they
        // cover the same pairs.
        const StudyPartial local = AdequacyStudy::executeRange(inputs, chunk.first, chunk.end, {});
        EXPECT_TRUE(partialBytes(local) == partialBytes(chunk))
            << "chunk " << chunk.first << "-" << chunk.end << " differs from a local run's";
    }
}

void expectSameChunks(const QString& expectedFolder, const QString& actualFolder,
                      const analysis::StudyInputs& inputs) {
    EXPECT_TRUE(partialBytes(joinedChunks(expectedFolder, inputs)) ==
                partialBytes(joinedChunks(actualFolder, inputs)))
        << "the chunks of " << actualFolder.toStdString() << " differ from those of "
        << expectedFolder.toStdString();
}

} // namespace kivo::grid::test
