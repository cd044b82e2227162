#include "core/xtbml_table.h"

#include "core/file_io.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kivo {

namespace {

// Published tables round their last age to 1 in decimal text; a hair above 1 is tolerated.
constexpr double kLargestRate = 1.000000000001;

// Published tables stop near age 121. A table's import writes one diagonal per age, so its
// size grows with the square of the ages: a bound keeps a small hostile file from growing
// into a payload of gigabytes.
constexpr int kOldestAge = 150;

bool matches(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

bool containsText(const QString& text, const QString& part) {
    return text.contains(part, Qt::CaseInsensitive);
}

QString inferSex(const QString& label) {
    if (containsText(label, QStringLiteral("Female")))
        return QStringLiteral("F");
    // A blended or percentage-mix table is not a male table even when it says Male.
    if (matches(label, QStringLiteral("\\bMale\\b")) &&
        !label.contains(QStringLiteral("% Male"), Qt::CaseSensitive) &&
        !containsText(label, QStringLiteral("Blended")))
        return QStringLiteral("M");
    return {};
}

QString inferSmoker(const QString& name) {
    if (matches(name, QStringLiteral("Non-?\\s?smoker|Nonsmoker")))
        return QStringLiteral("N");
    // "Smoker Distinct" names the family of tables, not the status: a smoker table of that
    // family says Smoker once more, before or after its sex ("Smoker Distinct Smoker Male",
    // "Smoker Distinct Male Smoker").
    QString status = name;
    status.remove(QStringLiteral("Smoker Distinct"), Qt::CaseInsensitive);
    if (containsText(status, QStringLiteral("Smoker")))
        return QStringLiteral("S");
    return {};
}

// Content types of rates of death: the insured lives and annuitant tables and the valuation
// (CSO/CET) tables. Projection scales and other improvement rates are not.
bool isMortalityContent(const QString& contentType) {
    return matches(contentType, QStringLiteral("\\bmortality\\b|\\bCSO\\b|\\bCET\\b")) &&
           !matches(contentType, QStringLiteral("improvement|projection"));
}

QString inferRiskClass(const QString& name) {
    // "Super Preferred" comes before "Preferred" so the longer class wins.
    for (const char* riskClass : {"Super Preferred", "Residual Standard", "Preferred"}) {
        if (containsText(name, QLatin1String(riskClass)))
            return QLatin1String(riskClass);
    }
    return {};
}

QString inferAgeBasis(const QString& label) {
    if (matches(label, QStringLiteral("\\bANB\\b|Age Nearest")))
        return QStringLiteral("ANB");
    if (matches(label, QStringLiteral("\\bALB\\b|Age Last")))
        return QStringLiteral("ALB");
    return {};
}

// 0 when the text is not a decimal integer that fits 32 bits.
int toIntOrZero(QStringView text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? value : 0;
}

// One streaming pass over an XTbML document. A select-and-ultimate file holds two <Table>
// elements (issue age x duration, then attained age) that both land in the same record.
class XtbmlParser {
public:
    explicit XtbmlParser(const QByteArray& bytes) : reader_(bytes) {}

    Outcome<XtbmlTable> run() {
        while (!reader_.atEnd()) {
            reader_.readNext();
            if (reader_.isStartElement()) {
                if (auto failure = startElement(); !failure.isEmpty())
                    return Outcome<XtbmlTable>::failure(failure);
            } else if (reader_.isEndElement() && reader_.name() == u"Axis" && !axes_.isEmpty()) {
                axes_.removeLast();
            }
        }
        if (auto failure = finish(); !failure.isEmpty())
            return Outcome<XtbmlTable>::failure(failure);
        return Outcome<XtbmlTable>::success(std::move(table_));
    }

private:
    QString elementText() {
        return reader_.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
    }

    // Returns a failure text, empty to go on.
    QString startElement() {
        const QStringView element = reader_.name();
        // The identity texts come from the content classification, before the first table.
        const bool beforeTables = tableCount_ < 0;
        if (element == u"Table") {
            ++tableCount_;
            scale_ = 1.0;
            axisDefinitions_ = 0;
        } else if (element == u"TableIdentity" && beforeTables) {
            table_.tableIdentity = toIntOrZero(elementText());
        } else if (element == u"TableName" && beforeTables) {
            table_.name = elementText().simplified();
        } else if (element == u"TableDescription" && beforeTables) {
            table_.description = elementText().simplified();
        } else if (element == u"TableReference" && beforeTables) {
            table_.reference = elementText().simplified();
        } else if (element == u"ProviderName" && beforeTables) {
            table_.provider = elementText().simplified();
        } else if (element == u"ContentType" && beforeTables) {
            contentType_ = elementText().simplified();
        } else if (element == u"ScalingFactor" && !beforeTables) {
            bool ok = false;
            const int exponent = elementText().trimmed().toInt(&ok);
            // Negated as a double: the int negation of the smallest int overflows.
            scale_ = ok ? std::pow(10.0, -double(exponent)) : 1.0;
        } else if (element == u"AxisDef") {
            ++axisDefinitions_;
        } else if (element == u"Axis") {
            axes_.append(toIntOrZero(reader_.attributes().value(QLatin1String("t"))));
        } else if (element == u"Y") {
            return rate();
        }
        return {};
    }

    QString rate() {
        bool validT = false;
        const int t = reader_.attributes().value(QLatin1String("t")).toInt(&validT);
        const QString text = elementText().trimmed();
        // A child element inside the rate is an XML error, reported once the reader stops.
        if (!validT || text.isEmpty() || reader_.hasError())
            return {};

        bool converted = false;
        const double value = scale_ * text.toDouble(&converted);
        if (!converted || !std::isfinite(value) || value < 0.0 || value > kLargestRate)
            return QStringLiteral("XTbML table %1: rate \"%2\" is not a probability.")
                .arg(QString::number(table_.tableIdentity), text);

        if (axisDefinitions_ >= 2) {
            const qsizetype depth = axes_.size();
            const int issueAge = depth >= 2 ? axes_.at(depth - 2) : depth == 1 ? axes_.first() : 0;
            if (issueAge < 0 || issueAge > kOldestAge)
                return ageOutOfRange(issueAge);
            if (t > kOldestAge)
                return QStringLiteral("XTbML table %1: duration %2 is above %3.")
                    .arg(QString::number(table_.tableIdentity), QString::number(t),
                         QString::number(kOldestAge));
            rawSelect_[issueAge].emplace_back(t, value);
        } else if (axisDefinitions_ == 1) {
            if (t < 0 || t > kOldestAge)
                return ageOutOfRange(t);
            table_.ultimateRates[t] = value;
        } else {
            return QStringLiteral("XTbML table %1: values without an axis definition.")
                .arg(table_.tableIdentity);
        }
        return {};
    }

    QString ageOutOfRange(int age) const {
        return QStringLiteral("XTbML table %1: age %2 is outside 0 to %3.")
            .arg(QString::number(table_.tableIdentity), QString::number(age),
                 QString::number(kOldestAge));
    }

    QString finish() {
        if (reader_.hasError())
            return QStringLiteral("Not a readable XTbML file: %1 (line %2).")
                .arg(reader_.errorString(), QString::number(reader_.lineNumber()));
        if (tableCount_ < 0)
            return QStringLiteral("Not an XTbML rate table (no <Table>).");
        // Tables that say nothing of their content are taken as mortality tables.
        if (!contentType_.isEmpty() && !isMortalityContent(contentType_))
            return QStringLiteral("XTbML table %1 holds \"%2\" rates, not rates of mortality.")
                .arg(QString::number(table_.tableIdentity), contentType_);
        if (rawSelect_.empty() && table_.ultimateRates.empty())
            return QStringLiteral("XTbML table %1 has no rates.").arg(table_.tableIdentity);

        for (auto& [issueAge, pairs] : rawSelect_) {
            std::sort(pairs.begin(), pairs.end());
            if (pairs.front().first != 1) {
                table_.omittedIssueAges.append(issueAge);
                continue;
            }
            std::vector<double> rates;
            rates.reserve(pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                const int expected = int(i) + 1;
                if (pairs[i].first != expected)
                    return QStringLiteral("XTbML table %1: issue age %2 has a gap at duration %3.")
                        .arg(table_.tableIdentity)
                        .arg(issueAge)
                        .arg(expected);
                rates.push_back(pairs[i].second);
            }
            table_.selectRates.emplace(issueAge, std::move(rates));
        }
        if (!rawSelect_.empty() && table_.selectRates.empty())
            return QStringLiteral("XTbML table %1: no issue age has select rates from duration 1.")
                .arg(table_.tableIdentity);

        const QString label = table_.name + QLatin1Char(' ') + table_.description;
        table_.sex = inferSex(label);
        table_.smoker = inferSmoker(table_.name);
        table_.riskClass = inferRiskClass(table_.name);
        table_.ageBasis = inferAgeBasis(label);
        return {};
    }

    QXmlStreamReader reader_;
    XtbmlTable table_;
    QString contentType_;
    int tableCount_ = -1;
    double scale_ = 1.0;
    int axisDefinitions_ = 0;
    QList<int> axes_;
    // Issue age -> (duration, rate) in file order; checked for gaps once the file is read.
    std::map<int, std::vector<std::pair<int, double>>> rawSelect_;
};

} // namespace

Outcome<XtbmlTable> XtbmlTable::parse(const QByteArray& bytes) {
    const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    auto parsed = XtbmlParser(bytes).run();
    if (parsed.ok())
        parsed->sha256 = digest;
    return parsed;
}

Outcome<XtbmlTable> XtbmlTable::load(const QString& path) {
    auto bytes = io::readFile(path, io::kJsonFileLimit);
    if (!bytes)
        return fail(bytes);
    auto parsed = parse(*bytes);
    if (!parsed)
        return Outcome<XtbmlTable>::failure(
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), parsed.error));
    return parsed;
}

std::size_t XtbmlTable::selectPeriod() const {
    std::size_t longest = 0;
    for (const auto& [issueAge, rates] : selectRates)
        longest = std::max(longest, rates.size());
    return longest;
}

QList<int> XtbmlTable::issueAges() const {
    QList<int> ages;
    if (!selectRates.empty()) {
        for (const auto& [issueAge, rates] : selectRates)
            ages.append(issueAge);
    } else {
        for (const auto& [age, rate] : ultimateRates)
            ages.append(age);
    }
    return ages;
}

std::vector<double> XtbmlTable::diagonal(int issueAge) const {
    std::vector<double> rates;
    long long age = issueAge;
    if (const auto select = selectRates.find(issueAge); select != selectRates.end()) {
        rates = select->second;
        age += static_cast<long long>(rates.size());
    }
    if (age > std::numeric_limits<int>::max())
        return rates;
    // Map keys ascend, so the walk follows consecutive entries while they stay contiguous.
    for (auto ultimate = ultimateRates.find(int(age));
         ultimate != ultimateRates.end() && ultimate->first == age; ++ultimate, ++age)
        rates.push_back(ultimate->second);
    return rates;
}

} // namespace kivo
