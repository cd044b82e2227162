/*
 * Opens object forms on the fixture project and checks what they show and what they leave on disk.
 * SetUp() comes first, since each form from openForm() is given the session that it opens and
 * scans. The table and combo box helpers work on a form's widgets, while fileText() and jsonText()
 * give both sides of a comparison with the written file.
 */
#include "studio/panels/tests/support/form_fixture.h"

#include "core/object_type_registry.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QTableWidget>
#include <QToolButton>

namespace kivo::studio::test {

void FormFixture::SetUp() {
    QSignalSpy scanned(&session_, &ProjectSession::scanFinished);
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs on a session
    // that did not open or scan.
    ASSERT_TRUE(session_.open(project_.root()).isEmpty());
    ASSERT_TRUE(scanned.wait(30000));
}

std::unique_ptr<ObjectFormDialog> FormFixture::openForm(const QString& relativePath) {
    QString error;
    // The kind comes from the path alone; the file's contents are not read for it.
    const ObjectKind kind = ObjectTypeRegistry::classify(relativePath, false).kind;
    // The form gets no parent, so the returned pointer is its only owner. A failed create() gives
    // a null pointer and a non-fatal failure, so callers check before they use it.
    std::unique_ptr<ObjectFormDialog> dialog(
        ObjectFormDialog::create(project_.path(relativePath), kind, &session_, nullptr, &error));
    EXPECT_NE(dialog, nullptr) << error.toStdString();
    return dialog;
}

QString FormFixture::shownError(const QWidget& dialog) {
    const auto* label = dialog.findChild<QLabel*>(QStringLiteral("formError"));
    // isHidden() tells whether the label itself was hidden. isVisible() would be false for every
    // label of a dialog that is not on screen.
    return label && !label->isHidden() ? label->text() : QString();
}

void FormFixture::expectRefusals(const QString& relativePath, const QList<Refusal>& cases) {
    // Read once before the loop, so that each case is compared with the original file and not with
    // what an earlier case may have left.
    const std::string before = fileText(relativePath);
    for (const Refusal& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const auto dialog = openForm(relativePath);
        ASSERT_NE(dialog, nullptr);
        refusal.input(*dialog);
        EXPECT_FALSE(dialog->applyChanges());
        EXPECT_EQ(shownError(*dialog), refusal.message);
        EXPECT_EQ(fileText(relativePath), before);
    }
}

void FormFixture::writeDefinition(const QString& relativePath, const char* kindId,
                                  const QString& name, QJsonObject keys) const {
    // insert() replaces a key that is already there, so the arguments win over a "kind" or "name"
    // in `keys`.
    keys.insert(QStringLiteral("kind"), QLatin1String(kindId));
    keys.insert(QStringLiteral("schemaVersion"), 1);
    keys.insert(QStringLiteral("name"), name);
    project_.writeJson(relativePath, keys);
}

void FormFixture::addRow(QTableWidget* table, const QStringList& cells) {
    // The new row is taken to be the last one. If the click takes the table from 2 rows to 3, two
    // cells go to columns 0 and 1 of row 2, and further columns keep what the button put there.
    table->parentWidget()->findChild<QToolButton*>(QStringLiteral("addRowButton"))->click();
    for (int column = 0; column < cells.size(); ++column)
        table->setItem(table->rowCount() - 1, column, new QTableWidgetItem(cells.at(column)));
}

QList<QStringList> FormFixture::rowTexts(const QTableWidget* table) {
    QList<QStringList> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            cells << (item ? item->text() : QString());
        }
        rows << cells;
    }
    return rows;
}

QStringList FormFixture::itemTexts(const QComboBox* box) {
    QStringList texts;
    for (int index = 0; index < box->count(); ++index)
        texts << box->itemText(index);
    return texts;
}

std::string FormFixture::fileText(const QString& relativePath) const {
    return project_.read(relativePath).toStdString();
}

std::string FormFixture::jsonText(const char* json) {
    QJsonParseError error;
    // Parsing and writing again evens out layout and key order, so {"b":1,"a":2} comes out with
    // "a" first. A slip in the literal fails here and not only as a mismatch later.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.toJson(QJsonDocument::Indented).toStdString();
}

} // namespace kivo::studio::test
