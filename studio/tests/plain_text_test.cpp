// Outside texts shown as they are, and bounded: in tool tips, in rich-text labels and in the
// labels of message boxes and prompts.
#include "studio/plain_text.h"

#include "studio/testing/shown_text.h"

#include "core/bounded_text.h"
#include "core/tests/support/text_printers.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace kivo::studio::test {
namespace {

const QString kOrdinary = QStringLiteral("QuarterlyValuation");
// Markup past the first line does not make Qt take a text for rich text.
const QString kMarkupOnSecondLine = QStringLiteral("Run Plan\nruns/<b>Q</b>.runplan.json");
const QString kEscapedLooking = QStringLiteral("a &lt; b");

TEST(PlainTextTest, ToolTipsReadAsTheTextWithItsSpacesAndLineBreaks) {
    for (const QString& text :
         {kOrdinary, kMarkupOnSecondLine, kBigRedMarkup, kHeadlineMarkup, kBrokenName,
          kEscapedLooking, QStringLiteral("<i>two  spaces</i>\n\nafter a blank line")}) {
        EXPECT_EQ(shownToolTip(plainToolTip(text)), text);
    }
}

TEST(PlainTextTest, ToolTipsThatQtShowsAsTheyAreStayUnchanged) {
    for (const QString& text : {kOrdinary, kMarkupOnSecondLine, QStringLiteral("a < b")})
        EXPECT_EQ(plainToolTip(text), text);
}

TEST(PlainTextTest, QuotedTextsReadAsThemselvesInsideRichText) {
    for (const QString& text : {kOrdinary, kBigRedMarkup, kHeadlineMarkup, kBrokenName,
                                kEscapedLooking, QStringLiteral("1 < 2 & 3 > 2\n\nend")}) {
        EXPECT_EQ(readAs(QStringLiteral("<b>Outcome</b><br>") + htmlQuoted(text), Qt::RichText),
                  QStringLiteral("Outcome\n") + text);
    }
}

TEST(PlainTextTest, MessageBoxesAndPromptsShowTheirLabelsAsPlainText) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Run Failed"), kBigRedMarkup,
                    QMessageBox::Ok);
    box.setInformativeText(QStringLiteral("\u2022 ") + kBrokenName);
    showQuotedLabels(&box);
    EXPECT_EQ(shownDialogText(&box), kBigRedMarkup + "\n\u2022 " + kBrokenName);

    QInputDialog prompt;
    prompt.setLabelText(kHeadlineMarkup + "\n\nName:");
    showQuotedLabels(&prompt);
    EXPECT_EQ(shownDialogText(&prompt), kHeadlineMarkup + "\n\nName:");
}

// A text of 100,000 lines, a line of 10,000 characters without a space or of 20,000 words: a
// box or a prompt shows its start and a note, wraps it, and fits the screen with its buttons
// reachable; a box holds the whole text, bounded, in its details.
TEST(PlainTextTest, HugeTextsLeaveBoxesAndPromptsWithinTheScreen) {
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    const auto withinScreen = [&screen](QDialog& dialog) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        EXPECT_LE(dialog.width(), screen.width());
        EXPECT_LE(dialog.height(), screen.height());
        const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
        EXPECT_FALSE(buttons.isEmpty());
        for (const QPushButton* button : buttons) {
            if (button->isVisible())
                EXPECT_TRUE(
                    dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint()), button->size())))
                    << button->text().toStdString() << " is out of reach";
        }
    };
    for (const QString& text : {QString("a\n").repeated(100000), QString(10000, u'N'),
                                QString("word ").repeated(20000)}) {
        SCOPED_TRACE(text.left(12).toStdString());
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Pipeline Failed"), text,
                        QMessageBox::Ok);
        showQuotedLabels(&box);
        EXPECT_LE(box.text().size(), 2 * kShownCharacters);
        EXPECT_EQ(box.detailedText(), boundedText(text));
        withinScreen(box);

        QInputDialog prompt;
        prompt.setLabelText(text + QStringLiteral("\n\nName:"));
        showQuotedLabels(&prompt);
        EXPECT_LE(prompt.labelText().size(), 2 * kShownCharacters);
        withinScreen(prompt);
    }
}

// A short text is shown as it is; a long one keeps its start, says how long it was and may wrap.
TEST(PlainTextTest, FittedTextsKeepTheirStartAndSayTheyWereCut) {
    EXPECT_EQ(fittedText(kOrdinary), kOrdinary);
    EXPECT_EQ(fittedText("two\nlines"), "two\nlines");
    const QString fitted = fittedText(QString(10000, u'N'));
    EXPECT_TRUE(fitted.startsWith(QString(50, u'N') + QChar(0x200B)));
    EXPECT_EQ(readAs(fitted, Qt::PlainText), boundedText(QString(10000, u'N'), kShownCharacters));
    EXPECT_TRUE(shownToolTip(plainToolTip(QString("a\n").repeated(3000)))
                    .endsWith("\u2026 [lines left out: 2,992]"));
}

} // namespace
} // namespace kivo::studio::test
