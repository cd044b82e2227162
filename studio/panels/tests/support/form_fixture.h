#pragma once

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/project_session.h"
#include "studio/testing/isolated_settings.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QTableWidget;

namespace kivo::studio::test {

// A private copy of the fixture project, opened in a session and scanned once, from which the
// forms' tests open object forms.
class FormFixture : public StudioTest {
protected:
    void SetUp() override;

    // The form of the project-relative definition file, of the kind its path tells.
    std::unique_ptr<ObjectFormDialog> openForm(const QString& relativePath);
    // The dialog's widget of that object name and type; a test failure when there is none.
    template <typename W> static W* field(const QWidget& dialog, const char* name) {
        W* widget = dialog.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // The visible message under the tabs, empty while it is hidden.
    static QString shownError(const QWidget& dialog);

    // One input of a form's checks: what is done to the widgets, and the message expected.
    struct Refusal {
        const char* name;
        std::function<void(const ObjectFormDialog&)> input;
        QString message;
    };
    // Opens the file's form afresh for each case, applies its input and expects the write to be
    // refused with the case's message and the file to be left as it was.
    void expectRefusals(const QString& relativePath, const QList<Refusal>& cases);

    // Writes a definition of that kind id and name holding `keys` besides the frame's keys.
    void writeDefinition(const QString& relativePath, const char* kindId, const QString& name,
                         QJsonObject keys) const;

    // Appends a row through the row editor's "Add row" button and fills its first cells.
    static void addRow(QTableWidget* table, const QStringList& cells);
    // The rows' cell texts, an empty text for a cell without item.
    static QList<QStringList> rowTexts(const QTableWidget* table);
    // The texts of the box's items.
    static QStringList itemTexts(const QComboBox* box);

    // The file as text, to compare with jsonText.
    std::string fileText(const QString& relativePath) const;
    // The JSON as the forms write it: indented, keys in order, a final line feed.
    static std::string jsonText(const char* json);

    kivo::test::FixtureProject project_;
    ProjectSession session_;
};

} // namespace kivo::studio::test
