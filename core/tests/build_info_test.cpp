/*
 * Pins the version to 0.1.0 and holds the other build texts to a shape rather than a value, so the
 * tests pass on whichever commit or day they are built.
 */
#include "core/build_info.h"

#include <QDate>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace kivo;

TEST(BuildInfo, TextsKeepTheirDocumentedForms) {
    const struct {
        const char* what;
        QString (*text)();
        const char* pattern;
    } cases[] = {
        {"version", &build::version, "^0\\.1\\.0$"},
        {"gitDescribe", &build::gitDescribe, "^[0-9a-f]{7}$"},
        {"gitCommit", &build::gitCommit, "^[0-9a-f]{40}$"},
        {"buildDate", &build::buildDate, "^\\d{4}-\\d{2}-\\d{2}$"},
        {"buildType", &build::buildType, "^\\S+$"},
        {"compiler", &build::compiler, "^\\S+ \\S+$"},
    };
    for (const auto& testCase : cases) {
        const QString text = testCase.text();
        EXPECT_TRUE(QRegularExpression(testCase.pattern).match(text).hasMatch())
            << testCase.what << ": " << text.toStdString();
        EXPECT_EQ(testCase.text(), text) << testCase.what << " changes between calls";
    }
    // The pattern alone would accept a month 13 or a day 45; parsing as an ISO date also rejects
    // days that do not exist.
    EXPECT_TRUE(QDate::fromString(build::buildDate(), Qt::ISODate).isValid());
}

TEST(BuildInfo, DescribeIsTheStartOfTheCommit) {
    EXPECT_TRUE(build::gitCommit().startsWith(build::gitDescribe()));
}
