#include "core/decimal_text.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QString>

#include <bit>
#include <cstdint>

namespace kivo {
namespace {

// The reader must accept exactly what Qt's converter accepts and give the same bits.
void expectAsQt(const QString& text) {
    bool qtOk = false;
    const double qt = QStringView(text).toDouble(&qtOk);
    double ours = 0.0;
    const bool ok = readDecimal(text, ours);
    ASSERT_EQ(ok, qtOk) << text.toStdString();
    if (ok) {
        // Bits are compared because == would take -0.0 for 0.0 and would call a NaN unequal to
        // itself.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(ours), std::bit_cast<std::uint64_t>(qt))
            << text.toStdString();
    }
}

TEST(DecimalText, ReadsEveryFormAsQtDoes) {
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, so it shows whether ties are
    // rounded as Qt rounds them.
    const char* const texts[] = {
        // plain decimals
        "0", "-0", "7", "-7", "12.5", "-0.000", "0.1", "2.675", "0.30000000000000004",
        "9007199254740993", "123456789012345678901234567890.5", "1234567890123456789012345678901",
        // beyond the fast form, or not numbers
        "1.", ".5", "-.5", "+1", "1e3", "1E-3", "1e400", "-1e-400", "4.9e-324", "inf", "nan",
        "0x10", "1,5", " 1", "1 ", "", "-", "--1", "1-", "1.2.3", "12a", "\u0661",
        "12345678901234567890123456789012.5"};
    for (const char* text : texts)
        expectAsQt(QString::fromUtf8(text));
}

TEST(DecimalText, RandomDecimalsGiveQtsBits) {
    QRandomGenerator random(20261217);
    for (int i = 0; i < 20000; ++i) {
        QString text = random.bounded(2) ? QStringLiteral("-") : QString();
        text += QString::number(random.bounded(1'000'000'000));
        if (random.bounded(4) != 0) {
            text += QLatin1Char('.');
            // One to 18 places after an integer part of up to nine digits give at most 27 digits
            // in all.
            const int places = 1 + static_cast<int>(random.bounded(18));
            for (int p = 0; p < places; ++p)
                text += QChar(u'0' + static_cast<char16_t>(random.bounded(10)));
        }
        expectAsQt(text);
    }
}

} // namespace
} // namespace kivo
