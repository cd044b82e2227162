/*
 * Tests renaming, duplicating and suggesting copy names for project items, using real files in a
 * temporary project that SetUp builds afresh for each test. Most tests start from the mortality
 * tables there, each a JSON definition whose "payload" key names a CSV file. An operation returns
 * either the new path or an error message, and the tests then read the disk to see which files
 * moved, stayed or were left alone. The central question is when a payload follows its table: it
 * does if it is named after the table, lies in the same folder and is named by no other table.
 * Plain files and folders go through the same functions but follow looser naming rules.
 */
#include "core/object_operations.h"

#include "core/json_file.h"
#include "core/object_templates.h"
#include "core/tests/support/test_files.h"
#include "core/tests/support/text_printers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kivo;
using kivo::test::contentOf;
using kivo::test::writeRaw;

namespace {

// Uses a non-fatal check because ASSERT macros cannot be used in a function that returns a value.
// After a failed read the caller gets an empty object, whose lookups give empty strings, so later
// comparisons fail without a crash.
QJsonObject objectAt(const QString& path) {
    auto read = io::readJsonObject(path);
    EXPECT_TRUE(read.ok()) << read.error.toStdString();
    return read.value.value_or(QJsonObject());
}

// A project with a mortality table Basic and its own payload, two tables sharing one payload,
// and tables whose payload lies outside their folder.
class ObjectOperationsTest : public ::testing::Test {
protected:
    // Basic comes from the template, so its payload is Basic.csv, the one name here that follows
    // its table. The template's header-only payload is then replaced by one with a data row, which
    // lets tests recognise the content after a move or copy.
    void SetUp() override {
        writeRaw(path("kivo.project.json"), "{}\n");
        auto basic = ObjectTemplates::create(root.path(), ObjectKind::MortalityTable, "Basic", {});
        ASSERT_TRUE(basic.ok()) << basic.error.toStdString();
        writeRaw(mortality("Basic.csv"), "issueAge,duration,q\n30,1,0.5\n");
        writeTable("SharedA", "common.csv");
        writeTable("SharedB", "common.csv");
        writeRaw(mortality("common.csv"), "issueAge,duration,q\n");
        writeRaw(path("elsewhere/Outside.csv"), "outside\n");
        // The path climbs from assumptions/mortality to the project root. The file has the same
        // base name as its table, so what sets it apart from Basic.csv is its folder, not its
        // name.
        writeTable("Outside", "../../elsewhere/Outside.csv");
        writeTable("Absolute", path("elsewhere/Absolute.csv"));
        writeRaw(path("elsewhere/Absolute.csv"), "absolute\n");
    }

    QString path(const QString& relative) const { return root.filePath(relative); }
    QString mortality(const QString& file) const {
        return path(QStringLiteral("assumptions/mortality/") + file);
    }
    // Writes a definition whose payload need not exist yet. A fatal failure returns from this
    // helper only, but when it happens during SetUp GoogleTest still skips the test body.
    void writeTable(const QString& name, const QString& payload) {
        QJsonObject object = ObjectTemplates::skeleton(ObjectKind::MortalityTable, name);
        object.insert("payload", payload);
        ASSERT_EQ(io::writeJsonObject(mortality(name + ".table.json"), object), "");
    }
    // Takes a path relative to the project root. Tests that need an absolute path call
    // ObjectOperations directly, because QTemporaryDir::filePath rejects absolute paths and
    // returns an empty string.
    Outcome<QString> rename(const QString& relative, const QString& newName) {
        return ObjectOperations::rename(root.path(), path(relative), newName);
    }
    Outcome<QString> duplicate(const QString& relative, const QString& newName) {
        return ObjectOperations::duplicate(root.path(), path(relative), newName);
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(ObjectOperationsTest, RenamingATableMovesThePayloadNamedAfterIt) {
    auto renamed = rename("assumptions/mortality/Basic.table.json", "Select2017");
    ASSERT_TRUE(renamed.ok()) << renamed.error.toStdString();
    EXPECT_EQ(*renamed.value, mortality("Select2017.table.json"));

    const QJsonObject object = objectAt(*renamed.value);
    EXPECT_EQ(object["name"].toString(), "Select2017");
    EXPECT_EQ(object["payload"].toString(), "Select2017.csv");
    // This value comes from the template and has nothing to do with the name, so it shows that the
    // rename edits the existing object and does not build a new one.
    EXPECT_EQ(object["rateUnit"].toString(), "perThousand") << "other keys stay as read";
    EXPECT_EQ(contentOf(mortality("Select2017.csv")), "issueAge,duration,q\n30,1,0.5\n");
    EXPECT_FALSE(QFile::exists(mortality("Basic.table.json")));
    EXPECT_FALSE(QFile::exists(mortality("Basic.csv")));
}

TEST_F(ObjectOperationsTest, DuplicatingATableKeepsBothPairs) {
    auto copied = duplicate("assumptions/mortality/Basic.table.json", "Basic_copy");
    ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
    EXPECT_EQ(objectAt(*copied.value)["payload"].toString(), "Basic_copy.csv");
    EXPECT_EQ(contentOf(mortality("Basic_copy.csv")), contentOf(mortality("Basic.csv")));
    // The source definition must still name its own file; after a duplicate the two tables no
    // longer share data.
    EXPECT_EQ(objectAt(mortality("Basic.table.json"))["payload"].toString(), "Basic.csv");
}

TEST_F(ObjectOperationsTest, ASharedPayloadStaysWhereItIs) {
    // The payload common.csv is named after neither table. Renaming SharedA changes only the
    // definition, since moving the file would leave SharedB pointing at nothing.
    auto renamed = rename("assumptions/mortality/SharedA.table.json", "SharedC");
    ASSERT_TRUE(renamed.ok()) << renamed.error.toStdString();
    EXPECT_EQ(objectAt(*renamed.value)["payload"].toString(), "common.csv");

    auto copied = duplicate("assumptions/mortality/SharedB.table.json", "SharedD");
    ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
    EXPECT_EQ(objectAt(*copied.value)["payload"].toString(), "common.csv");

    EXPECT_EQ(contentOf(mortality("common.csv")), "issueAge,duration,q\n");
    // Listing all CSV files shows that no SharedC.csv or SharedD.csv was made on the side.
    EXPECT_EQ(QDir(mortality("")).entryList({"*.csv"}, QDir::Files),
              (QStringList{"Basic.csv", "common.csv"}));
}

// A payload named after its table but named by another table too stays where the other one
// finds it, wherever that other definition lies; a copy still takes its own.
TEST_F(ObjectOperationsTest, APayloadAnotherTableNamesStaysOnRename) {
    // The second table lies once in the same folder and once in assumptions/lapse, where it
    // reaches the file as ../mortality/Basic.csv. Both must count as users of Basic.csv, so
    // payload paths have to be resolved from the folder of the definition that holds them, not
    // compared as text.
    for (const QString& other :
         {mortality("Other.table.json"), path("assumptions/lapse/Other.table.json")}) {
        SCOPED_TRACE(other.toStdString());
        QJsonObject object = ObjectTemplates::skeleton(ObjectKind::Table, "Other");
        object.insert("payload", other.contains("lapse") ? "../mortality/Basic.csv" : "Basic.csv");
        ASSERT_EQ(io::writeJsonObject(other, object), "");

        auto renamed = rename("assumptions/mortality/Basic.table.json", "Renamed");
        ASSERT_TRUE(renamed.ok()) << renamed.error.toStdString();
        EXPECT_EQ(objectAt(*renamed.value)["payload"].toString(), "Basic.csv");
        EXPECT_EQ(contentOf(mortality("Basic.csv")), "issueAge,duration,q\n30,1,0.5\n");
        EXPECT_FALSE(QFile::exists(mortality("Renamed.csv")));

        // Basic.csv is not named after the table Renamed, so the copy goes on naming the same file
        // and no Copy.csv is expected.
        auto copied = duplicate("assumptions/mortality/Renamed.table.json", "Copy");
        ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
        EXPECT_EQ(objectAt(*copied.value)["payload"].toString(), "Basic.csv");

        // Back to the start for the next case.
        ASSERT_TRUE(QFile::remove(*copied.value));
        // Renaming back restores the starting pair without touching the data, because Basic.csv
        // stayed in place throughout.
        ASSERT_TRUE(rename("assumptions/mortality/Renamed.table.json", "Basic").ok());
        ASSERT_TRUE(QFile::remove(other));
    }
    // With the second table gone, Basic.csv has one user again and the same kind of rename moves
    // it to Alone.csv. This shows that the other table was what held it back.
    auto alone = rename("assumptions/mortality/Basic.table.json", "Alone");
    ASSERT_TRUE(alone.ok()) << alone.error.toStdString();
    EXPECT_EQ(objectAt(*alone.value)["payload"].toString(), "Alone.csv");
    EXPECT_FALSE(QFile::exists(mortality("Basic.csv")));
}

TEST_F(ObjectOperationsTest, APayloadOutsideTheFolderIsNeitherCopiedInNorRemoved) {
    auto renamed = rename("assumptions/mortality/Outside.table.json", "Inside");
    ASSERT_TRUE(renamed.ok()) << renamed.error.toStdString();
    // The relative path stays valid unchanged because the renamed definition remains in the same
    // folder.
    EXPECT_EQ(objectAt(*renamed.value)["payload"].toString(), "../../elsewhere/Outside.csv");
    EXPECT_EQ(contentOf(path("elsewhere/Outside.csv")), "outside\n");
    EXPECT_FALSE(QFile::exists(mortality("Inside.csv")));

    // The same rule for a payload given as an absolute path, which must be kept as written and not
    // turned into a relative one.
    auto absolute = rename("assumptions/mortality/Absolute.table.json", "Moved");
    ASSERT_TRUE(absolute.ok()) << absolute.error.toStdString();
    EXPECT_EQ(objectAt(*absolute.value)["payload"].toString(), path("elsewhere/Absolute.csv"));
    EXPECT_EQ(contentOf(path("elsewhere/Absolute.csv")), "absolute\n");
    EXPECT_FALSE(QFile::exists(mortality("Moved.csv")));
}

TEST_F(ObjectOperationsTest, RenamingToTheSameNameTouchesNothingButDuplicatingToItIsRefused) {
    // Compact JSON without a final newline differs from the indented form in which definitions are
    // written, so even a rewrite with equal content would show up in the byte comparison below.
    writeRaw(mortality("Basic.table.json"), "{\"kind\":\"mortalityTable\",\"name\":\"Basic\"}");
    auto same = rename("assumptions/mortality/Basic.table.json", "Basic");
    ASSERT_TRUE(same.ok()) << same.error.toStdString();
    EXPECT_EQ(*same.value, mortality("Basic.table.json"));
    EXPECT_EQ(contentOf(mortality("Basic.table.json")),
              "{\"kind\":\"mortalityTable\",\"name\":\"Basic\"}");

    // For a duplicate the source itself occupies the target name, so the request that is harmless
    // as a rename becomes a collision.
    EXPECT_EQ(duplicate("assumptions/mortality/Basic.table.json", "Basic").error,
              "Basic.table.json already exists.");
    writeRaw(path("data/raw/claims.csv"), "id\n");
    EXPECT_EQ(duplicate("data/raw/claims.csv", "claims.csv").error, "claims.csv already exists.");
}

TEST_F(ObjectOperationsTest, RefusalsLeaveTheProjectUnchanged) {
    // Taken.csv has no definition beside it. Renaming Basic to Taken finds the definition's name
    // free but the payload's name in use, and must refuse before writing either file.
    writeRaw(mortality("Taken.csv"), "someone else's data\n");
    writeRaw(path("scenarios/Broken.scenario.json"), "{\n  \"kind\": \"scenario\",\n  oops\n}\n");
    struct Case {
        QString relative;
        QString newName;
        QString message;
    };
    const QString brokenPath = QDir::toNativeSeparators(path("scenarios/Broken.scenario.json"));
    const Case cases[] = {
        {"assumptions/mortality/Basic.table.json", "Taken", "Taken.csv already exists."},
        {"assumptions/mortality/Basic.table.json", "SharedA", "SharedA.table.json already exists."},
        {"assumptions/mortality/Basic.table.json", "2017",
         "Name must start with a letter (A\u2013Z)."},
        {"scenarios/Broken.scenario.json", "Fixed",
         "Cannot update Broken.scenario.json: " + brokenPath +
             ": JSON syntax error at line 3, column 4: unterminated object Fix the JSON first."},
        {"kivo.project.json", "other", "The project manifest cannot be renamed or duplicated."},
    };
    // The list of names is compared after all the refusals, so a file left behind or lost by any
    // of them is noticed.
    const auto before = QDir(mortality("")).entryList(QDir::Files);
    for (const Case& c : cases)
        EXPECT_EQ(rename(c.relative, c.newName).error.toStdString(), c.message.toStdString());
    EXPECT_EQ(QDir(mortality("")).entryList(QDir::Files), before);
    EXPECT_FALSE(QFile::exists(path("scenarios/Fixed.scenario.json")));
    EXPECT_EQ(contentOf(mortality("Taken.csv")), "someone else's data\n");
}

TEST_F(ObjectOperationsTest, AFailedPayloadCopyTakesTheNewDefinitionBack) {
    // A folder where the payload file should be cannot be copied.
    ASSERT_TRUE(QFile::remove(mortality("Basic.csv")));
    ASSERT_TRUE(QDir().mkpath(mortality("Basic.csv")));
    // Kept byte for byte, since a rename that fails late must not have altered the old definition.
    const QByteArray definition = contentOf(mortality("Basic.table.json"));

    // Both operations run on the same setup. That works because a failure has to leave the project
    // as it was, so the duplicate starts from the state the rename found.
    for (const bool copy : {false, true}) {
        auto failed = copy ? duplicate("assumptions/mortality/Basic.table.json", "Other")
                           : rename("assumptions/mortality/Basic.table.json", "Other");
        EXPECT_EQ(failed.error, "Could not copy table payload Basic.csv.");
        EXPECT_FALSE(QFile::exists(mortality("Other.table.json")));
        EXPECT_FALSE(QFile::exists(mortality("Other.csv")));
        EXPECT_EQ(contentOf(mortality("Basic.table.json")), definition);
    }
}

TEST_F(ObjectOperationsTest, AnOldDefinitionThatCannotBeRemovedIsReportedByName) {
    const QString old = mortality("Basic.table.json");
    // The immutable flag makes the removal fail while reading still works. A non-zero result also
    // covers systems without chattr and users without the right to set the flag, and the test is
    // then skipped.
    if (QProcess::execute("chattr", {"+i", old}) != 0)
        GTEST_SKIP() << "Needs chattr +i (root on Linux) to make a file impossible to remove";

    auto renamed = rename("assumptions/mortality/Basic.table.json", "Select2017");
    // Cleared before any check, because the temporary folder cannot be deleted while the flag is
    // set.
    QProcess::execute("chattr", {"-i", old});
    EXPECT_EQ(renamed.error, "Select2017.table.json was written, but " +
                                 QDir::toNativeSeparators(old) +
                                 " could not be removed and is still there.");
    // The new definition is kept although the rename reports an error, unlike after a failed
    // payload copy, where it is taken back.
    EXPECT_TRUE(QFile::exists(mortality("Select2017.table.json")));
    // The old definition still names its payload, so the payload stays as well.
    EXPECT_TRUE(QFile::exists(mortality("Basic.csv")));
    EXPECT_EQ(objectAt(old)["payload"].toString(), "Basic.csv");
}

TEST_F(ObjectOperationsTest, PlainItemsAreRenamedAndCopiedAsFiles) {
    writeRaw(path("data/raw/claims.csv"), "id\n1\n");
    ASSERT_TRUE(QDir().mkpath(path("data/raw/archive")));
    struct Case {
        QString newName;
        QString message;
    };
    // A name of blanks counts as empty, and ".." is refused along with names that hold a slash or
    // backslash. For "what?<.csv" the message names '<' although '?' comes first, so the reported
    // character is not simply the first one in the name. An existing folder blocks a file name
    // just as a file would.
    const Case refused[] = {
        {"   ", "Name is required."},
        {"a/b.csv", "Name cannot contain path separators."},
        {"a\\b.csv", "Name cannot contain path separators."},
        {"..", "Name cannot contain path separators."},
        {"claims:2024.csv", "Name cannot contain ':'."},
        {"what?<.csv", "Name cannot contain '<'."},
        {"archive", "archive already exists."},
    };
    for (const Case& c : refused)
        EXPECT_EQ(rename("data/raw/claims.csv", c.newName).error, c.message)
            << c.newName.toStdString();

    auto copied = duplicate("data/raw/claims.csv", "claims 2.csv");
    ASSERT_TRUE(copied.ok()) << copied.error.toStdString();
    EXPECT_EQ(contentOf(*copied.value), "id\n1\n");

    // The object-name rules do not apply: blanks and points stay, leading and trailing too.
    auto renamed = rename("data/raw/claims.csv", " claims.v2 .csv ");
    ASSERT_TRUE(renamed.ok()) << renamed.error.toStdString();
    EXPECT_EQ(*renamed.value, path("data/raw/ claims.v2 .csv "));
    EXPECT_FALSE(QFile::exists(path("data/raw/claims.csv")));

    // Folders may be renamed but not duplicated, so the refusal must come before anything called
    // archive2 is made.
    EXPECT_EQ(duplicate("data/raw/archive", "archive2").error, "Folders cannot be duplicated.");
    auto folder = rename("data/raw/archive", "old");
    ASSERT_TRUE(folder.ok()) << folder.error.toStdString();
    EXPECT_TRUE(QFileInfo(path("data/raw/old")).isDir());
}

TEST_F(ObjectOperationsTest, RefusesItemsThatAreGoneOrOutsideTheProject) {
    const QString gone = path("scenarios/Gone.scenario.json");
    EXPECT_EQ(ObjectOperations::rename(root.path(), gone, "X").error,
              QDir::toNativeSeparators(gone) + " no longer exists.");
    const QString parent = QFileInfo(root.path()).absolutePath();
    EXPECT_EQ(ObjectOperations::rename(root.path(), parent, "X").error,
              QDir::toNativeSeparators(parent) + " is outside the project.");
    // Three spellings of the project folder: plain, with a trailing slash, and through a subfolder
    // and back. The last two differ from the root as text, so paths must be normalised before they
    // are compared.
    for (const QString& itself : {root.path(), root.path() + "/", root.filePath("assumptions/..")}) {
        EXPECT_EQ(ObjectOperations::rename(root.path(), itself, "X").error,
                  "The project folder cannot be renamed or duplicated.");
        EXPECT_EQ(ObjectOperations::duplicate(root.path(), itself, "X").error,
                  "The project folder cannot be renamed or duplicated.");
    }
    EXPECT_TRUE(QFile::exists(path("kivo.project.json")));
    QTemporaryDir other;
    writeRaw(other.filePath("x.csv"), "x\n");
    // The file exists, so the refusal rests on its location and not on a missing item.
    EXPECT_EQ(ObjectOperations::duplicate(root.path(), other.filePath("x.csv"), "y.csv").error,
              QDir::toNativeSeparators(other.filePath("x.csv")) + " is outside the project.");
}

TEST_F(ObjectOperationsTest, SuggestsTheFirstFreeCopyName) {
    auto scenario = ObjectTemplates::create(root.path(), ObjectKind::Scenario, "Base", {});
    ASSERT_TRUE(scenario.ok()) << scenario.error.toStdString();
    writeRaw(path("data/raw/policies.csv"), "id\n");
    writeRaw(path("data/raw/LICENSE"), "text\n");

    // Returns a name in the form the user would type: an object's name without its suffix, a plain
    // file's name with its extension.
    const auto suggest = [this](const char* relative) {
        return ObjectOperations::suggestDuplicateName(root.path(), path(QLatin1String(relative)));
    };
    EXPECT_EQ(suggest("scenarios/Base.scenario.json"), "Base_copy");
    EXPECT_EQ(suggest("data/raw/policies.csv"), "policies_copy.csv");
    EXPECT_EQ(suggest("data/raw/LICENSE"), "LICENSE_copy");

    // An empty object is enough here, since a candidate is ruled out by the file's existence. With
    // Base_copy taken the next try is Base_copy2; there is no Base_copy1.
    writeRaw(path("scenarios/Base_copy.scenario.json"), "{}\n");
    writeRaw(path("data/raw/policies_copy.csv"), "id\n");
    EXPECT_EQ(suggest("scenarios/Base.scenario.json"), "Base_copy2");
    EXPECT_EQ(suggest("data/raw/policies.csv"), "policies_copy2.csv");
}
