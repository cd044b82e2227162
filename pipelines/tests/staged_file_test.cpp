// Files a pipeline's process staged, on their way into the project: only plain files are
// taken, they go where this side's definitions say, and across file systems their bytes arrive.
#include "pipelines/run/staged_file.h"

#include "pipelines/run_pipeline.h"
#include "pipelines/source/file_digest.h"
#include "pipelines/tests/support/fake_runner.h"
#include "pipelines/tests/support/pipeline_project.h"
#include "pipelines/tests/support/resident_memory.h"

#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include <sys/stat.h>

using namespace kivo;
using namespace kivo::storage;
using kivo::storage::testing::answerCommand;
using kivo::storage::testing::FakeRunner;
using kivo::storage::testing::PipelineProject;
using kivo::storage::testing::resetPeakResidentSize;
using kivo::storage::testing::statusKilobytes;

namespace {

dev_t deviceOf(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_dev : 0;
}

// A fresh folder on another file system than `path`, when the machine has one.
std::unique_ptr<QTemporaryDir> folderOnAnotherFileSystem(const QString& path) {
    for (const QString& parent :
         {QStringLiteral("/dev/shm"), QDir::currentPath(), QDir::homePath(), QDir::tempPath()}) {
        auto folder = std::make_unique<QTemporaryDir>(parent + "/kivo-staged-XXXXXX");
        if (folder->isValid() && deviceOf(folder->path()) != deviceOf(path))
            return folder;
    }
    return nullptr;
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

io::DirectoryHandle folderOf(const QString& path) {
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    auto folder = io::DirectoryHandle::open(QFileInfo(path).path());
    EXPECT_TRUE(folder.ok()) << folder.error.toStdString();
    return folder ? std::move(*folder) : io::DirectoryHandle();
}

// Moves the staged file at `staged` to `target`, through the handles of their folders.
Status move(const QString& staged, const QString& target, QString* sha256 = nullptr) {
    return moveStagedFile(folderOf(staged), QFileInfo(staged).fileName(), folderOf(target),
                          QFileInfo(target).fileName(), sha256);
}

// A project, and a folder for staged files on another file system, from which no rename reaches
// the project.
class StagedFileAcrossFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        staging_ = folderOnAnotherFileSystem(project_.root());
        if (!staging_)
            GTEST_SKIP() << "no second file system beside " << project_.root().toStdString();
    }

    PipelineProject project_;
    std::unique_ptr<QTemporaryDir> staging_;
};

TEST_F(StagedFileAcrossFileSystems, AMoveCopiesTheBytes) {
    const QString staged = staging_->filePath("out.csv");
    write(staged, "POL_NUMBER,AGE_AT_ENTRY\nP1,40\n");
    const QString target = project_.path("data/modelpoints/out.csv");
    const Status moved = move(staged, target);
    EXPECT_TRUE(moved.ok()) << moved.error.toStdString();
    EXPECT_EQ(read(target), "POL_NUMBER,AGE_AT_ENTRY\nP1,40\n");
}

// A file on another file system that is a link or a FIFO, as a staged file may have become after
// it was checked: the copy refuses it, reads nothing through it and never waits on it.
TEST_F(StagedFileAcrossFileSystems, ACopyRefusesALinkOrASpecialFile) {
    const QString secret = staging_->filePath("secret.txt");
    write(secret, "secret");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        QString why;
    };
    const Case cases[] = {
        {"link", [&](const QString& p) { ASSERT_TRUE(QFile::link(secret, p)); },
         "Cannot open %1: " + QString::fromLocal8Bit(std::strerror(ELOOP))},
        {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); },
         "%1 is not a regular file."},
    };
    for (const Case& c : cases) {
        const QString staged = staging_->filePath(QStringLiteral("staged-") + c.name);
        c.make(staged);
        const QString target = project_.path(QStringLiteral("data/modelpoints/%1.csv").arg(c.name));
        EXPECT_EQ(move(staged, target).error, c.why.arg(QDir::toNativeSeparators(staged)))
            << c.name;
        EXPECT_FALSE(QFileInfo::exists(target)) << c.name;
    }
}

// The byte at every offset of the pattern file: a piece lost, repeated or out of order shows.
char patternByte(qint64 offset) {
    return char((offset * 7 + offset / 4093) % 251);
}

QByteArray patternPiece(qint64 offset, qint64 size) {
    QByteArray piece(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        piece[i] = patternByte(offset + i);
    return piece;
}

// A staged file of many pieces copied across file systems arrives whole, and the copy holds a
// piece of it at a time, never the whole file.
TEST_F(StagedFileAcrossFileSystems, ACopyKeepsEveryByteAndHoldsOnlyAPiece) {
    constexpr qint64 kSize = 48 * 1024 * 1024 + 12345;
    constexpr qint64 kWritePiece = 1024 * 1024;
    const QString staged = staging_->filePath("out.csv");
    {
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (qint64 offset = 0; offset < kSize; offset += kWritePiece) {
            const QByteArray piece = patternPiece(offset, std::min(kWritePiece, kSize - offset));
            ASSERT_EQ(file.write(piece), piece.size());
        }
    }
    const QString target = project_.path("data/modelpoints/out.csv");
    if (!resetPeakResidentSize())
        GTEST_SKIP() << "/proc/self/clear_refs cannot reset the peak resident size here";
    const auto start = statusKilobytes("VmRSS");
    const Status moved = move(staged, target);
    const auto peak = statusKilobytes("VmHWM");
    ASSERT_TRUE(moved.ok()) << moved.error.toStdString();
    // A piece of 1 MiB and Qt's buffers of 16 KiB, with 15 MiB for the allocator and the
    // test's own pages: far below the 48 MiB a whole read holds.
    ASSERT_TRUE(start && peak);
    EXPECT_LT(*peak - *start, 16 * 1024) << "kB above the resident size at the start";

    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    ASSERT_EQ(copy.size(), kSize);
    for (qint64 offset = 0; offset < kSize; offset += kWritePiece) {
        ASSERT_EQ(copy.read(kWritePiece),
                  patternPiece(offset, std::min(kWritePiece, kSize - offset)))
            << "at offset " << offset;
    }
}

TEST(StagedFile, OnlyAPlainFileIsTaken) {
    QTemporaryDir dir;
    const QString outside = dir.filePath("secret.txt");
    write(outside, "secret");
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        const char* what; // how the failure names it; null: taken
    };
    const char* notPlain = "left %1 as a link or special file, not a plain file";
    const Case cases[] = {
        {"plain", [](const QString& p) { write(p, "x"); }, nullptr},
        {"link", [&](const QString& p) { ASSERT_TRUE(QFile::link(outside, p)); }, notPlain},
        {"dangling link",
         [&](const QString& p) { ASSERT_TRUE(QFile::link(dir.filePath("none"), p)); }, notPlain},
        {"folder", [](const QString& p) { ASSERT_TRUE(QDir().mkdir(p)); }, notPlain},
        {"fifo", [](const QString& p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p), 0600), 0); },
         notPlain},
        {"nothing", [](const QString&) {}, "left no file %1"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("staged-") + c.name);
        c.make(path);
        const Status checked = checkStagedFile(folderOf(path), QFileInfo(path).fileName());
        const QString expected =
            c.what ? QStringLiteral("The pipeline's process %1; nothing was written.")
                         .arg(QString::fromLatin1(c.what).arg(QDir::toNativeSeparators(path)))
                   : QString();
        EXPECT_EQ(checked.error, expected) << c.name;
    }
    EXPECT_EQ(read(outside), "secret");
}

// A staged model point file that is a link to a file outside the project.
TEST(StagedFile, AStagedLinkIsNeitherMovedNorFollowed) {
    PipelineProject project;
    project.writeStandardPipeline();
    QTemporaryDir outside;
    write(outside.filePath("secret.txt"), "secret");
    const auto before = project.snapshot();
    const FakeRunner runner(
        "mkdir \"$3/output\" && ln -s '" + QFile::encodeName(outside.filePath("secret.txt")) +
        "' \"$3/output/out.csv\"\n" +
        answerCommand(R"({"ok": true, "report": {"outcome": "Wrote 1 model point(s).",
                                                  "output": {"written": true}}})"));
    const auto run = runPipeline(project.root(), "p");
    EXPECT_TRUE(run.error.endsWith("out.csv as a link or special file, not a plain file; "
                                   "nothing was written."))
        << run.error.toStdString();
    EXPECT_EQ(project.snapshot(), before);
    EXPECT_FALSE(QFileInfo(project.path("data/modelpoints/out.csv")).isSymLink());
}

// The answer names another pipeline, source and target: the run's folder and the model point
// file go where the project's own definitions say, and nothing lands outside it.
TEST(StagedFile, StagedFilesGoWhereTheDefinitionsSayWhateverTheAnswerClaims) {
    PipelineProject project;
    project.writeStandardPipeline();
    QTemporaryDir outside;
    const QByteArray target = QFile::encodeName(outside.filePath("out.csv"));
    const FakeRunner runner(
        "mkdir \"$3/output\" && printf 'POL_NUMBER\\nP1\\n' > \"$3/output/out.csv\"\n" +
        answerCommand(R"({"ok": true, "target": ")" + target +
                      R"(", "pipeline": "../../escaped",
                       "report": {"pipeline": "../../escaped", "outcome": "Wrote 1 model point(s).",
                                  "source": {"name": "../elsewhere"},
                                  "output": {"written": true, "path": ")" +
                      target + R"("}}})"));
    const auto run = runPipeline(project.root(), "p");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    EXPECT_EQ(run->pipeline, "p");
    EXPECT_EQ(run->sourceName, "src");
    EXPECT_EQ(run->outputPath, "data/modelpoints/out.csv");
    EXPECT_TRUE(run->runFolder.startsWith(project.path("results/pipelines/p_")))
        << run->runFolder.toStdString();
    EXPECT_EQ(read(project.path("data/modelpoints/out.csv")), "POL_NUMBER\nP1\n");
    EXPECT_EQ(run->outputSha256, bytesSha256("POL_NUMBER\nP1\n")) << "the file put in place";
    EXPECT_FALSE(QFileInfo::exists(outside.filePath("out.csv")));
    EXPECT_EQ(
        QDir(project.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        (QStringList{"data", "kivo.project.json", "results"}));
}

// What another account may do to the files of a run that has answered, just before they are
// moved: swap the model point file's folder, or the staged output folder, for a link to a
// folder outside the project, remove the staged output, or change the staged file. The run refuses, naming what it met,
// and writes nothing outside the project.
TEST(StagedFile, AFolderSwappedForALinkOrAChangedFileBeforeTheMoveIsRefused) {
    const QByteArray staged = "mkdir output && printf 'POL_NUMBER\\nP1\\n' > output/out.csv\n";
    const QByteArray written = R"({"ok": true, "report": {"outcome": "Wrote 1 model point(s).",
                                    "output": {"written": true%1}}})";
    struct Case {
        const char* name;
        QByteArray commands; // %1: the outside folder
        QByteArray sha256;   // the answer's
        QString error;       // %1: the project root
    };
    const Case cases[] = {
        {"model point folder", "mkdir -p \"$1/data\" && ln -s '%1' \"$1/data/modelpoints\"", "",
         "%1/data/modelpoints is a link; pipeline runs write only into the project's own "
         "folders."},
        {"staged output folder", "mv output output-moved && ln -s '%1' output", "",
         "The pipeline's process left %1/results/pipelines/.staging/*/output as a link or special "
         "file, not a folder; nothing was written."},
        {"staged output folder gone", "rm -r output", "",
         "The pipeline's process left no file %1/results/pipelines/.staging/*/output/out.csv; "
         "nothing was written."},
        {"changed file", "true", "0000000000000000000000000000000000000000000000000000000000000000",
         "The pipeline's process left %1/results/pipelines/.staging/*/output/out.csv changed "
         "after it was written; nothing was written."},
    };
    for (const Case& c : cases) {
        PipelineProject project;
        project.writeStandardPipeline();
        QTemporaryDir outside;
        write(outside.filePath("out.csv"), "keep");
        const QByteArray sha = c.sha256.isEmpty() ? "" : R"(, "sha256": ")" + c.sha256 + "\"";
        const FakeRunner runner(
            staged + answerCommand(QByteArray(written).replace("%1", sha)) + "\n" +
            QByteArray(c.commands).replace("%1", QFile::encodeName(outside.path())));
        const auto run = runPipeline(project.root(), "p");
        const QRegularExpression expected(
            QRegularExpression::wildcardToRegularExpression(c.error.arg(project.root())));
        EXPECT_TRUE(expected.match(run.error).hasMatch())
            << c.name << ": " << run.error.toStdString();
        EXPECT_EQ(read(outside.filePath("out.csv")), "keep") << c.name;
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1)
            << c.name;
    }
}

} // namespace
