#pragma once

#include "analysis/tests/support/fixture_project.h"
#include "analysis/tests/support/qstring_printer.h"
#include "studio/panels/forms/object_form_dialog.h"
#include "studio/project_session.h"
#include "studio/testing/isolated_settings.h"

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

    // The file as text, to compare with jsonText.
    std::string fileText(const QString& relativePath) const;
    // The JSON as the forms write it: indented, keys in order, a final line feed.
    static std::string jsonText(const char* json);

    kivo::test::FixtureProject project_;
    ProjectSession session_;
};

} // namespace kivo::studio::test
