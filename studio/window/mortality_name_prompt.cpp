/*
 * Fills the SOA import's name prompt with one descriptive line per table and a suggested name;
 * showing the dialog and reading its answer is left to the caller.
 */
#include "studio/window/mortality_name_prompt.h"

#include "core/mortality_import.h"
#include "studio/plain_text.h"
#include "studio/window/main_window.h"

#include <QInputDialog>
#include <QStringList>

namespace kivo::studio {

namespace {

QString describe(const XtbmlTable& table) {
    const auto orAny = [](const QString& text) {
        return text.isEmpty() ? MainWindow::tr("any") : text;
    };
    // All seven values go into one arg() call, which fills the markers in a single pass: a "%3"
    // inside a table's name stays as text, where chained calls would put the sex there.
    return MainWindow::tr("SOA %1 \u00b7 %2 \u2014 sex %3, smoker %4, %5, %6, select period %7")
        .arg(QString::number(table.tableIdentity), table.name, orAny(table.sex),
             orAny(table.smoker),
             table.riskClass.isEmpty() ? MainWindow::tr("no risk class") : table.riskClass,
             table.ageBasis.isEmpty() ? MainWindow::tr("age basis unknown") : table.ageBasis,
             QString::number(table.selectPeriod()));
}

} // namespace

void setUpMortalityNamePrompt(QInputDialog* prompt, const QList<XtbmlTable>& tables) {
    QStringList lines;
    for (const XtbmlTable& table : tables)
        lines.append(describe(table));
    prompt->setWindowTitle(MainWindow::tr("Import SOA Mortality Tables"));
    prompt->setLabelText(
        MainWindow::tr(
            "%1\n\nThese become one Kivo mortality table, keyed by sex and smoker. Name:")
            .arg(fittedText(lines.join(QLatin1Char('\n')))));
    prompt->setTextValue(suggestedTableName(tables));
    showPlainLabels(prompt);
}

} // namespace kivo::studio
