/*
 * Edits a scenario's economic model and mortality basis on two tabs, filled from the stored
 * "economic" and "mortality" objects. The key chosen in the model box drives both sides: it
 * decides which fields are enabled and which of them are written back. The shock and stress tables
 * are filled and read by the functions of scenario_stresses, whose error texts are passed on
 * unchanged. Rates are shown in percent or basis points but stored as fractions, so the scaling
 * when showing and when writing must stay in step.
 */
#include "studio/panels/forms/scenario_form.h"

#include "studio/icons.h"
#include "studio/panels/forms/form_fields.h"
#include "studio/panels/forms/scenario_stresses.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QJsonArray>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

namespace kivo::studio {

namespace {

// These two keys are compared when enabling fields and when writing. The third model, "paths",
// needs no constant because it is handled as being neither of them.
const QString kBootstrap = QStringLiteral("bootstrap");
const QString kDeterministic = QStringLiteral("deterministic");

} // namespace

void ScenarioForm::buildForm() {
    buildEconomicTab(storedObject(object(), QStringLiteral("economic")));
    buildMortalityTab(storedObject(object(), QStringLiteral("mortality")));
    finishBuild();
}

void ScenarioForm::buildEconomicTab(const QJsonObject& economic) {
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    model_ = keyedComboBox(page,
                           {{tr("Bootstrap historical returns"), kBootstrap},
                            {tr("Import scenario paths"), QStringLiteral("paths")},
                            {tr("Deterministic constant rate"), kDeterministic}},
                           storedString(economic, QStringLiteral("model")));
    model_->setObjectName(QStringLiteral("model"));
    form->addRow(tr("Economic model:"), model_);

    returnsTable_ = editableComboBox(page, objectNames(ObjectKind::Table),
                                     storedString(economic, QStringLiteral("table")));
    returnsTable_->setObjectName(QStringLiteral("table"));
    form->addRow(tr("Returns table:"), returnsTable_);

    historyColumn_ = editableComboBox(
        page, {QStringLiteral("total"), QStringLiteral("price"), QStringLiteral("dividend")},
        storedString(economic, QStringLiteral("column"), QStringLiteral("total")));
    historyColumn_->setObjectName(QStringLiteral("column"));
    form->addRow(tr("History column:"), historyColumn_);

    feeSpread_ = new QDoubleSpinBox(page);
    feeSpread_->setObjectName(QStringLiteral("feeSpread"));
    feeSpread_->setDecimals(1);
    // Decimals and range must be set before the value, because setValue rounds and clamps to them.
    // With the default maximum of 99.99, a stored spread of 150 bp would be cut down.
    feeSpread_->setRange(-1000.0, 5000.0);
    feeSpread_->setSuffix(tr(" bp"));
    // The stored fraction is shown in basis points: 0.015 becomes 150, and writeTo divides by
    // 10000 to get 0.015 back.
    feeSpread_->setValue(storedNumber(economic, QStringLiteral("feeSpread"), 0.0) * 10000.0);
    feeSpread_->setToolTip(
        tr("Subtracted from every bootstrapped return (fund fees, e.g. 150 bp)."));
    form->addRow(tr("Fee spread:"), feeSpread_);

    seed_ = new QSpinBox(page);
    seed_->setObjectName(QStringLiteral("seed"));
    // The upper end is the largest 32-bit int. The range comes before the value because a new
    // QSpinBox stops at 99.
    seed_->setRange(0, 2147483647);
    setClampedValue(seed_, storedWholeNumber(economic, QStringLiteral("seed"), 1));
    form->addRow(tr("Seed:"), seed_);

    constantRate_ = percentSpinBox(
        page, 3, storedNumber(economic, QStringLiteral("annualRate"), 0.08), -99.0, 100.0);
    constantRate_->setObjectName(QStringLiteral("annualRate"));
    form->addRow(tr("Constant rate:"), constantRate_);

    shocks_ = new QTableWidget(this);
    shocks_->setObjectName(QStringLiteral("shocks"));
    form->addRow(
        tr("Market shocks:"),
        makeRowEditor(shocks_, {tr("Projection year"), tr("Equity shock (%)")}, QString()));
    // Filling sets the row count but not the columns, and setItem needs an existing column, so
    // this follows makeRowEditor, which is given the column titles.
    showShocks(shocks_, economic.value(QStringLiteral("shocks")).toArray());

    // The signal reports only later changes, so the direct call sets the state for the stored
    // model. Both stay below the creation of the fields, since enableModelFields dereferences
    // them.
    connect(model_, &QComboBox::currentIndexChanged, this, &ScenarioForm::enableModelFields);
    enableModelFields();
    tabWidget()->addTab(page, icons::action(icons::Action::Chart), tr("Economic"));
}

void ScenarioForm::buildMortalityTab(const QJsonObject& mortality) {
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    baseTable_ = editableComboBox(page, objectNames(ObjectKind::MortalityTable),
                                  storedString(mortality, QStringLiteral("baseTable")));
    baseTable_->setObjectName(QStringLiteral("baseTable"));
    form->addRow(tr("Benchmark mortality table:"), baseTable_);

    // The first text of each pair is the translated label and the second is the key that writeTo
    // stores, so labels can change without touching saved scenarios.
    appliesTo_ =
        keyedComboBox(page,
                      {{tr("Charges and experience"), QStringLiteral("both")},
                       {tr("Experience only (who dies)"), QStringLiteral("experience")},
                       {tr("Charges only (what the policy deducts)"), QStringLiteral("charges")}},
                      storedString(mortality, QStringLiteral("appliesTo")));
    appliesTo_->setObjectName(QStringLiteral("appliesTo"));
    form->addRow(tr("Stresses apply to:"), appliesTo_);

    stresses_ = new QTableWidget(this);
    stresses_->setObjectName(QStringLiteral("transforms"));
    // The column titles must keep the order of the Column enum in scenario_stresses.cpp, which
    // addresses cells by position.
    form->addRow(tr("Stresses (in order):"),
                 makeRowEditor(stresses_,
                               {tr("Type"), tr("Factor / ‰ / rate"), tr("From age / years / from"),
                                tr("To age")},
                               tr("Types: level (factor) · ageBand (factor, from age, to age) · "
                                  "catastrophe (‰ added, years e.g. 1,2) · improvement (annual "
                                  "rate e.g. 0.01, from year).")));
    showStresses(stresses_, mortality.value(QStringLiteral("transforms")).toArray());

    tabWidget()->addTab(page, icons::forKind(ObjectKind::MortalityTable), tr("Mortality"));
}

// Bootstrap uses the table, column, spread and seed; "paths" uses the table alone; deterministic
// uses the constant rate alone. writeTo repeats these conditions, so a new model has to be added
// in both places. The shocks stay editable for every model.
void ScenarioForm::enableModelFields() {
    const QString model = chosenKey(model_);
    returnsTable_->setEnabled(model != kDeterministic);
    historyColumn_->setEnabled(model == kBootstrap);
    feeSpread_->setEnabled(model == kBootstrap);
    seed_->setEnabled(model == kBootstrap);
    constantRate_->setEnabled(model == kDeterministic);
}

// Returns the message of the first failed check, or an empty text on success. The economic part is
// inserted before the mortality part is checked, so target may be half updated when a message
// comes back.
QString ScenarioForm::writeTo(QJsonObject& target) {
    QJsonObject economic = storedObject(target, QStringLiteral("economic"));
    const QString model = chosenKey(model_);
    economic.insert(QStringLiteral("model"), model);
    // Keys the chosen model does not use are neither written nor removed. Switching from bootstrap
    // to deterministic therefore leaves the stored table, column, spread and seed in place, and a
    // blank returns table is no error then.
    if (model != kDeterministic) {
        const QString table = returnsTable_->currentText().trimmed();
        if (table.isEmpty())
            return tr("Choose a returns table.");
        economic.insert(QStringLiteral("table"), table);
    }
    if (model == kBootstrap) {
        economic.insert(QStringLiteral("column"), historyColumn_->currentText().trimmed());
        economic.insert(QStringLiteral("feeSpread"), feeSpread_->value() / 10000.0);
        economic.insert(QStringLiteral("seed"), seed_->value());
    }
    // The percentage becomes a fraction: 8 is stored as 0.08.
    if (model == kDeterministic)
        economic.insert(QStringLiteral("annualRate"), constantRate_->value() / 100.0);
    // The array starts empty and replaces the stored one, so rows deleted in the table disappear
    // from the scenario too. This happens whatever the model.
    QJsonArray shocks;
    if (QString error = readShocks(shocks_, shocks); !error.isEmpty())
        return error;
    economic.insert(QStringLiteral("shocks"), shocks);
    target.insert(QStringLiteral("economic"), economic);

    QJsonObject mortality = storedObject(target, QStringLiteral("mortality"));
    const QString baseTable = baseTable_->currentText().trimmed();
    if (baseTable.isEmpty())
        return tr("Choose a benchmark mortality table.");
    mortality.insert(QStringLiteral("baseTable"), baseTable);
    mortality.insert(QStringLiteral("appliesTo"), chosenKey(appliesTo_));
    // Row order becomes array order, which matters because the stresses are applied in that order.
    QJsonArray stresses;
    if (QString error = readStresses(stresses_, stresses); !error.isEmpty())
        return error;
    mortality.insert(QStringLiteral("transforms"), stresses);
    target.insert(QStringLiteral("mortality"), mortality);
    return {};
}

} // namespace kivo::studio
