// Outside texts shown as they are: in tool tips, in rich-text labels and in the labels of
// message boxes and prompts.
#include "studio/plain_text.h"

#include "studio/testing/shown_text.h"

#include "core/tests/support/text_printers.h"

#include <QInputDialog>
#include <QMessageBox>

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

} // namespace
} // namespace kivo::studio::test
