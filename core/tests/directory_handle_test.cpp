// A folder worked in through its descriptor: links are never followed, a folder moved or
// swapped for a link keeps receiving what is meant for it, and a failed copy never passes for
// a whole one.
#include "core/directory_handle.h"

#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kivo;
using kivo::io::DirectoryHandle;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

DirectoryHandle opened(const QString& path) {
    auto handle = DirectoryHandle::open(path);
    EXPECT_TRUE(handle.ok()) << handle.error.toStdString();
    return handle ? std::move(*handle) : DirectoryHandle();
}

// Every file below `folder` with its bytes, and every folder and link by name.
QStringList listing(const QString& folder) {
    QStringList names;
    const QDir dir(folder);
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (info.isSymLink())
            names.append(info.fileName() + " -> link");
        else if (info.isDir())
            for (const QString& inner : listing(info.filePath()))
                names.append(info.fileName() + "/" + inner);
        else
            names.append(info.fileName() + ": " + QString::fromUtf8(contentOf(info.filePath())));
    }
    names.sort();
    return names;
}

TEST(DirectoryHandle, EntriesAreTakenForWhatTheyAreNeverForWhatALinkLeadsTo) {
    QTemporaryDir dir;
    writeRaw(dir.filePath("file"), "x");
    ASSERT_TRUE(QDir().mkdir(dir.filePath("folder")));
    ASSERT_TRUE(QFile::link(dir.filePath("folder"), dir.filePath("link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    const DirectoryHandle handle = opened(dir.path());
    EXPECT_EQ(handle.entry("file"), DirectoryHandle::Entry::PlainFile);
    EXPECT_EQ(handle.entry("folder"), DirectoryHandle::Entry::Folder);
    EXPECT_EQ(handle.entry("link"), DirectoryHandle::Entry::Link);
    EXPECT_EQ(handle.entry("fifo"), DirectoryHandle::Entry::Other);
    EXPECT_EQ(handle.entry("none"), DirectoryHandle::Entry::Missing);

    EXPECT_TRUE(handle.openFolder("folder").ok());
    EXPECT_EQ(handle.openFolder("link").error,
              "Cannot open " + dir.filePath("link") + ": " + errorText(ENOTDIR));
    EXPECT_EQ(handle.makeFolder("folder").error,
              "Cannot create " + dir.filePath("folder") + ": " + errorText(EEXIST));
    EXPECT_EQ(handle.makeFolder("link").error,
              "Cannot create " + dir.filePath("link") + ": " + errorText(EEXIST));
}

// A FIFO, a device and a link to either: refused at once, never waited on or read.
TEST(DirectoryHandle, OnlyAPlainFileIsReadAndNothingWaits) {
    QTemporaryDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("zero")));
    writeRaw(dir.filePath("plain"), "bytes");
    const DirectoryHandle handle = opened(dir.path());
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(handle.readFile("fifo", 100).error, dir.filePath("fifo") + " is not a regular file.");
    EXPECT_EQ(handle.readFile("zero", 100).error,
              "Cannot open " + dir.filePath("zero") + ": " + errorText(ELOOP));
    EXPECT_EQ(handle.readFile("plain", 100).value, QByteArray("bytes"));
    EXPECT_LT(timer.elapsed(), 20000);
}

// A folder moved away and a link to another folder put in its place: what is written through
// the handle lands in the folder it opened, and the link's target stays as it was.
TEST(DirectoryHandle, AFolderSwappedForALinkKeepsReceivingWhatIsMeantForIt) {
    QTemporaryDir project;
    QTemporaryDir outside;
    writeRaw(outside.filePath("victim.txt"), "keep");
    ASSERT_TRUE(QDir().mkdir(project.filePath("run")));
    const DirectoryHandle root = opened(project.path());
    const auto run = root.openFolder("run");
    ASSERT_TRUE(run.ok()) << run.error.toStdString();
    ASSERT_TRUE(QDir().rename(project.filePath("run"), project.filePath("moved")));
    ASSERT_TRUE(QFile::link(outside.path(), project.filePath("run")));

    EXPECT_TRUE(run->writeFile("victim.txt", "staged").ok());
    const auto output = run->makeFolder("output");
    ASSERT_TRUE(output.ok()) << output.error.toStdString();
    EXPECT_TRUE(output->writeFile("out.csv", "a\n").ok());
    EXPECT_FALSE(root.holds("run", run->descriptor()));
    EXPECT_TRUE(root.holds("moved", run->descriptor()));

    EXPECT_EQ(listing(outside.path()), QStringList{"victim.txt: keep"});
    EXPECT_EQ(listing(project.filePath("moved")),
              (QStringList{"output/out.csv: a\n", "victim.txt: staged"}));
    EXPECT_TRUE(run->clear().ok());
    EXPECT_TRUE(listing(project.filePath("moved")).isEmpty());
    EXPECT_EQ(listing(outside.path()), QStringList{"victim.txt: keep"});
}

// Links anywhere in a folder go as links: what they lead to is never entered or removed.
TEST(DirectoryHandle, ClearingAFolderRemovesItsLinksButNothingTheyLeadTo) {
    QTemporaryDir project;
    QTemporaryDir outside;
    writeRaw(outside.filePath("inner/file.txt"), "outside");
    writeRaw(project.filePath("a/b/file.txt"), "inside");
    ASSERT_TRUE(QFile::link(outside.path(), project.filePath("a/folder-link")));
    ASSERT_TRUE(QFile::link(outside.filePath("inner/file.txt"), project.filePath("file-link")));
    ASSERT_TRUE(QFile::link(outside.path(), project.filePath("top-link")));
    const QStringList outsideBefore = listing(outside.path());

    EXPECT_TRUE(opened(project.path()).clear().ok());
    EXPECT_TRUE(listing(project.path()).isEmpty());
    EXPECT_EQ(listing(outside.path()), outsideBefore);
}

// A write or a copy in place of a link replaces the link; the file it led to is untouched.
TEST(DirectoryHandle, AWriteReplacesALinkInsteadOfFollowingIt) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    writeRaw(outside.filePath("target.txt"), "outside");
    ASSERT_TRUE(QFile::link(outside.filePath("target.txt"), dir.filePath("written")));
    ASSERT_TRUE(QFile::link(outside.filePath("target.txt"), dir.filePath("copied")));
    writeRaw(dir.filePath("source"), "copy me");
    const DirectoryHandle handle = opened(dir.path());

    EXPECT_TRUE(handle.writeFile("written", "new").ok());
    const auto source = handle.openPlainFile("source");
    ASSERT_TRUE(source.ok()) << source.error.toStdString();
    EXPECT_TRUE(handle.copyFile(*source, "source", "copied").ok());
    ::close(*source);

    EXPECT_EQ(contentOf(outside.filePath("target.txt")), "outside");
    EXPECT_EQ(handle.entry("written"), DirectoryHandle::Entry::PlainFile);
    EXPECT_EQ(contentOf(dir.filePath("written")), "new");
    EXPECT_EQ(contentOf(dir.filePath("copied")), "copy me");
    EXPECT_EQ(listing(dir.path()).size(), 3) << "no temporary file is left";
}

// A read that fails part way (here a folder, whose reads fail with EISDIR) is no end of file:
// the copy fails, names the source, and the file it was to replace stays as it was.
TEST(DirectoryHandle, ACopyWhoseReadFailsIsAFailureNotAShortFile) {
    QTemporaryDir dir;
    writeRaw(dir.filePath("target.csv"), "old");
    const DirectoryHandle handle = opened(dir.path());
    const int unreadable = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY);
    ASSERT_GE(unreadable, 0);
    const Status copied = handle.copyFile(unreadable, "staged.csv", "target.csv");
    ::close(unreadable);
    EXPECT_EQ(copied.error, "Cannot read staged.csv: " + errorText(EISDIR));
    EXPECT_EQ(listing(dir.path()), QStringList{"target.csv: old"});
}

} // namespace
