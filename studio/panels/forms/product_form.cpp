/*
 * Edits one product definition through a general tab and a table of defaults per code. buildForm
 * fills the widgets from object(), and they hold the edits until writeTo reads them back into the
 * target. refreshSummary loads the named model point file and leaves its codes in spCodes_, the
 * list that addSpCodesFromModelPoints turns into table rows. Deviations are percentages on screen
 * and fractions in the JSON: 0.04 is shown as 4 and written back as 0.04.
 */
#include "studio/panels/forms/product_form.h"

#include "core/model_point_file.h"
#include "studio/icons.h"
#include "studio/panels/forms/cell_numbers.h"
#include "studio/panels/forms/form_fields.h"
#include "studio/project_session.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <optional>

namespace kivo::studio {

namespace {

// The values are the table's column indexes, so they must keep the order of the headers that
// buildSpCodeTab passes to makeRowEditor.
enum Column { SpCodeColumn, FactorColumn, DeviationColumn };

} // namespace

// refreshSummary must follow buildGeneralTab, which creates the combo box it reads and the label
// it writes. The call is needed because the stored file name is set before the change signal is
// connected. finishBuild stays last so that its tab comes after these two.
void ProductForm::buildForm() {
    buildGeneralTab();
    buildSpCodeTab();
    refreshSummary();
    finishBuild();
}

void ProductForm::buildGeneralTab() {
    const QJsonObject& stored = object();
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    library_ = editableComboBox(page, objectNames(ObjectKind::Library),
                                storedString(stored, QStringLiteral("library")));
    library_->setObjectName(QStringLiteral("library"));
    form->addRow(tr("Library:"), library_);

    modelPoints_ = editableComboBox(page, modelPointFiles(),
                                    storedString(stored, QStringLiteral("modelPoints")));
    modelPoints_->setObjectName(QStringLiteral("modelPoints"));
    form->addRow(tr("Model point file:"), modelPoints_);

    factor_ = new QDoubleSpinBox(page);
    factor_->setObjectName(QStringLiteral("mortalityMultiplier"));
    // Range and decimals come before the value because QDoubleSpinBox fits a value to the settings
    // in force when it is set: with its default two decimals, a stored 1.234 would turn into 1.23.
    factor_->setRange(0.01, 50.0);
    factor_->setDecimals(3);
    factor_->setSingleStep(0.05);
    factor_->setValue(storedNumber(stored, QStringLiteral("mortalityMultiplier"), 1.0));
    factor_->setToolTip(tr("Default comorbidity factor on experience mortality for every SPCODE "
                           "without its own."));
    form->addRow(tr("Default comorbidity factor:"), factor_);

    deviation_ = percentSpinBox(
        page, 2, storedNumber(stored, QStringLiteral("pricingDeviation"), 0.0), -90.0, 500.0);
    deviation_->setObjectName(QStringLiteral("pricingDeviation"));
    deviation_->setToolTip(tr("Level of the policy charges relative to the benchmark mortality "
                              "table: the pricing deviation from actuarial policy standards. +4% "
                              "means charges 4% above the benchmark."));
    form->addRow(tr("Default pricing deviation:"), deviation_);

    summary_ = new QLabel(page);
    summary_->setObjectName(QStringLiteral("modelPointSummary"));
    summary_->setTextFormat(Qt::RichText);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    form->addRow(tr("Model points:"), summary_);

    // Connected once summary_ exists for the slot to write to. Each change of the text loads the
    // file named then, on the GUI thread.
    connect(modelPoints_, &QComboBox::currentTextChanged, this, &ProductForm::refreshSummary);
    tabWidget()->addTab(page, icons::forKind(ObjectKind::Product), tr("General"));
}

void ProductForm::buildSpCodeTab() {
    spCodeDefaults_ = new QTableWidget(this);
    spCodeDefaults_->setObjectName(QStringLiteral("spCodeDefaults"));
    QWidget* page = makeRowEditor(
        spCodeDefaults_, {tr("SPCODE"), tr("Comorbidity factor"), tr("Pricing deviation (%)")},
        tr("Batch defaults by product code. A policy's own MORT_MULT overrides the factor. Blank "
           "= use the product default."));

    const QJsonObject stored = storedObject(object(), QStringLiteral("spCodeDefaults"));
    // QJsonObject keeps its keys sorted as text, so the rows come in that order, with 1000 ahead
    // of 200.
    for (auto entry = stored.begin(); entry != stored.end(); ++entry) {
        const QJsonObject values = entry.value().toObject();
        const auto cell = [&](const QString& key, double scale) {
            return storedNumberItem(values.value(key), scale);
        };
        const int row = spCodeDefaults_->rowCount();
        spCodeDefaults_->insertRow(row);
        spCodeDefaults_->setItem(row, SpCodeColumn, new QTableWidgetItem(entry.key()));
        spCodeDefaults_->setItem(row, FactorColumn,
                                 cell(QStringLiteral("mortalityMultiplier"), 1.0));
        spCodeDefaults_->setItem(row, DeviationColumn,
                                 cell(QStringLiteral("pricingDeviation"), 100.0));
    }

    auto* add = new QPushButton(icons::action(icons::Action::Import),
                                tr("Add SPCODEs from Model Points"), page);
    add->setObjectName(QStringLiteral("addSpCodesButton"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(add);
    buttonRow->addStretch(1);
    // Relies on makeRowEditor laying its page out in a QVBoxLayout; the cast gives null for
    // another layout class.
    qobject_cast<QVBoxLayout*>(page->layout())->addLayout(buttonRow);
    connect(add, &QPushButton::clicked, this, &ProductForm::addSpCodesFromModelPoints);
    tabWidget()->addTab(page, icons::action(icons::Action::Table), tr("SPCODE Defaults"));
}

void ProductForm::refreshSummary() {
    // Cleared before the early returns, so that with no file or a failed load the add button finds
    // no codes left from the file chosen before.
    spCodes_.clear();
    const QString text = modelPoints_->currentText().trimmed();
    if (text.isEmpty()) {
        summary_->setText(tr("No model point file selected."));
        return;
    }
    // The text is a path within the project; with no session there is nothing to resolve it
    // against and it is used as it stands.
    const QString file = session() ? session()->absolutePath(text) : text;
    const Outcome<ModelPointFile> loaded = ModelPointFile::load(file);
    if (!loaded) {
        summary_->setText(failureSpan(loaded.error));
        return;
    }
    const ModelPointSummary totals = loaded->summary();
    QStringList codes;
    for (const SpCodeSummary& code : totals.bySpCode) {
        spCodes_.append(code.spCode);
        codes.append(QString::number(code.spCode));
    }
    const QLocale locale;
    summary_->setText(
        tr("%1 rows · %2 policies · face %3 · premium %4/yr · attained ages %5–%6 · SPCODEs %7")
            .arg(locale.toString(qint64(totals.rows)), locale.toString(totals.policies, 'f', 0),
                 locale.toCurrencyString(totals.sumAssured, QStringLiteral("$"), 0),
                 locale.toCurrencyString(totals.annualPremium, QStringLiteral("$"), 0),
                 QString::number(totals.minAttainedAge), QString::number(totals.maxAttainedAge),
                 codes.join(QStringLiteral(", "))));
}

// Works from the codes of the last refreshSummary and does not load the file itself. With codes
// 101, 102 and 103 and a row for 102, it appends 101 and 103 and leaves the existing row's values
// alone. The row count is read anew for each code, so rows added here count as listed too.
void ProductForm::addSpCodesFromModelPoints() {
    for (const qint32 code : spCodes_) {
        bool listed = false;
        for (int row = 0; row < spCodeDefaults_->rowCount() && !listed; ++row)
            listed =
                cellWholeNumber(cellText(spCodeDefaults_, row, SpCodeColumn)).value_or(0) == code;
        if (listed)
            continue;
        const int row = spCodeDefaults_->rowCount();
        spCodeDefaults_->insertRow(row);
        spCodeDefaults_->setItem(row, SpCodeColumn, new QTableWidgetItem(QString::number(code)));
    }
}

// Stops at the first failed check. Keys inserted before that do no harm, since target is a copy
// that is dropped when a message is returned.
QString ProductForm::writeTo(QJsonObject& target) {
    const QString modelPoints = modelPoints_->currentText().trimmed();
    if (modelPoints.isEmpty())
        return tr("Choose a model point file.");
    target.insert(QStringLiteral("library"), library_->currentText().trimmed());
    target.insert(QStringLiteral("modelPoints"), modelPoints);
    target.insert(QStringLiteral("mortalityMultiplier"), factor_->value());
    target.insert(QStringLiteral("pricingDeviation"), deviation_->value() / 100.0);

    QJsonObject defaults;
    for (int row = 0; row < spCodeDefaults_->rowCount(); ++row) {
        const std::optional<int> code =
            cellWholeNumber(cellText(spCodeDefaults_, row, SpCodeColumn));
        if (!code)
            return tr("SPCODE defaults row %1: SPCODE must be a whole number.").arg(row + 1);
        // A blank factor or deviation leaves its key out, which is how a row falls back to the
        // product default; a row with a code alone is stored as an empty object.
        QJsonObject entry;
        if (!cellText(spCodeDefaults_, row, FactorColumn).isEmpty()) {
            const std::optional<double> factor =
                cellStoredNumber(spCodeDefaults_, row, FactorColumn);
            if (!factor || *factor <= 0.0)
                return tr("SPCODE %1: comorbidity factor must be positive.").arg(*code);
            entry.insert(QStringLiteral("mortalityMultiplier"), *factor);
        }
        if (!cellText(spCodeDefaults_, row, DeviationColumn).isEmpty()) {
            const std::optional<double> deviation =
                cellStoredNumber(spCodeDefaults_, row, DeviationColumn, 100.0);
            // The bound applies to the fraction, not the cell text: -100 becomes -1.0 and is
            // refused, -99 becomes -0.99 and passes.
            if (!deviation || *deviation <= -1.0)
                return tr("SPCODE %1: pricing deviation must be above -100%.").arg(*code);
            entry.insert(QStringLiteral("pricingDeviation"), *deviation);
        }
        // The code is the key, so when two rows name the same code, the lower row's entry replaces
        // the upper one's.
        defaults.insert(QString::number(*code), entry);
    }
    target.insert(QStringLiteral("spCodeDefaults"), defaults);
    return {};
}

} // namespace kivo::studio
