/*
 * Builds the tabs of a run configuration and fills them from the stored definition, with a default
 * at hand for most keys that are absent. Run parameters come from the top level and its
 * "comorbidity" object, testing points from the "targets" array, and the other two tabs mainly
 * from "results" and "runtime". The destination and method boxes switch the fields that depend on
 * them on and off; each of these rules is connected to its box and then run once, so the form
 * opens in the right state.
 */
#include "studio/panels/forms/run_config_form.h"

#include "studio/icons.h"
#include "studio/panels/forms/form_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

namespace kivo::studio {

namespace {

// The calls below pass the JSON key as the name, which becomes the widget's object name.
QCheckBox* checkBox(QWidget* parent, const QString& text, const char* name, bool checked) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setChecked(checked);
    return box;
}

// An integer box clamping the stored whole number, or the default, to its range.
QSpinBox* spinBox(QWidget* parent, const char* name, int minimum, int maximum, double value) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // The range goes in before the value because the value is clamped to the box's limits, and a
    // new QSpinBox allows 0 to 99: the default of 1000 trials would come out as 99.
    box->setRange(minimum, maximum);
    setClampedValue(box, value);
    return box;
}

} // namespace

// Each builder appends its own page and reads no widget of another, so the order of the calls only
// sets the order of the tabs. finishBuild must remain last to keep its tab at the end.
void RunConfigForm::buildForm() {
    buildParametersTab();
    buildTestingPointsTab();
    buildResultsTab();
    buildRuntimeTab();
    finishBuild();
}

void RunConfigForm::buildParametersTab() {
    const QJsonObject& stored = object();
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    stochastic_ = checkBox(page, tr("Stochastic"), "stochastic",
                           storedBool(stored, QStringLiteral("stochastic"), true));
    form->addRow(stochastic_);
    dynamic_ = checkBox(page, tr("Dynamic (in-memory nested recalculation)"), "dynamic",
                        storedBool(stored, QStringLiteral("dynamic"), false));
    // The box still shows the stored value, but the user cannot change it.
    dynamic_->setEnabled(false);
    dynamic_->setToolTip(tr("Dynamic/nested runs arrive with nested structures."));
    form->addRow(dynamic_);

    startDate_ = new QDateEdit(page);
    startDate_->setObjectName(QStringLiteral("startDate"));
    startDate_->setCalendarPopup(true);
    startDate_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // A missing or malformed text, or a day that does not exist such as February 30, parses to an
    // invalid date. The box then starts at December 31 of the current year, so the default depends
    // on when the form is opened.
    const QDate date =
        QDate::fromString(storedString(stored, QStringLiteral("startDate")), Qt::ISODate);
    startDate_->setDate(date.isValid() ? date : QDate(QDate::currentDate().year(), 12, 31));
    form->addRow(tr("Start (valuation) date:"), startDate_);

    trials_ = spinBox(page, "trials", 1, 1000000,
                      storedWholeNumber(stored, QStringLiteral("trials"), 1000));
    trials_->setGroupSeparatorShown(true);
    form->addRow(tr("Stochastic trials:"), trials_);

    projectionYears_ = spinBox(page, "projectionYears", 1, 150,
                               storedWholeNumber(stored, QStringLiteral("projectionYears"), 100));
    projectionYears_->setSuffix(tr(" years"));
    form->addRow(tr("Projection term:"), projectionYears_);

    // The stored value is a fraction while the limits are percentages: 0.995 appears as 99.5, and
    // the default 0.9 as 90.0.
    confidence_ = percentSpinBox(page, 1, storedNumber(stored, QStringLiteral("confidence"), 0.9),
                                 1.0, 100.0);
    confidence_->setObjectName(QStringLiteral("confidence"));
    form->addRow(tr("Risk tolerance (confidence):"), confidence_);

    solvePremiums_ =
        checkBox(page, tr("Solve the premium needed at the confidence level for each target"),
                 "solvePremiums", storedBool(stored, QStringLiteral("solvePremiums"), true));
    form->addRow(solvePremiums_);

    maxPremium_ = new QDoubleSpinBox(page);
    maxPremium_->setObjectName(QStringLiteral("maxPremium"));
    maxPremium_->setPrefix(QStringLiteral("$ "));
    maxPremium_->setDecimals(0);
    maxPremium_->setGroupSeparatorShown(true);
    // Needed before setValue: a new QDoubleSpinBox stops at 99.99, which would cut the default
    // ceiling of 250000 down to that.
    maxPremium_->setRange(1.0, 1000000000.0);
    maxPremium_->setValue(storedNumber(stored, QStringLiteral("maxPremium"), 250000.0));
    form->addRow(tr("Premium search ceiling:"), maxPremium_);

    const QJsonObject comorbidity = storedObject(stored, QStringLiteral("comorbidity"));
    auto* group = new QGroupBox(tr("Comorbidity discrepancy"), page);
    QFormLayout* groupForm = formLayout(group);
    logSd_ = new QDoubleSpinBox(group);
    logSd_->setObjectName(QStringLiteral("logSd"));
    logSd_->setDecimals(3);
    logSd_->setRange(0.0, 2.0);
    logSd_->setSingleStep(0.05);
    // The value is on the log scale: at 0.1, a draw one standard deviation up multiplies by about
    // 1.105 and one down by about 0.905.
    logSd_->setValue(storedNumber(comorbidity, QStringLiteral("logSd"), 0.0));
    logSd_->setToolTip(tr("Standard deviation of log(multiplier) drawn per trial around each "
                          "policy's assumed comorbidity factor. 0 = factors known exactly."));
    groupForm->addRow(tr("Uncertainty (σ of log):"), logSd_);
    // The object name differs from the key here, which is "seed" inside "comorbidity". The upper
    // limit is the largest 32-bit int, the most a QSpinBox can hold.
    comorbiditySeed_ = spinBox(group, "comorbiditySeed", 0, 2147483647,
                               storedWholeNumber(comorbidity, QStringLiteral("seed"), 1));
    groupForm->addRow(tr("Seed:"), comorbiditySeed_);
    form->addRow(group);

    tabWidget()->addTab(page, icons::action(icons::Action::Settings), tr("Run Parameters"));
}

void RunConfigForm::buildTestingPointsTab() {
    testingPoints_ = new QTableWidget(this);
    testingPoints_->setObjectName(QStringLiteral("targets"));
    QWidget* page =
        makeRowEditor(testingPoints_, {tr("Label"), tr("Measure"), tr("Value")},
                      tr("Testing points: the policy must still be in force at the end of each."));

    const QJsonArray targets = object().value(QStringLiteral("targets")).toArray();
    // The stored rows are made in one go before rowsInserted is connected below. That slot fills
    // only the first row of an inserted range and sets it to policy year, so it suits rows added
    // one at a time.
    testingPoints_->setRowCount(int(targets.size()));
    for (int row = 0; row < targets.size(); ++row) {
        const QJsonObject target = targets.at(row).toObject();
        const int attainedAge = target.value(QStringLiteral("attainedAgeEnd")).toInt();
        // An attained age of 1 or more decides the measure, even if a policy year is stored as
        // well. A target with attainedAgeEnd 95 gives measure 1 and value 95; one with only
        // policyYear 20 reads the age as 0 and gives measure 0 and value 20. With neither key the
        // row shows policy year 0.
        const int measure = attainedAge >= 1 ? 1 : 0;
        const int value =
            measure == 1 ? attainedAge : target.value(QStringLiteral("policyYear")).toInt();
        testingPoints_->setItem(
            row, LabelColumn,
            new QTableWidgetItem(target.value(QStringLiteral("label")).toString()));
        putMeasureBox(row, measure);
        testingPoints_->setItem(row, ValueColumn, new QTableWidgetItem(QString::number(value)));
    }
    // Rows added later get their measure box too.
    connect(testingPoints_->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) { putMeasureBox(first, 0); });

    tabWidget()->addTab(page, icons::action(icons::Action::Chart), tr("Testing Points"));
}

// The measure is the index of the item in the box, 0 for policy year and 1 for attained age, so
// the items must keep the order that buildTestingPointsTab counts on. The table takes ownership of
// the box, and setting one on a cell that already has one replaces it.
void RunConfigForm::putMeasureBox(int row, int measure) {
    auto* box = new QComboBox(testingPoints_);
    fitComboToColumn(box);
    box->addItems({tr("Policy year"), tr("Attained age (end of year)")});
    box->setCurrentIndex(measure);
    testingPoints_->setCellWidget(row, MeasureColumn, box);
    // The column fits its contents only when an item changes; a new row's box changes none.
    testingPoints_->resizeColumnToContents(MeasureColumn);
}

void RunConfigForm::buildResultsTab() {
    const QJsonObject results = storedObject(object(), QStringLiteral("results"));
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    // Each entry pairs a translated label with the key used in the file, so labels can be reworded
    // without touching stored configurations.
    destination_ = keyedComboBox(page,
                                 {{tr("Parquet files (local)"), QStringLiteral("parquet")},
                                  {tr("PostgreSQL"), QStringLiteral("postgresql")},
                                  {tr("Microsoft SQL Server"), QStringLiteral("sqlserver")}},
                                 storedString(results, QStringLiteral("destination")));
    destination_->setObjectName(QStringLiteral("destination"));
    form->addRow(tr("Results destination:"), destination_);

    // The empty first entry lets the user go back to naming no source.
    source_ = editableComboBox(page, QStringList{QString()} + objectNames(ObjectKind::Source),
                               storedString(results, QStringLiteral("source")));
    source_->setObjectName(QStringLiteral("source"));
    source_->setToolTip(tr("Data source holding the database connection (no password: the "
                           "source names an environment variable in options.passwordEnv)."));
    form->addRow(tr("Database source:"), source_);

    chunks_ =
        checkBox(page, tr("Keep each run's full output as Parquet chunks (results/<run>/chunks)"),
                 "chunks", storedBool(results, QStringLiteral("chunks"), true));
    chunks_->setToolTip(tr("Every policy's metrics and in-force curve, plus the exact per-trial "
                           "batch sums, so a run can be re-assembled or re-published without "
                           "recalculating. Roughly 15–30 MB for 1,500 policies × 5 scenarios × "
                           "1,000 trials."));
    form->addRow(chunks_);

    // Shown with the results, but stored at the top level of the definition, not inside "results".
    outputSet_ = editableComboBox(page, QStringList{QString()} + objectNames(ObjectKind::OutputSet),
                                  storedString(object(), QStringLiteral("outputSet")));
    outputSet_->setObjectName(QStringLiteral("outputSet"));
    form->addRow(tr("Output set:"), outputSet_);

    auto* note =
        new QLabel(tr("Every run writes CSV + JSON and Parquet tables into results/<run>/. "
                      "A database destination is then loaded from the same tables in one "
                      "transaction; re-running replaces that run's rows."),
                   page);
    // Plain text keeps the angle brackets around "run" visible; automatic format detection could
    // take them for a tag.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    form->addRow(note);

    // Tests the key, not the label, so it works in any language. Disabling the box leaves its text
    // in place, and a source already named is there again when the user returns to a database
    // destination.
    const auto enableSource = [this] {
        source_->setEnabled(chosenKey(destination_) != QStringLiteral("parquet"));
    };
    connect(destination_, &QComboBox::currentIndexChanged, this, enableSource);
    enableSource();
    tabWidget()->addTab(page, icons::action(icons::Action::Save), tr("Results"));
}

void RunConfigForm::buildRuntimeTab() {
    const QJsonObject runtime = storedObject(object(), QStringLiteral("runtime"));
    auto* page = new QWidget(this);
    QFormLayout* form = formLayout(page);

    method_ = keyedComboBox(page,
                            {{tr("Local machine"), QStringLiteral("local")},
                             {tr("Grid (Tessaro workers)"), QStringLiteral("grid")}},
                            storedString(runtime, QStringLiteral("method")));
    method_->setObjectName(QStringLiteral("method"));
    form->addRow(tr("Method of run:"), method_);

    // Entries that are not strings are skipped, so an array of "node1", 5 and "node2" is shown as
    // "node1, node2". A missing array gives an empty line.
    QStringList machines;
    for (const QJsonValue& machine : runtime.value(QStringLiteral("machines")).toArray()) {
        if (machine.isString())
            machines.append(machine.toString());
    }
    machines_ = new QLineEdit(machines.join(QStringLiteral(", ")), page);
    machines_->setObjectName(QStringLiteral("machines"));
    machines_->setToolTip(tr("Tessaro workers as host:port (default port 7451), separated by "
                             "commas. Studio and every worker need the same KIVO_GRID_TOKEN in "
                             "their environment."));
    // Only a hint shown while the line is empty; text() still returns an empty string.
    machines_->setPlaceholderText(QStringLiteral("node1.example.com:7451, node2.example.com:7451"));
    form->addRow(tr("Grid machines:"), machines_);

    registry_ = new QLineEdit(storedString(runtime, QStringLiteral("registry")), page);
    registry_->setObjectName(QStringLiteral("registry"));
    registry_->setToolTip(tr("A Tessaro running with --registry. Every worker registered there "
                             "joins the run, in addition to any machines listed above."));
    registry_->setPlaceholderText(QStringLiteral("registry.example.com:7450"));
    form->addRow(tr("Grid registry:"), registry_);

    tls_ = checkBox(page,
                    tr("Encrypt with TLS (trust: KIVO_GRID_CA; client certificate: KIVO_GRID_CERT "
                       "/ KIVO_GRID_KEY)"),
                    "tls", storedBool(runtime, QStringLiteral("tls"), true));
    form->addRow(tls_);

    pairsPerTask_ = spinBox(page, "pairsPerTask", 0, 10000000,
                            storedWholeNumber(runtime, QStringLiteral("pairsPerTask"), 0));
    pairsPerTask_->setGroupSeparatorShown(true);
    // Qt shows this text in place of the number while the value equals the minimum, so the minimum
    // has to stay 0 for it to mean automatic. value() still returns 0.
    pairsPerTask_->setSpecialValueText(tr("Automatic"));
    pairsPerTask_->setToolTip(tr("Model points × scenarios per grid task. Automatic gives each "
                                 "machine about eight tasks."));
    form->addRow(tr("Task size:"), pairsPerTask_);

    splitOuterBy_ = keyedComboBox(page,
                                  {{tr("Products"), QStringLiteral("products")},
                                   {tr("Model point batches"), QStringLiteral("modelPointBatches")},
                                   {tr("Simulations"), QStringLiteral("simulations")}},
                                  storedString(runtime, QStringLiteral("splitOuterBy")));
    splitOuterBy_->setObjectName(QStringLiteral("splitOuterBy"));
    form->addRow(tr("Split outer run by:"), splitOuterBy_);

    batchSize_ = spinBox(page, "modelPointBatchSize", 1, 1000000,
                         storedWholeNumber(runtime, QStringLiteral("modelPointBatchSize"), 10000));
    batchSize_->setGroupSeparatorShown(true);
    form->addRow(tr("Batch size:"), batchSize_);

    threads_ =
        spinBox(page, "threads", 0, 1024, storedWholeNumber(runtime, QStringLiteral("threads"), 0));
    // Shown for 0, the box's minimum, as with the task size above.
    threads_->setSpecialValueText(tr("All cores"));
    form->addRow(tr("Worker threads:"), threads_);

    maxErrors_ = spinBox(page, "maxErrors", 0, 1000000,
                         storedWholeNumber(runtime, QStringLiteral("maxErrors"), 100));
    form->addRow(tr("Cancel after errors:"), maxErrors_);

    // Covers the four fields that matter only to a grid run; the split, batch size, threads and
    // error limit below stay editable for a local run too. Disabled fields keep their contents, so
    // switching to local and back loses nothing.
    const auto enableGrid = [this] {
        const bool grid = chosenKey(method_) == QStringLiteral("grid");
        // The casts give the braced list a single element type, without which the loop would not
        // compile, as the members point to different widget classes.
        for (QWidget* field : {static_cast<QWidget*>(machines_), static_cast<QWidget*>(registry_),
                               static_cast<QWidget*>(tls_), static_cast<QWidget*>(pairsPerTask_)})
            field->setEnabled(grid);
    };
    connect(method_, &QComboBox::currentIndexChanged, this, enableGrid);
    // The stored method was chosen before the connection was made, so no signal has set the
    // fields' state yet.
    enableGrid();
    tabWidget()->addTab(page, icons::action(icons::Action::RunMonitor),
                        tr("Runtime Configuration"));
}

} // namespace kivo::studio
