/*
 * Exercises LogModel both as a table filled directly through append() and as the receiver of Qt's
 * log messages. In the second role a message takes two paths: it is passed on at once to the
 * handler that was there before, played here by Recorder, and it reaches the model as a queued
 * append that needs the event loop to run. That is why tests call processEvents() before they
 * count rows but not before they read the recorder. Further tests cover threads, destruction while
 * logging, the row limit and the text export.
 */
#include "studio/log_model.h"

#include "studio/icons.h"
#include "studio/log_categories.h"
#include "studio/testing/isolated_settings.h"
#include "studio/testing/shown_text.h"

#include "core/tests/support/text_printers.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPalette>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using kivo::studio::LogEntry;
using kivo::studio::LogModel;

namespace {

// The handler in place before the model's: records every message it is passed.
struct Recorder {
    // Several tests log from many threads at once, and Qt calls the handler on the thread that
    // logs, so the list needs a lock.
    static std::mutex mutex;
    static std::vector<QString> messages;

    static void handle(QtMsgType, const QMessageLogContext&, const QString& text) {
        std::lock_guard lock(mutex);
        messages.push_back(text);
    }
    // Hands over the messages and leaves the list empty, so each call returns only what came in
    // since the one before.
    static std::vector<QString> take() {
        std::lock_guard lock(mutex);
        return std::exchange(messages, {});
    }
};
std::mutex Recorder::mutex;
std::vector<QString> Recorder::messages;

// Every test starts with the recorder as Qt's handler and leaves Qt's handler as it found it.
class LogModelTest : public kivo::studio::test::StudioTest {
protected:
    void SetUp() override {
        original_ = qInstallMessageHandler(&Recorder::handle);
        // Drops whatever an earlier test left, since the list is static and outlives the fixture.
        Recorder::take();
    }
    void TearDown() override {
        // The model's handler has to go first: taking it off puts the recorder back, and only then
        // can the original handler be restored for good. The other way round, the recorder would
        // stay installed after the test.
        LogModel::installMessageHandler(nullptr);
        qInstallMessageHandler(original_);
    }

    // The fixed time has parts that need leading zeros, so that "05:06:07.089" also checks the
    // padding.
    static LogEntry entry(QtMsgType level, const QString& category, const QString& message) {
        return {QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)), level, category, message};
    }

    static QVariant cell(const LogModel& model, int row, int column, int role) {
        return model.data(model.index(row, column), role);
    }

private:
    QtMessageHandler original_ = nullptr;
};

// QIcon has no comparison of its own, so icons are compared as images. A variant without an icon
// gives a null image.
QImage imageOf(const QVariant& icon) {
    return icon.value<QIcon>().pixmap(16, 16).toImage();
}

TEST_F(LogModelTest, ShapeAndHeaders) {
    LogModel model(nullptr);
    model.append(entry(QtInfoMsg, "", "m"));
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.columnCount(), 4);
    // The model is a flat table: below a valid index there are neither rows nor columns.
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(model.columnCount(model.index(0, 0)), 0);
    const char* headers[] = {"Time", "Level", "Category", "Message"};
    for (int section = 0; section < 4; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal).toString(), headers[section]);
        EXPECT_FALSE(model.headerData(section, Qt::Vertical).isValid());
        EXPECT_FALSE(model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());
    // Row 1 lies just past the only row, so the index is invalid and the model must answer with an
    // empty variant.
    EXPECT_FALSE(cell(model, 1, 0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(cell(model, 0, 0, Qt::EditRole).isValid());
}

TEST_F(LogModelTest, DataByLevelAndRole) {
    const QImage critical = imageOf(QVariant(kivo::studio::icons::error()));
    const QImage warning = imageOf(QVariant(kivo::studio::icons::warning()));
    // Debug and info share this icon; debug rows are told apart by their grey text.
    const QImage information = imageOf(QVariant(kivo::studio::icons::info()));
    const struct {
        QtMsgType level;
        const char* name;
        QImage icon;
        bool greyed;
    } cases[] = {
        {QtDebugMsg, "Debug", information, true},
        {QtInfoMsg, "Info", information, false},
        {QtWarningMsg, "Warning", warning, false},
        {QtCriticalMsg, "Error", critical, false},
        {QtFatalMsg, "Fatal", critical, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogModel model(nullptr);
        model.append(entry(c.level, "kivo.run", "50% done"));
        for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
            EXPECT_EQ(cell(model, 0, 0, role).toString(), "05:06:07.089");
            EXPECT_EQ(cell(model, 0, 1, role).toString(), c.name);
            EXPECT_EQ(cell(model, 0, 2, role).toString(), "kivo.run");
            EXPECT_EQ(cell(model, 0, 3, role).toString(), "50% done");
        }
        EXPECT_EQ(imageOf(cell(model, 0, 1, Qt::DecorationRole)), c.icon);
        // Only the level column carries an icon.
        for (const int column : {0, 2, 3})
            EXPECT_FALSE(cell(model, 0, column, Qt::DecorationRole).isValid());
        for (int column = 0; column < 4; ++column) {
            // The level is offered in every column, so any cell of a row will do to ask for it.
            EXPECT_EQ(cell(model, 0, column, LogModel::kLevelRole).toInt(), int(c.level));
            const QVariant foreground = cell(model, 0, column, Qt::ForegroundRole);
            if (c.greyed) {
                EXPECT_EQ(foreground.value<QBrush>(),
                          QApplication::palette().brush(QPalette::Disabled, QPalette::Text));
            } else {
                // No brush at all, rather than the normal text colour, leaves the choice to the
                // view.
                EXPECT_FALSE(foreground.isValid());
            }
        }
    }
    EXPECT_EQ(LogModel::levelName(QtMsgType(7)), "Info"); // none of the five types
}

// A message quoting markup from a file or a database reads as it is in its tool tip.
TEST_F(LogModelTest, MessageToolTipsReadAsTheMessage) {
    using namespace kivo::studio::test;
    LogModel model(nullptr);
    const QString messages[] = {"50% done", kBigRedMarkup, kHeadlineMarkup, kBrokenName};
    for (const QString& message : messages)
        model.append(entry(QtWarningMsg, "kivo.studio", message));
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_EQ(cell(model, row, 3, Qt::DisplayRole).toString(), messages[row]);
        // Qt takes a tool tip that looks like markup for rich text, so its raw text may have to
        // differ from the message. What counts is the text a reader would see, while the display
        // role above stays raw.
        EXPECT_EQ(shownToolTip(cell(model, row, 3, Qt::ToolTipRole).toString()), messages[row]);
    }
}

TEST_F(LogModelTest, CapturedMessagesArriveThroughTheEventLoop) {
    LogModel model(nullptr);
    LogModel::installMessageHandler(&model);
    const QDateTime before = QDateTime::currentDateTime();
    qCWarning(kivo::studio::logStudio) << "Could not open";
    EXPECT_EQ(model.rowCount(), 0) << "the append is queued, also on the model's thread";
    QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(cell(model, 0, 1, Qt::DisplayRole).toString(), "Warning");
    EXPECT_EQ(cell(model, 0, 2, Qt::DisplayRole).toString(), "kivo.studio");
    EXPECT_EQ(cell(model, 0, 3, Qt::DisplayRole).toString(), "Could not open");
    const QString time = cell(model, 0, 0, Qt::DisplayRole).toString();
    EXPECT_GE(QTime::fromString(time, "HH:mm:ss.zzz"), before.time().addMSecs(-1));
    // The previous handler gets the message too, with its text unchanged, so capturing takes
    // nothing away from other output.
    EXPECT_EQ(Recorder::take(), std::vector<QString>{"Could not open"});
}

TEST_F(LogModelTest, CategoryNamedDefaultShowsEmpty) {
    LogModel model(nullptr);
    LogModel::installMessageHandler(&model);
    // Only the exact name "default", which Qt gives to messages without a category, is shown as
    // empty. "Default" and "kivo.default" check that neither letter case nor a part of the name is
    // enough.
    QLoggingCategory upper("Default");
    QLoggingCategory containing("kivo.default");
    qInfo("no category given");
    qCInfo(upper) << "upper";
    qCInfo(containing) << "containing";
    // A context made this way has a null category, which must be shown as empty and not read as
    // text.
    qt_message_output(QtInfoMsg, QMessageLogContext(), "no context");
    QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), 4);
    const char* expected[] = {"", "Default", "kivo.default", ""};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(cell(model, row, 2, Qt::DisplayRole).toString(), expected[row]) << row;
}

TEST_F(LogModelTest, InstallingTwiceInstallsOnceAndNullPutsThePreviousHandlerBack) {
    LogModel first(nullptr);
    LogModel second(nullptr);
    LogModel::installMessageHandler(&first);
    // The second call only changes the receiver. If it also took the model's own handler for the
    // previous one, messages would be passed back to that handler instead of on to the recorder.
    LogModel::installMessageHandler(&second);
    qInfo("one");
    QCoreApplication::processEvents();
    EXPECT_EQ(Recorder::take(), std::vector<QString>{"one"}) << "passed on exactly once";
    EXPECT_EQ(first.rowCount(), 0);
    EXPECT_EQ(second.rowCount(), 1);

    LogModel::installMessageHandler(nullptr);
    qInfo("two");
    QCoreApplication::processEvents();
    EXPECT_EQ(second.rowCount(), 1);
    EXPECT_EQ(Recorder::take(), std::vector<QString>{"two"});

    // Removing twice does no harm. qInstallMessageHandler returns the handler it replaces, which
    // shows that the recorder is in place again.
    LogModel::installMessageHandler(nullptr);
    const QtMessageHandler current = qInstallMessageHandler(&Recorder::handle);
    EXPECT_EQ(current, &Recorder::handle);
}

TEST_F(LogModelTest, ADestroyedModelReceivesNothingAndMessagesStillPassOn) {
    auto model = std::make_unique<LogModel>(nullptr);
    LogModel::installMessageHandler(model.get());
    qInfo("queued before the model goes");
    // The append of the first message is still queued here. It must vanish with the model, or
    // processEvents() would call into a destroyed object.
    model.reset();
    qInfo("after");
    QCoreApplication::processEvents();
    EXPECT_EQ(Recorder::take(), (std::vector<QString>{"queued before the model goes", "after"}));
}

TEST_F(LogModelTest, MessagesFromSeveralThreadsArriveInOrderPerThread) {
    LogModel model(nullptr);
    LogModel::installMessageHandler(&model);
    constexpr int kThreads = 4;
    constexpr int kMessages = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value, because the loop variable changes while the
        // threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < kMessages; ++i)
                qCInfo(kivo::studio::logRun, "%d %d", t, i);
        });
    }
    // Once the threads have ended, all their appends are queued, so one run of the event loop
    // delivers them. The 2000 rows stay far below the limit, so none is dropped.
    for (auto& thread : threads)
        thread.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(model.rowCount(), kThreads * kMessages);
    // Holds the number each thread should show next. Rows of different threads may mix freely, but
    // within one thread they must count up from 0 without gaps.
    std::vector<int> next(kThreads, 0);
    for (int row = 0; row < model.rowCount(); ++row) {
        const QStringList parts = cell(model, row, 3, Qt::DisplayRole).toString().split(' ');
        const int t = parts.at(0).toInt();
        EXPECT_EQ(parts.at(1).toInt(), next[t]++) << "thread " << t;
    }
    EXPECT_EQ(Recorder::take().size(), size_t(kThreads * kMessages));
}

TEST_F(LogModelTest, ModelDestroyedWhileSeveralThreadsLog) {
    constexpr int kThreads = 4;
    std::atomic<bool> stop = false;
    std::atomic<int> logged = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Captures the flag and the counter by reference, so the threads have to be joined before
        // these go out of scope.
        threads.emplace_back([&] {
            while (!stop) {
                qCDebug(kivo::studio::logRun) << "tick";
                // Counted after the logging call has returned, by which time the recorder has the
                // message. Once the threads are joined the two numbers must be equal, however the
                // models came and went.
                ++logged;
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        auto model = std::make_unique<LogModel>(nullptr);
        LogModel::installMessageHandler(model.get());
        // Lets queued appends reach the model while new ones keep coming, so that it is destroyed
        // in the middle of the traffic.
        for (int spin = 0; spin < 5; ++spin) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        model.reset();
        // For a moment the handler is installed without a model; messages logged now must still be
        // passed on.
        QThread::usleep(200);
        QCoreApplication::processEvents();
    }
    stop = true;
    for (auto& thread : threads)
        thread.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(Recorder::take().size(), size_t(logged.load()));
}

TEST_F(LogModelTest, FullModelDropsTheOldestTwoThousandAtOnce) {
    LogModel model(nullptr);
    for (int i = 0; i < LogModel::kMaxRows; ++i)
        model.append(entry(QtInfoMsg, "", QString::number(i)));
    ASSERT_EQ(model.rowCount(), 20000);
    // The spies start after the filling, so they see only the signals of the one append that goes
    // past the limit.
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.append(entry(QtInfoMsg, "", "newest"));
    // 20000 rows less the oldest 2000, plus the new one. Dropping a block makes the costly removal
    // rare instead of repeating it with each message once the model is full.
    EXPECT_EQ(model.rowCount(), 18001);
    ASSERT_EQ(removed.size(), 1);
    // Arguments 1 and 2 of the signal are the first and last row, both included: 0 to 1999 are
    // 2000 rows.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1999);
    ASSERT_EQ(inserted.size(), 1);
    // The removal comes before the insertion, so the new row gets the number it has after the
    // drop.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 18000);
    // The messages were numbered from 0, so the first one left is "2000".
    EXPECT_EQ(cell(model, 0, 3, Qt::DisplayRole).toString(), "2000");
    EXPECT_EQ(cell(model, 18000, 3, Qt::DisplayRole).toString(), "newest");

    // 18001 and 1999 make exactly 20000, which is still allowed; only the next append drops a
    // block again.
    for (int i = 0; i < 1999; ++i)
        model.append(entry(QtInfoMsg, "", "more"));
    EXPECT_EQ(model.rowCount(), 20000);
    model.append(entry(QtInfoMsg, "", "more"));
    EXPECT_EQ(model.rowCount(), 18001);
}

TEST_F(LogModelTest, ClearIsAReset) {
    LogModel model(nullptr);
    model.append(entry(QtInfoMsg, "", "a"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.clear();
    // One reset instead of row removals, so views drop their state for all rows in one step.
    EXPECT_EQ(reset.size(), 1);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(LogModelTest, PlainTextOfRowsInTheGivenOrder) {
    LogModel model(nullptr);
    model.append(entry(QtInfoMsg, "kivo.project", "Opened %1 at 100%"));
    model.append(entry(QtCriticalMsg, "", "Engine error: x"));
    model.append(entry(QtDebugMsg, "kivo.run", "tick"));
    // Level names are padded to a common width so that the texts line up, and an empty category
    // leaves out its brackets. The "%1" in a message must survive as it is, which it would not if
    // the line were filled in by successive arg() calls. Rows follow the given order and may
    // repeat: of 1, -1, 3, 1 the two numbers outside the model are skipped and row 1 appears
    // twice. Line breaks stand only between lines, so no rows give an empty text.
    const struct {
        QList<int> rows;
        QString text;
    } cases[] = {
        {{0}, "2026-03-04T05:06:07.089  Info     [kivo.project] Opened %1 at 100%"},
        {{2, 1},
         "2026-03-04T05:06:07.089  Debug    [kivo.run] tick\n"
         "2026-03-04T05:06:07.089  Error    Engine error: x"},
        {{1, -1, 3, 1},
         "2026-03-04T05:06:07.089  Error    Engine error: x\n"
         "2026-03-04T05:06:07.089  Error    Engine error: x"},
        {{}, ""},
        {{7}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(model.toPlainText(c.rows), c.text);
}

} // namespace
