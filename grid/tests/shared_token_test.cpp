/*
 * Runs tokenFromEnvironment() against a table of values. Each row sets KIVO_GRID_TOKEN or removes
 * it, reads the token, removes the variable again and then checks either the exact error text or
 * the returned bytes. The process environment is shared by all rows, so each one establishes its
 * own state before reading.
 */
#include "grid/wire/shared_token.h"

#include "core/tests/support/text_printers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace kivo::grid;

namespace {

struct TokenCase {
    const char* name;
    std::optional<QString> value; // absent: the variable is unset
    QString error;                // empty: accepted
};

// Expected for an empty value as well as for an absent one; the length error starts at one
// character.
const QString notSet = QStringLiteral(
    "KIVO_GRID_TOKEN is not set. Set the same secret (at least 16 characters) on Studio's "
    "machine and on every worker.");
const QString tooShort = QStringLiteral("KIVO_GRID_TOKEN must be at least 16 characters.");

const TokenCase tokenCases[] = {
    {"unset", std::nullopt, notSet},
    {"empty", QString(), notSet},
    {"fifteen_ascii", QString(15, QLatin1Char('k')), tooShort},
    {"sixteen_ascii", QString(16, QLatin1Char('k')), {}},
    // Bytes count, not characters: eight two-byte characters make sixteen bytes.
    {"eight_two_byte_characters", QString(8, QChar(0x00E9)), {}},
    {"seven_two_byte_characters", QString(7, QChar(0x00E9)), tooShort},
    {"five_three_byte_characters", QString(5, QChar(0x20AC)), tooShort},
    {"untrimmed_spaces_count", QStringLiteral("  fourteen-chars"), {}},
};

class TokenTable : public testing::TestWithParam<TokenCase> {};

TEST_P(TokenTable, ReadsTheEnvironment) {
    const TokenCase& c = GetParam();
    if (c.value)
        ASSERT_EQ(setenv("KIVO_GRID_TOKEN", c.value->toUtf8().constData(), 1), 0);
    else
        ASSERT_EQ(unsetenv("KIVO_GRID_TOKEN"), 0);
    const auto token = tokenFromEnvironment();
    // Removed before the checks, because a failing ASSERT returns from the body and would leave
    // the variable set for later tests.
    unsetenv("KIVO_GRID_TOKEN");
    if (!c.error.isEmpty()) {
        EXPECT_EQ(token.error, c.error);
        return;
    }
    ASSERT_TRUE(token.ok()) << token.error.toStdString();
    // Nothing may be trimmed: two leading spaces plus fourteen characters make 16 bytes, and the
    // spaces must come back too.
    EXPECT_EQ(*token, c.value->toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Tokens, TokenTable, testing::ValuesIn(tokenCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
