/*
 * Lets the user tick which products, scenarios and roll-ups a run plan names, and writes the
 * ticked names back as three arrays. Building merges the project's names with the plan's stored
 * ones into one list per key, and the list widgets then hold the state until writing reads their
 * check marks. Products and scenarios must each have a ticked name; roll-ups may be empty.
 */
#include "studio/panels/forms/run_plan_form.h"

#include "studio/icons.h"

#include <QBrush>
#include <QColor>
#include <QJsonArray>
#include <QListWidget>
#include <QTabWidget>

namespace kivo::studio {

namespace {

// Names come out in list order, so saving does not keep the order in which the plan stored them.
QJsonArray checkedNames(const QListWidget* list) {
    QJsonArray names;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->checkState() == Qt::Checked)
            names.append(item->text());
    }
    return names;
}

} // namespace

QListWidget* RunPlanForm::checkList(ObjectKind kind, const QString& key, const QString& title) {
    QStringList stored;
    for (const QJsonValue& element : object().value(key).toArray())
        stored.append(element.toString());

    // The project's names come first, then stored names not yet listed, each added once. With A
    // and B offered and B, C, C stored, the list is A, B, C, with B and C ticked and C in red.
    const QStringList offered = objectNames(kind);
    QStringList names = offered;
    for (const QString& name : stored) {
        if (!names.contains(name))
            names.append(name);
    }

    auto* list = new QListWidget(this);
    list->setObjectName(key + QStringLiteral("List"));
    for (const QString& name : names) {
        // Passing the list to the constructor appends the item and gives the list ownership of it.
        auto* item = new QListWidgetItem(name, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(stored.contains(name) ? Qt::Checked : Qt::Unchecked);
        // A stored name whose object is gone.
        if (!offered.contains(name))
            item->setForeground(QColor(QStringLiteral("#c62828")));
    }
    tabWidget()->addTab(list, icons::forKind(kind), title);
    return list;
}

void RunPlanForm::buildForm() {
    products_ = checkList(ObjectKind::Product, QStringLiteral("products"), tr("Products"));
    scenarios_ = checkList(ObjectKind::Scenario, QStringLiteral("scenarios"), tr("Scenarios"));
    rollups_ = checkList(ObjectKind::Rollup, QStringLiteral("rollups"), tr("Roll-ups"));
    finishBuild();
}

QString RunPlanForm::writeTo(QJsonObject& target) {
    // A ticked name whose object is gone still counts here and is written back until the user
    // unticks it.
    const QJsonArray products = checkedNames(products_);
    if (products.isEmpty())
        return tr("Select at least one product.");
    const QJsonArray scenarios = checkedNames(scenarios_);
    if (scenarios.isEmpty())
        return tr("Select at least one scenario.");
    // Both required lists are checked before the first insert, so a refused form leaves target as
    // it was.
    target.insert(QStringLiteral("products"), products);
    target.insert(QStringLiteral("scenarios"), scenarios);
    target.insert(QStringLiteral("rollups"), checkedNames(rollups_));
    return {};
}

} // namespace kivo::studio
