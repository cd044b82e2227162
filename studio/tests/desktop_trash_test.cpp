/*
 * Moves real files and folders through platform::moveToTrash and looks at what arrives in the
 * freedesktop.org trash layout, with the item under "files" and a record of its origin under
 * "info". The fixture redirects the data folder by environment variable before each test and
 * restores it afterwards, while the items to be trashed come from a second temporary folder.
 */
#include "studio/desktop_trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// The trash lives in a temporary XDG_DATA_HOME for the test, never in the user's home.
class DesktopTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
    }
    void TearDown() override {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing, so both states are restored as they were.
        if (previous_.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", previous_);
    }

    // Creates missing parent folders, so "plans/deeper/a.md" needs no preparation, and returns the
    // full path to pass to moveToTrash.
    QString write(const QString& relative) {
        const QString path = place_.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("content");
        return path;
    }

    // The names come sorted, which lets tests compare whole lists; a folder that does not exist
    // gives an empty list.
    QStringList trashed(const QString& folder) const {
        return QDir(data_.filePath("Trash/" + folder))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    QByteArray info(const QString& name) const {
        QFile file(data_.filePath("Trash/info/" + name + ".trashinfo"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir data_;
    QTemporaryDir place_;
    QByteArray previous_;
};

TEST_F(DesktopTrashTest, FilesAndFoldersGoToTheHomeTrashWithTheirRecord) {
    EXPECT_EQ(platform::homeTrashFolder(), data_.filePath("Trash"));
    const QString file = write("my notes.md");
    write("plans/deeper/a.md");
    EXPECT_TRUE(platform::moveToTrash(file));
    EXPECT_TRUE(platform::moveToTrash(place_.filePath("plans")));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(place_.filePath("plans")));
    EXPECT_EQ(trashed("files"), (QStringList{"my notes.md", "plans"}));
    EXPECT_TRUE(QFileInfo::exists(data_.filePath("Trash/files/plans/deeper/a.md")));
    const QByteArray record = info("my notes.md");
    // The path is percent-encoded with its slashes kept, so "my notes.md" appears as
    // "my%20notes.md". Only the start is compared, because the deletion date changes from run to
    // run.
    EXPECT_TRUE(record.startsWith(
        "[Trash Info]\nPath=" + QUrl::toPercentEncoding(place_.filePath("my notes.md"), "/") +
        "\nDeletionDate="))
        << record.toStdString();
}

TEST_F(DesktopTrashTest, NamesAlreadyInTheTrashGetANumber) {
    // Each move frees the name, so write() can create the same file again and only the trash sees
    // a clash.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(platform::moveToTrash(write("a.csv")));
    // A space sorts before a dot, which puts the first, unnumbered file last.
    EXPECT_EQ(trashed("files"), (QStringList{"a 2.csv", "a 3.csv", "a.csv"}));
    EXPECT_EQ(trashed("info"),
              (QStringList{"a 2.csv.trashinfo", "a 3.csv.trashinfo", "a.csv.trashinfo"}));
}

TEST_F(DesktopTrashTest, FailuresLeaveTheItemWhereItWas) {
    EXPECT_FALSE(platform::moveToTrash(place_.filePath("missing.md")));
    // A file where the trash folder belongs: nothing can be moved there.
    QFile blocker(data_.filePath("Trash"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString file = write("kept.md");
    EXPECT_FALSE(platform::moveToTrash(file));
    EXPECT_TRUE(QFileInfo::exists(file));
    // The folder holds the file under its own name and nothing else, so the failed move left no
    // renamed or partial copy.
    EXPECT_EQ(QDir(place_.path()).entryList(QDir::Files), QStringList{"kept.md"});
    // This path is relative to the working directory: the file must not have landed in a "files"
    // folder there either.
    EXPECT_FALSE(QFileInfo::exists("files/kept.md"));
}

} // namespace
} // namespace kivo::studio
