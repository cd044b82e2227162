/*
 * Checks how a failure travels between result types without losing its text. parsed() produces the
 * first failure, doubled() and checked() hand it on through fail() to a different result type, and
 * the tests compare the text that arrives. The remaining tests cover empty failure texts and
 * taking a move-only value out.
 */
#include "core/outcome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kivo {
namespace {

Outcome<int> parsed(const QString& text) {
    bool ok = false;
    // toInt() returns 0 when it fails, which is also a valid number, so only the flag can tell "0"
    // from "x1".
    const int number = text.toInt(&ok);
    if (!ok)
        return fail(QStringLiteral("Not a number: %1").arg(text));
    return Outcome<int>::success(number);
}

// Passes a failure on without naming either result type.
Outcome<std::string> doubled(const QString& text) {
    const Outcome<int> number = parsed(text);
    if (!number)
        return fail(number);
    // Reached only with a value present: "21" parses to 21 and becomes the text "42".
    return Outcome<std::string>::success(std::to_string(*number * 2));
}

Status checked(const QString& text) {
    const Outcome<int> number = parsed(text);
    if (!number)
        return fail(number);
    return Status::success();
}

TEST(OutcomeTest, FailurePassesOnToAnotherValueTypeWithItsText) {
    const Outcome<std::string> result = doubled(QStringLiteral("x1"));
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.value.has_value());
    EXPECT_EQ(result.error, QStringLiteral("Not a number: x1"));

    const Outcome<std::string> good = doubled(QStringLiteral("21"));
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, "42");
    EXPECT_EQ(good->size(), 2u);
    EXPECT_TRUE(good.error.isEmpty());
}

TEST(OutcomeTest, FailurePassesOnToStatus) {
    EXPECT_EQ(checked(QStringLiteral("y")).error, QStringLiteral("Not a number: y"));
    EXPECT_TRUE(checked(QStringLiteral("7")).ok());
    const Status status = checked(QStringLiteral("y"));
    // The opposite direction to checked(): a failed Status becomes a failed Outcome.
    const Outcome<int> fromStatus = fail(status);
    EXPECT_EQ(fromStatus.error, QStringLiteral("Not a number: y"));
}

// A status with an empty text would read as success, so an empty failure gets the general text;
// an outcome keeps its producer's text unchanged, as its static failure() always has.
TEST(OutcomeTest, EmptyFailureTextFollowsEachTypesRule) {
    const Status status = fail(QString());
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(status.error, QStringLiteral("Unknown error"));
    EXPECT_EQ(Status::failure(QString()).error, QStringLiteral("Unknown error"));

    const Outcome<int> outcome = fail(QString());
    EXPECT_FALSE(outcome.ok());
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_EQ(Outcome<int>::failure(QStringLiteral("kept")).error, QStringLiteral("kept"));
}

TEST(OutcomeTest, MoveOnlyValueIsTakenFromAnRvalueOutcome) {
    Outcome<std::unique_ptr<int>> owned =
        Outcome<std::unique_ptr<int>>::success(std::make_unique<int>(5));
    // A unique_ptr cannot be copied, so the outcome must be an rvalue for its value to be moved
    // out.
    const std::unique_ptr<int> taken = *std::move(owned);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, 5);
}

} // namespace
} // namespace kivo
