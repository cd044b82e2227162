#include "core/stable_hash.h"

#include <QString>

#include <gtest/gtest.h>

using namespace kivo;

// Published FNV-1a 64-bit reference values (from the FNV authors' test suite).
TEST(StableHash64, MatchesPublishedFnv1aVectors) {
    const struct {
        const char* text;
        std::uint64_t expected;
    } vectors[] = {
        {"", 0xcbf29ce484222325ULL},       {"a", 0xaf63dc4c8601ec8cULL},
        {"b", 0xaf63df4c8601f1a5ULL},      {"abc", 0xe71fa2190541574bULL},
        {"foobar", 0x85944171f73967e8ULL}, {"chongo was here!\n", 0x46810940eff5f915ULL},
    };
    for (const auto& vector : vectors)
        EXPECT_EQ(stableHash64(QString::fromLatin1(vector.text)), vector.expected) << vector.text;
}

TEST(StableHash64, HashesUtf8BytesWithoutNormalising) {
    const QString composed = QStringLiteral("\u00e9");          // é as one code point
    const QString decomposed = QStringLiteral("e\u0301");       // e plus combining acute
    EXPECT_EQ(stableHash64(composed), 0x0ac21707b7181e01ULL);   // bytes C3 A9
    EXPECT_EQ(stableHash64(decomposed), 0xc0c9d418ee802e1fULL); // bytes 65 CC 81
    EXPECT_NE(stableHash64(composed), stableHash64(decomposed));
}

TEST(StableHash64, UnitSeparatorJoinsAreDistinct) {
    // The study joins product and policy with U+001F; the separator must take part in the hash.
    const QString joined = QStringLiteral("TERM") + QChar(0x1f) + QStringLiteral("P1");
    EXPECT_NE(stableHash64(joined), stableHash64(QStringLiteral("TERMP1")));
    EXPECT_EQ(stableHash64(joined), stableHash64(QStringView(joined)));
}
