// How the run configuration form checks its input and writes its keys.
#include "studio/panels/forms/run_config_form.h"

#include "grid/wire/endpoint.h"
#include "studio/panels/forms/cell_numbers.h"
#include "studio/panels/forms/form_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include <optional>

namespace kivo::studio {

// Points are appended row by row until the first bad row, so the array is a full list only when
// the returned text is empty. The closing isEmpty test looks at the whole array, so the caller
// must pass it in empty.
QString RunConfigForm::readTargets(QJsonArray& targets) const {
    for (int row = 0; row < testingPoints_->rowCount(); ++row) {
        const std::optional<int> value =
            cellWholeNumber(cellText(testingPoints_, row, ValueColumn));
        // The optional is tested before it is dereferenced. Rows count from 0 and messages from 1,
        // so a 0 typed in the top row is reported as testing point 1.
        if (!value || *value <= 0)
            return tr("Testing point %1 needs a positive whole number.").arg(row + 1);
        // The cast gives null when the cell holds no combo box, and the point then counts as a
        // policy year. The index test ties this line to the order of the entries in the measure
        // box.
        const auto* measure =
            qobject_cast<const QComboBox*>(testingPoints_->cellWidget(row, MeasureColumn));
        const bool attainedAge = measure && measure->currentIndex() == 1;
        // The measure picks the key, not a value: label "A" with index 1 and 65 becomes {"label":
        // "A", "attainedAgeEnd": 65}.
        targets.append(QJsonObject{
            {QStringLiteral("label"), cellText(testingPoints_, row, LabelColumn)},
            {attainedAge ? QStringLiteral("attainedAgeEnd") : QStringLiteral("policyYear"),
             *value}});
    }
    if (targets.isEmpty())
        return tr("Add at least one testing point.");
    return {};
}

// Reading the testing points first means a bad row leaves target untouched. The data source and
// grid checks come after inserts, so target is complete only when the returned text is empty.
QString RunConfigForm::writeTo(QJsonObject& target) {
    QJsonArray targets;
    if (const QString error = readTargets(targets); !error.isEmpty())
        return error;

    target.insert(QStringLiteral("stochastic"), stochastic_->isChecked());
    target.insert(QStringLiteral("dynamic"), dynamic_->isChecked());
    target.insert(QStringLiteral("startDate"), startDate_->date().toString(Qt::ISODate));
    target.insert(QStringLiteral("trials"), trials_->value());
    target.insert(QStringLiteral("projectionYears"), projectionYears_->value());
    // The box holds a percentage and the key a fraction: 95 is stored as 0.95.
    target.insert(QStringLiteral("confidence"), confidence_->value() / 100.0);
    target.insert(QStringLiteral("solvePremiums"), solvePremiums_->isChecked());
    target.insert(QStringLiteral("maxPremium"), maxPremium_->value());
    target.insert(QStringLiteral("comorbidity"),
                  QJsonObject{{QStringLiteral("logSd"), logSd_->value()},
                              {QStringLiteral("seed"), comorbiditySeed_->value()}});
    target.insert(QStringLiteral("targets"), targets);
    target.insert(QStringLiteral("outputSet"), outputSet_->currentText().trimmed());

    // The edits go into a local copy, which keeps the other stored keys; target sees them only
    // once the copy is inserted below.
    QJsonObject results = storedObject(target, QStringLiteral("results"));
    const QString destination = chosenKey(destination_);
    results.insert(QStringLiteral("destination"), destination);
    results.insert(QStringLiteral("chunks"), chunks_->isChecked());
    // A stored source is dropped when the destination is parquet; other destinations refuse a
    // blank one.
    if (destination == QStringLiteral("parquet")) {
        results.remove(QStringLiteral("source"));
    } else {
        const QString source = source_->currentText().trimmed();
        if (source.isEmpty())
            return tr("Choose the data source to publish %1 results to.")
                .arg(destination_->currentText());
        results.insert(QStringLiteral("source"), source);
    }
    target.insert(QStringLiteral("results"), results);
    return writeRuntime(target);
}

QString RunConfigForm::writeRuntime(QJsonObject& target) const {
    QJsonObject runtime = storedObject(target, QStringLiteral("runtime"));
    const QString method = chosenKey(method_);
    runtime.insert(QStringLiteral("method"), method);

    // Checked whatever the method, so a disabled field never keeps an address that cannot work.
    QJsonArray machines;
    // SkipEmptyParts drops only parts of zero length, so the trimmed test is needed for blanks:
    // "a:1, ,b:2" gives two machines.
    for (const QString& part : machines_->text().split(u',', Qt::SkipEmptyParts)) {
        if (part.trimmed().isEmpty())
            continue;
        const Outcome<grid::Endpoint> endpoint = grid::parseEndpoint(part, false);
        if (!endpoint)
            return tr("Grid machines: %1").arg(endpoint.error);
        machines.append(part.trimmed());
    }
    const QString registry = registry_->text().trimmed();
    if (!registry.isEmpty()) {
        // The default port goes to the parser only; the stored registry is the trimmed text as
        // typed.
        const Outcome<grid::Endpoint> endpoint =
            grid::parseEndpoint(registry, false, grid::defaultRegistryPort);
        if (!endpoint)
            return tr("Grid registry: %1").arg(endpoint.error);
    }
    // Either list or registry is enough for a grid run, and other methods may leave both empty.
    if (method == QStringLiteral("grid") && machines.isEmpty() && registry.isEmpty())
        return tr("A grid run needs machines (host:port) or a registry.");

    // Without machines the key is still written, as an empty array, while an empty registry
    // removes its key.
    runtime.insert(QStringLiteral("machines"), machines);
    if (registry.isEmpty())
        runtime.remove(QStringLiteral("registry"));
    else
        runtime.insert(QStringLiteral("registry"), registry);
    runtime.insert(QStringLiteral("tls"), tls_->isChecked());
    runtime.insert(QStringLiteral("pairsPerTask"), pairsPerTask_->value());
    runtime.insert(QStringLiteral("splitOuterBy"), chosenKey(splitOuterBy_));
    runtime.insert(QStringLiteral("modelPointBatchSize"), batchSize_->value());
    runtime.insert(QStringLiteral("threads"), threads_->value());
    runtime.insert(QStringLiteral("maxErrors"), maxErrors_->value());
    target.insert(QStringLiteral("runtime"), runtime);
    return {};
}

} // namespace kivo::studio
