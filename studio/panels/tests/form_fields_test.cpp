#include "studio/panels/forms/form_fields.h"

#include "studio/panels/tests/support/form_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QTabWidget>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

class FormFieldsTest : public test::FormFixture {};

// Every combo box of every form, on every tab, laid out in the smallest dialog: room for the
// minimum number of characters even with a short or empty list, and, in a form's rows, the
// whole width of the field column.
TEST_F(FormFieldsTest, EveryFormComboIsReadableAndFillsItsColumn) {
    const QString forms[] = {
        QStringLiteral("runs/Standard.runconfig.json"),
        QStringLiteral("assumptions/mortality/SelectUltimate2024.table.json"),
        QStringLiteral("scenarios/EquityBootstrap.scenario.json"),
        QStringLiteral("model/products/TermLife.product.json"),
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        const auto dialog = openForm(form);
        ASSERT_NE(dialog, nullptr);
        dialog->resize(dialog->minimumSize());
        dialog->show();
        auto* tabs = dialog->findChild<QTabWidget*>();
        int checked = 0;
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            QApplication::processEvents();
            for (const QComboBox* box : tabs->widget(tab)->findChildren<QComboBox*>()) {
                SCOPED_TRACE(box->objectName().toStdString());
                ++checked;
                EXPECT_GE(box->width(),
                          kComboMinimumCharacters * box->fontMetrics().averageCharWidth());
                if (const auto* rows = qobject_cast<QFormLayout*>(box->parentWidget()->layout()))
                    EXPECT_EQ(box->geometry().right(), box->parentWidget()->rect().right() -
                                                           rows->contentsMargins().right());
            }
        }
        EXPECT_GT(checked, 0);
    }
}

} // namespace
} // namespace kivo::studio
