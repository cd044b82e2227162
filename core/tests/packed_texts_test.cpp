#include "core/packed_texts.h"

#include <gtest/gtest.h>

#include <QList>

#include <optional>

using namespace kivo;

TEST(PackedTexts, TextsAreOrdinaryStringsThatOutliveTheirStore) {
    QList<QString> texts;
    QList<QString> expected;
    {
        PackedTexts store;
        // Enough texts to fill several blocks, with texts too long to pack among them.
        for (int i = 0; i < 5000; ++i) {
            const QString text = i % 1000 == 999 ? QString(100, QChar(u'x' + i % 3))
                                                 : QStringLiteral("POL%1").arg(i);
            texts.append(store.text(text));
            expected.append(text);
        }
        texts.append(store.text(u""));
        expected.append(QStringLiteral(""));
    }
    ASSERT_EQ(texts, expected);
    for (const QString& text : texts) {
        // Each one ends where it should, for callers that read it as a C string.
        EXPECT_EQ(text.utf16()[text.size()], 0);
    }

    // A changed text leaves its neighbours alone, whichever order they go in.
    texts[1].append(QStringLiteral("-changed"));
    texts[2][0] = u'Q';
    texts[3].prepend(u'>');
    texts[4].clear();
    texts.remove(10, 2000);
    EXPECT_EQ(texts[0], "POL0");
    EXPECT_EQ(texts[1], "POL1-changed");
    EXPECT_EQ(texts[2], "QOL2");
    EXPECT_EQ(texts[3], ">POL3");
    EXPECT_TRUE(texts[4].isEmpty());
    EXPECT_EQ(texts[5], "POL5");
    EXPECT_EQ(texts[10], "POL2010");
    EXPECT_EQ(texts.back(), "");
}

TEST(PackedTexts, TheLastTextOfABlockCanGrowInPlaceSafely) {
    std::optional<QString> survivor;
    {
        PackedTexts store;
        QList<QString> neighbours;
        for (int i = 0; i < 10; ++i)
            neighbours.append(store.text(QStringLiteral("N%1").arg(i)));
        survivor = neighbours[4];
    }
    // Alone in its block now: growing it may reuse the space its neighbours had.
    survivor->append(QString(50, u'z'));
    EXPECT_EQ(*survivor, QStringLiteral("N4") + QString(50, u'z'));
}
