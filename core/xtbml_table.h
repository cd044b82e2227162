#pragma once

#include "core/outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <map>
#include <vector>

namespace kivo {

// One rate table published in the Society of Actuaries' XTbML format: its identity texts,
// the attributes inferred from its name, and its select and ultimate rates as decimal
// probabilities (the file's scaling factor already applied).
struct XtbmlTable {
    int tableIdentity = 0;
    QString name;
    QString description;
    QString reference;
    QString provider;
    QString ageBasis;  // "ANB", "ALB" or empty
    QString sex;       // "F", "M" or empty
    QString smoker;    // "N", "S" or empty
    QString riskClass; // "Super Preferred", "Residual Standard", "Preferred" or empty
    QByteArray sha256; // of the parsed bytes, 64 lowercase hexadecimal digits
    // Issue age -> rates for durations 1, 2, ... (never empty, never with a gap).
    std::map<int, std::vector<double>> selectRates;
    // Attained age -> rate.
    std::map<int, double> ultimateRates;
    // Issue ages with select values in the file but none for duration 1, ascending.
    QList<int> omittedIssueAges;

    static Outcome<XtbmlTable> parse(const QByteArray& bytes);
    static Outcome<XtbmlTable> load(const QString& path);

    // Length of the longest select vector; 0 without select rates.
    std::size_t selectPeriod() const;
    // Select issue ages, or the ultimate attained ages for a table without select rates.
    QList<int> issueAges() const;
    // The rates met by a policy issued at `issueAge` in policy years 1, 2, ...: its select
    // vector, then the ultimate rates up to the first missing attained age.
    std::vector<double> diagonal(int issueAge) const;
};

} // namespace kivo
