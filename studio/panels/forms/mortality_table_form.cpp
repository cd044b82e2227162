/*
 * Shows a mortality table definition as one tab of widgets and writes them back as top-level keys.
 * buildForm fills the widgets from the stored object, and writeTo later reads the same widgets, so
 * it relies on buildForm having run. In between, payloadInformation reads the rate file once to
 * describe it in a label; its failure is shown there and does not keep the form from opening.
 */
#include "studio/panels/forms/mortality_table_form.h"

#include "core/csv_document.h"
#include "core/file_io.h"
#include "studio/icons.h"
#include "studio/panels/forms/form_fields.h"
#include "studio/plain_text.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>

namespace kivo::studio {

void MortalityTableForm::buildForm() {
    const QJsonObject& stored = object();
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    // A missing or unknown stored key selects the first item, here selectUltimate, and writeTo
    // then stores that choice even if the user never touched the box. The age basis and rate unit
    // boxes behave the same way.
    structure_ = keyedComboBox(page,
                               {{tr("Select and ultimate"), QStringLiteral("selectUltimate")},
                                {tr("Ultimate"), QStringLiteral("ultimate")},
                                {tr("Aggregate"), QStringLiteral("aggregate")}},
                               storedString(stored, QStringLiteral("structure")));
    structure_->setObjectName(QStringLiteral("structure"));
    form->addRow(tr("Structure:"), structure_);

    selectPeriod_ = new QSpinBox(page);
    selectPeriod_->setObjectName(QStringLiteral("selectPeriodYears"));
    selectPeriod_->setRange(0, 50);
    selectPeriod_->setSuffix(tr(" years"));
    // The range has to be set first, since the value is clamped to it: a stored 60 shows as 50, a
    // missing key as 25. The shown number is what the next write stores.
    setClampedValue(selectPeriod_, storedNumber(stored, QStringLiteral("selectPeriodYears"), 25));
    form->addRow(tr("Select period:"), selectPeriod_);

    ageBasis_ = keyedComboBox(page,
                              {{tr("Age last birthday (ALB)"), QStringLiteral("ALB")},
                               {tr("Age nearest birthday (ANB)"), QStringLiteral("ANB")}},
                              storedString(stored, QStringLiteral("ageBasis")));
    ageBasis_->setObjectName(QStringLiteral("ageBasis"));
    form->addRow(tr("Age basis:"), ageBasis_);

    rateUnit_ = keyedComboBox(page,
                              {{tr("Per 1,000"), QStringLiteral("perThousand")},
                               {tr("Decimal"), QStringLiteral("decimal")}},
                              storedString(stored, QStringLiteral("rateUnit")));
    rateUnit_->setObjectName(QStringLiteral("rateUnit"));
    form->addRow(tr("Rate unit:"), rateUnit_);

    // Makes one row of free choice. The JSON key doubles as the widget's object name, and the
    // empty first item lets the user go back to no value. The lambda captures locals by reference,
    // so it must not outlive this function.
    const auto freeText = [&](const QString& key, const QStringList& items, const QString& label) {
        QComboBox* box =
            editableComboBox(page, QStringList{QString()} + items, storedString(stored, key));
        box->setObjectName(key);
        form->addRow(label, box);
        return box;
    };
    sex_ =
        freeText(QStringLiteral("sex"),
                 {QStringLiteral("F"), QStringLiteral("M"), QStringLiteral("unisex")}, tr("Sex:"));
    smoker_ = freeText(QStringLiteral("smoker"),
                       {QStringLiteral("NS"), QStringLiteral("SM"), QStringLiteral("composite")},
                       tr("Smoker:"));
    riskClass_ = freeText(QStringLiteral("riskClass"),
                          {QStringLiteral("Preferred"), QStringLiteral("Standard"),
                           QStringLiteral("Super Preferred")},
                          tr("Risk class:"));

    source_ = new QLineEdit(storedString(stored, QStringLiteral("sourceReference")), page);
    source_->setObjectName(QStringLiteral("sourceReference"));
    source_->setPlaceholderText(tr("e.g. SOA 2017 CSO, Table ID …"));
    form->addRow(tr("Source:"), source_);

    payload_ = new QLineEdit(storedString(stored, QStringLiteral("payload")), page);
    payload_->setObjectName(QStringLiteral("payload"));
    form->addRow(tr("Payload file:"), payload_);

    // The text is worked out once, here. Typing another name into the payload field does not
    // refresh it.
    auto* information = new QLabel(payloadInformation(), page);
    information->setObjectName(QStringLiteral("payloadInformation"));
    information->setTextFormat(Qt::RichText);
    information->setWordWrap(true);
    // A wrapped label keeps to its narrow hint unless it may take the row's width.
    information->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    form->addRow(QString(), information);

    tabWidget()->addTab(page, icons::forKind(ObjectKind::MortalityTable), tr("Basis"));
    // Comes after the form's own tab is added, so that the documentation tab ends up last.
    finishBuild();
}

QString MortalityTableForm::payloadInformation() const {
    // A bare file name lies next to the definition, not at the project root.
    const QString file =
        QFileInfo(path()).absoluteDir().filePath(storedString(object(), QStringLiteral("payload")));
    const Outcome<QByteArray> bytes = io::readFile(file, io::kJsonFileLimit);
    if (!bytes)
        return failureSpan(bytes.error);
    const Outcome<CsvDocument> table = CsvDocument::parse(*bytes, {QChar(), true});
    if (!table)
        return failureSpan(table.error);
    // %L1 groups the digits as the locale does. The column names are inserted last, so a percent
    // sign in one of them is not taken for a place marker, and they are quoted because the label
    // shows rich text.
    return tr("%L1 rates · columns: %2")
        .arg(qint64(table->rows.size()))
        .arg(htmlQuoted(table->header.join(QStringLiteral(", "))));
}

QString MortalityTableForm::writeTo(QJsonObject& target) {
    // The one check of this form runs before the first insert, so a refusal leaves the target
    // untouched. A payload of blanks counts as empty. Whether the file exists is not checked here.
    const QString payload = payload_->text().trimmed();
    if (payload.isEmpty())
        return tr("A payload file is required.");
    target.insert(QStringLiteral("structure"), chosenKey(structure_));
    target.insert(QStringLiteral("ageBasis"), chosenKey(ageBasis_));
    target.insert(QStringLiteral("rateUnit"), chosenKey(rateUnit_));
    target.insert(QStringLiteral("selectPeriodYears"), selectPeriod_->value());
    // The free choices are stored as typed, apart from outer white space. A cleared field is
    // written as an empty string; the key is not removed.
    target.insert(QStringLiteral("sex"), sex_->currentText().trimmed());
    target.insert(QStringLiteral("smoker"), smoker_->currentText().trimmed());
    target.insert(QStringLiteral("riskClass"), riskClass_->currentText().trimmed());
    target.insert(QStringLiteral("sourceReference"), source_->text().trimmed());
    target.insert(QStringLiteral("payload"), payload);
    // An empty message tells applyChanges that it may write the file.
    return {};
}

} // namespace kivo::studio
