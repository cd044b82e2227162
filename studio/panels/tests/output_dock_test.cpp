/*
 * Checks the two tabs of an OutputDock: the problems of a project session and the lines of a
 * LogModel. Tests prepare the project or the log and usually build the dock afterwards, then read
 * the views or press the buttons; some change the session or the log under a living dock to see it
 * follow. Problems keep the session's order within each severity, while the log table shows a
 * filtered view, so its row numbers differ from those of the log. The chosen level is stored in
 * the settings, where a later dock finds it.
 */
#include "studio/panels/docks/output_dock.h"

#include "core/bounded_text.h"
#include "core/tests/support/text_printers.h"
#include "studio/app_settings.h"
#include "studio/icons.h"
#include "studio/log_model.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"
#include "support/dock_lookup.h"
#include "support/docks_project.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace kivo::studio {
namespace {

// The project and the log belong to the fixture, and docks are locals of the tests. A dock is
// therefore gone before the session and the model whose addresses it was given.
class OutputDockTest : public test::StudioTest {
protected:
    void SetUp() override { ASSERT_TRUE(project_.ok()); }

    std::unique_ptr<OutputDock> makeDock() {
        return std::make_unique<OutputDock>(&project_.session(), &log_);
    }
    static QTreeWidget* problems(OutputDock& dock) {
        return dock.findChild<QTreeWidget*>(QStringLiteral("problemsView"));
    }
    static QTableView* logView(OutputDock& dock) {
        return dock.findChild<QTableView*>(QStringLiteral("logView"));
    }
    static QTabWidget* tabs(OutputDock& dock) { return dock.findChild<QTabWidget*>(); }
    // The messages the log table shows, top to bottom.
    static QStringList shownMessages(OutputDock& dock) {
        // Read through the view's own model, so lines hidden by the level or the search are
        // missing here although the log still holds them. Column 3 carries the message.
        QStringList messages;
        const QAbstractItemModel* model = logView(dock)->model();
        for (int row = 0; row < model->rowCount(); ++row)
            messages << model->index(row, 3).data().toString();
        return messages;
    }
    void log(QtMsgType level, const char* message, const char* category = "kivo.studio") {
        log_.append({QDateTime(QDate(2026, 12, 17), QTime(4, 30, log_.rowCount())), level,
                     QString::fromLatin1(category), QString::fromLatin1(message)});
    }

    test::DocksProject project_;
    LogModel log_{nullptr};
};

TEST_F(OutputDockTest, ListsProblemsErrorsFirstKeepingTheSessionsOrderAndCountsThemInTheTitle) {
    // In index order: a warning, two errors, a warning.
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Alias.product.json"),
                               R"({"kind": "product", "schemaVersion": 1, "name": "Other"})"));
    // The product above gets a warning, since its name is not that of its file; this one lacks
    // "kind" and gets an error. The scenarios Broken and Renamed, which the project already has,
    // supply the other two problems.
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Bad.product.json"),
                               R"({"schemaVersion": 1, "name": "Bad"})"));
    ASSERT_TRUE(project_.rescan());
    auto dock = makeDock();

    QStringList rows;
    const QTreeWidget* view = problems(*dock);
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = view->topLevelItem(i);
        // Severity, file and line in one text. A problem without a line leaves the third column
        // empty, so its row ends with the bar.
        rows << QStringList{item->text(0), item->text(1), item->text(2)}.join(QLatin1Char('|'));
    }
    // The session lists the broken scenario third, at index 2, while the dock shows it second,
    // because the warning that came first moves behind both errors.
    const int brokenLine = project_.session().problems().at(2).line;
    ASSERT_GT(brokenLine, 0);
    // Within each severity the session's order holds: Bad before Broken, then Alias before
    // Renamed.
    EXPECT_EQ(rows, (QStringList{
                        "Error|model/products/Bad.product.json|",
                        QStringLiteral("Error|scenarios/Broken.scenario.json|%1").arg(brokenLine),
                        "Warning|model/products/Alias.product.json|",
                        "Warning|scenarios/Renamed.scenario.json|"}));
    const QTreeWidgetItem* first = view->topLevelItem(0);
    EXPECT_EQ(first->text(3), QStringLiteral("Missing \"kind\". Expected \"product\"."));
    EXPECT_EQ(first->toolTip(3), first->text(3));
    EXPECT_TRUE(test::sameIcon(first->icon(0), icons::error()));
    EXPECT_TRUE(test::sameIcon(view->topLevelItem(2)->icon(0), icons::warning()));
    EXPECT_EQ(view->header()->sortIndicatorSection(), 0);

    // The count covers errors and warnings together. The icon shows the worst of them, so one
    // error is enough for the error icon.
    EXPECT_EQ(tabs(*dock)->tabText(0), QStringLiteral("Problems (4)"));
    EXPECT_TRUE(test::sameIcon(tabs(*dock)->tabIcon(0), icons::error()));
}

// A problem quoting a name from a file reads as it is in its tool tip.
TEST_F(OutputDockTest, ProblemToolTipsReadAsTheMessage) {
    // The name differs from the file's, which produces a problem that quotes it, markup included.
    const QJsonObject product{
        {"kind", "product"}, {"schemaVersion", 1}, {"name", test::kBigRedMarkup}};
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Alias.product.json"),
                               QJsonDocument(product).toJson()));
    ASSERT_TRUE(project_.rescan());
    auto dock = makeDock();
    const QList<QTreeWidgetItem*> quoting =
        problems(*dock)->findItems(test::kBigRedMarkup, Qt::MatchContains, 3);
    ASSERT_EQ(quoting.size(), 1);
    // The tool tip is compared as a reader would see it, so markup in the name that took effect
    // there would make the two texts differ.
    EXPECT_EQ(test::shownToolTip(quoting.first()->toolTip(3)), quoting.first()->text(3));
}

// A problem quoting a name of millions of characters is listed cut, so that laying the tree
// out costs what it shows; what it shows starts as the message does.
TEST_F(OutputDockTest, AProblemQuotingAHugeNameIsListedCut) {
    // Again a name that is not the file's, so the message has to quote all five million
    // characters.
    const QString name(5'000'000, u'N');
    const QJsonObject product{{"kind", "product"}, {"schemaVersion", 1}, {"name", name}};
    ASSERT_TRUE(project_.write(QStringLiteral("model/products/Alias.product.json"),
                               QJsonDocument(product).toJson()));
    ASSERT_TRUE(project_.rescan());
    auto dock = makeDock();
    dock->resize(900, 300);
    dock->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dock.get()));
    // The first hundred characters are enough to find the row. The full name would match nothing,
    // because the list holds the message cut short.
    const QList<QTreeWidgetItem*> quoting =
        problems(*dock)->findItems(name.left(100), Qt::MatchContains, 3);
    ASSERT_EQ(quoting.size(), 1);
    const QTreeWidgetItem* item = quoting.first();
    QString whole;
    // The session keeps the message whole. It is the only one longer than the name, which is how
    // it is picked out.
    for (const Problem& problem : project_.session().problems())
        if (problem.message.size() > name.size())
            whole = problem.message;
    ASSERT_FALSE(whole.isEmpty());
    // Compared, not printed: a failure would quote millions of characters.
    EXPECT_TRUE(item->text(3) == boundedText(whole));
    // The tool tip may be somewhat longer than the cell's text, but it too must be bounded and not
    // carry the whole message.
    EXPECT_LE(item->toolTip(3).size(), 2 * kTextLimit);
}

TEST_F(OutputDockTest, ActivatingAProblemAsksForItsFileAndLine) {
    auto dock = makeDock();
    dock->resize(900, 300);
    // The tree has to be on screen: the keys need a visible widget and the double click needs the
    // place where the row was laid out.
    dock->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dock.get()));
    QTreeWidget* view = problems(*dock);
    QSignalSpy activated(dock.get(), &OutputDock::problemActivated);

    // The error has a line; the warning has none and activates with 0.
    view->setCurrentItem(view->topLevelItem(0));
    QTest::keyClick(view, Qt::Key_Return);
    const QTreeWidgetItem* warning = view->topLevelItem(1);
    EXPECT_TRUE(warning->text(2).isEmpty());
    // The rectangle is in the coordinates of the viewport, which is why the mouse events below go
    // there and not to the tree.
    const QRect cell = view->visualItemRect(warning);
    ASSERT_TRUE(cell.isValid());
    // A real double click: press and release, then the double-click event and its release.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, cell.center(),
                            view->viewport()->mapToGlobal(cell.center()), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &doubleClick);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, cell.center());

    // Exactly two, one from the Return key and one from the double click. The single click before
    // the double click must not count as an activation of its own.
    ASSERT_EQ(activated.count(), 2);
    EXPECT_EQ(activated[0][0].toString(), QStringLiteral("scenarios/Broken.scenario.json"));
    // Nothing was added to the project in this test, so the broken scenario is the session's first
    // problem as well as the dock's first row.
    EXPECT_EQ(activated[0][1].toInt(), project_.session().problems().at(0).line);
    EXPECT_GT(activated[0][1].toInt(), 0);
    EXPECT_EQ(activated[1][0].toString(), QStringLiteral("scenarios/Renamed.scenario.json"));
    EXPECT_EQ(activated[1][1].toInt(), 0);
}

TEST_F(OutputDockTest, FollowsTheSessionToWarningsOnlyAndToClose) {
    auto dock = makeDock();
    // The dock already exists when the file is mended and the project scanned again, so the new
    // list must reach it through the session. Only the warning about the renamed scenario remains,
    // and the icon of the tab drops to a warning.
    ASSERT_TRUE(project_.write(QStringLiteral("scenarios/Broken.scenario.json"),
                               R"({"kind": "scenario", "schemaVersion": 1, "name": "Broken"})"));
    ASSERT_TRUE(project_.rescan());
    EXPECT_EQ(problems(*dock)->topLevelItemCount(), 1);
    EXPECT_EQ(tabs(*dock)->tabText(0), QStringLiteral("Problems (1)"));
    EXPECT_TRUE(test::sameIcon(tabs(*dock)->tabIcon(0), icons::warning()));

    project_.session().close();
    // Closing leaves no trace of the old project: no rows, no count in the title, not even "(0)",
    // and no icon.
    EXPECT_EQ(problems(*dock)->topLevelItemCount(), 0);
    EXPECT_EQ(tabs(*dock)->tabText(0), QStringLiteral("Problems"));
    EXPECT_TRUE(tabs(*dock)->tabIcon(0).isNull());
}

TEST_F(OutputDockTest, ShowProblemsAndShowLogPickTheirTabButLeaveAHiddenDockHidden) {
    auto dock = makeDock();
    // The dock is never shown in this test. Choosing a tab must work all the same and must not
    // make the dock appear.
    dock->showLog();
    EXPECT_EQ(tabs(*dock)->currentIndex(), 1);
    dock->showProblems();
    EXPECT_EQ(tabs(*dock)->currentIndex(), 0);
    EXPECT_FALSE(dock->isVisible());
}

// One choice in the level list: the index of its entry, the level the settings then hold, and the
// messages still shown, in the order they were logged.
struct LevelCase {
    int entry;
    QtMsgType stored;
    QStringList shown;
};

TEST_F(OutputDockTest, TheLevelListFiltersByRankAndIsRemembered) {
    // Qt's numbers for these types do not follow their severity: QtInfoMsg has the highest value,
    // 4, yet ranks between debug and warning. A filter comparing the raw numbers would show info
    // lines under "Errors only".
    log(QtDebugMsg, "debug");
    log(QtInfoMsg, "info");
    log(QtWarningMsg, "warning");
    log(QtCriticalMsg, "critical");
    log(QtFatalMsg, "fatal");
    // None of the five types, within the values the type can hold: counts as info.
    log(QtMsgType(7), "unknown type");
    auto dock = makeDock();
    auto* levels = dock->findChild<QComboBox*>();
    ASSERT_EQ(levels->count(), 4);
    EXPECT_EQ(levels->currentText(), QStringLiteral("Info and above")); // nothing stored yet

    // Entry 1 is current at the start, so it comes last: choosing it first would change nothing
    // and would test neither the filter nor the storing.
    const LevelCase cases[] = {
        {0, QtDebugMsg, {"debug", "info", "warning", "critical", "fatal", "unknown type"}},
        {2, QtWarningMsg, {"warning", "critical", "fatal"}},
        {3, QtCriticalMsg, {"critical", "fatal"}},
        {1, QtInfoMsg, {"info", "warning", "critical", "fatal", "unknown type"}},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.entry);
        levels->setCurrentIndex(c.entry);
        EXPECT_EQ(shownMessages(*dock), c.shown);
        EXPECT_EQ(AppSettings::minimumLogLevel(), c.stored);
    }
}

TEST_F(OutputDockTest, AStoredLevelSelectsItsEntryAndAnUnlistedOneSelectsDebug) {
    // The fatal level has no entry of its own and falls back to the one that shows most.
    const std::pair<QtMsgType, const char*> cases[] = {
        {QtWarningMsg, "Warnings and errors"},
        {QtCriticalMsg, "Errors only"},
        {QtDebugMsg, "Debug and above"},
        {QtFatalMsg, "Debug and above"},
    };
    for (const auto& [stored, entry] : cases) {
        SCOPED_TRACE(entry);
        // Stored before the dock is built, since the dock picks its entry while it is constructed.
        AppSettings::setMinimumLogLevel(stored);
        auto dock = makeDock();
        EXPECT_EQ(dock->findChild<QComboBox*>()->currentText(), QString::fromUtf8(entry));
        // Building the dock stores nothing.
        EXPECT_EQ(AppSettings::minimumLogLevel(), stored);
    }
}

TEST_F(OutputDockTest, TheSearchTextIsTrimmedAndMatchesAnyColumnIgnoringCase) {
    // Three lines are warnings and the fourth is a debug line, hidden by the initial level.
    // "Saved" holds the word only in its category, so finding it shows that the search goes beyond
    // the message.
    log(QtWarningMsg, "Disk full");
    log(QtWarningMsg, "Saved", "kivo.disk");
    log(QtWarningMsg, "Scan finished");
    log(QtDebugMsg, "disk probe");
    auto dock = makeDock();
    auto* search = dock->findChild<QLineEdit*>();
    EXPECT_EQ(search->placeholderText(), QStringLiteral("Search log…"));

    search->setText(QStringLiteral("  disk "));
    EXPECT_EQ(shownMessages(*dock), (QStringList{"Disk full", "Saved"}));
    search->setText(QStringLiteral("WARNING"));
    // "WARNING" occurs in no message. It matches the level column of all three warnings, whatever
    // the case.
    EXPECT_EQ(shownMessages(*dock).size(), 3);
    search->setText(QStringLiteral("   "));
    // Blanks alone are trimmed to nothing and filter nothing out. The debug line stays hidden,
    // because the level still applies beside the search.
    EXPECT_EQ(shownMessages(*dock), (QStringList{"Disk full", "Saved", "Scan finished"}));
    search->setText(QStringLiteral("nowhere"));
    EXPECT_TRUE(shownMessages(*dock).isEmpty());
}

TEST_F(OutputDockTest, CopyPutsTheSelectedOrElseEveryShownRowOldestFirstOnTheClipboard) {
    log(QtInfoMsg, "first");
    log(QtDebugMsg, "hidden");
    log(QtWarningMsg, "second");
    log(QtInfoMsg, "third");
    auto dock = makeDock();
    QPushButton* copy = test::buttonWithText(*dock, "Copy");
    ASSERT_NE(copy, nullptr);

    copy->click();
    // With nothing selected all shown rows are copied. The debug line is row 1 of the log, which
    // leaves rows 0, 2 and 3.
    EXPECT_EQ(QApplication::clipboard()->text(), log_.toPlainText({0, 2, 3}));

    // Selected from the bottom up, copied in the log's order.
    QTableView* view = logView(*dock);
    // Row 2 of the table is row 3 of the log, since the hidden debug line is not counted. The
    // copied rows must be translated back, giving 0 and 3.
    view->selectionModel()->select(view->model()->index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(view->model()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), log_.toPlainText({0, 3}));
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral("[kivo.studio] third")));

    view->clearSelection();
    // With no row shown and none selected, Copy still sets the clipboard, to an empty text,
    // instead of leaving the previous copy there.
    dock->findChild<QLineEdit*>()->setText(QStringLiteral("nowhere"));
    copy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST_F(OutputDockTest, ClearEmptiesTheWholeLogIncludingHiddenRows) {
    log(QtDebugMsg, "hidden");
    log(QtInfoMsg, "shown");
    auto dock = makeDock();
    // The button empties the log itself and not just what the filter lets through, so the debug
    // line goes as well.
    test::buttonWithText(*dock, "Clear")->click();
    EXPECT_EQ(log_.rowCount(), 0);
    EXPECT_TRUE(shownMessages(*dock).isEmpty());
}

TEST_F(OutputDockTest, NewLinesKeepTheTableAtTheBottomOnlyWhileTheUserIsThere) {
    // Enough lines to overflow a dock 240 pixels high, so that there is something to scroll.
    for (int i = 0; i < 100; ++i)
        log(QtInfoMsg, "line");
    auto dock = makeDock();
    dock->resize(700, 240);
    dock->show();
    dock->showLog();
    QTableView* view = logView(*dock);
    QScrollBar* bar = view->verticalScrollBar();
    EXPECT_EQ(view->rowHeight(0), view->fontMetrics().height() + 4);
    view->scrollToBottom();
    // With nothing to scroll, the value and the maximum would both be 0 and the check for the
    // bottom would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);

    log(QtInfoMsg, "newest");
    // Gives the view the chance to lay out the new row and scroll before the position is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());

    // Near the top, as if the user were reading older lines. The next line must not pull the table
    // away from there.
    bar->setValue(3);
    log(QtInfoMsg, "newer still");
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 3);
}

} // namespace
} // namespace kivo::studio
