#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

namespace kivo::storage {

// The control report of one pipeline run: what was read, what each step did, the totals and
// their reconciliation, and whether the model point file was written. Written to the run
// folder as "control_report.json" and read back by the studio's report view.
struct PipelineReport {
    struct Step {
        QString step;
        QString type;
        std::int64_t rowsIn = 0;
        std::int64_t rowsOut = 0;
        std::int64_t excluded = 0;
        std::int64_t rejected = 0;

        friend bool operator==(const Step&, const Step&) = default;
    };

    struct Totals {
        std::int64_t rows = 0;
        double policies = 0.0;
        double faceAmount = 0.0;
        double annualPremium = 0.0;
        bool amountsKnown = false; // both SUM_ASSURED and ANNUAL_PREM were measured

        friend bool operator==(const Totals&, const Totals&) = default;
    };

    struct Reconciliation {
        QString measure;
        double input = 0.0;
        double output = 0.0;
        double excluded = 0.0;
        double rejected = 0.0;
        bool ok = false;

        friend bool operator==(const Reconciliation&, const Reconciliation&) = default;
    };

    QString pipeline;
    QString runFolder; // absolute; never written to the file
    QDateTime started; // UTC
    QDateTime finished;
    QString sourceName;
    QString sourceConnector;
    QString sourceLocation; // file connectors: the location as written; PostgreSQL: the query
    QString sourceSha256;
    QString outputPath; // as the pipeline gives it
    QString outputSha256;
    QList<Step> steps;
    Totals inputTotals;
    Totals outputTotals;
    Totals excludedTotals;
    Totals rejectedTotals;
    QMap<QString, std::int64_t> excludedByReason;
    QMap<QString, std::int64_t> rejectedByRule;
    QList<Reconciliation> reconciliation;
    bool written = false;
    QString outcome;

    friend bool operator==(const PipelineReport&, const PipelineReport&) = default;

    QJsonObject toJson() const;
    // Accepts any object: what is missing or of another type reads as empty, zero or false.
    static PipelineReport fromJson(const QJsonObject& object);
};

// A UTC time as the report and the run manifest write it: ISO 8601 with seconds and a "Z".
QString utcTimeText(const QDateTime& time);

QJsonObject totalsToJson(const PipelineReport::Totals& totals);
QJsonObject countsToJson(const QMap<QString, std::int64_t>& counts);
PipelineReport::Totals totalsFromJson(const QJsonObject& object);

} // namespace kivo::storage
