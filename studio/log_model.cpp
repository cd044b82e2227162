/*
 * Collects the program's Qt log messages in a table for a view to show. The installed handler can
 * run on any thread: it takes the mutex, packs the message into a LogEntry and posts it to the
 * model, whose own thread appends it. The message then goes on to the handler that was in place
 * before. The rows belong to the model's thread and have no lock; the mutex guards just the shared
 * handler state. Installing a model starts the capture, and installing null ends it.
 */
#include "studio/log_model.h"

#include "studio/icons.h"
#include "studio/plain_text.h"

#include <QBrush>
#include <QGuiApplication>
#include <QMutex>
#include <QPalette>

namespace kivo::studio {

namespace {

// The enumerators are the column indexes, in display order. A new one goes before ColumnCount, and
// data() and headerData() each need a case for it.
enum Column { TimeColumn, LevelColumn, CategoryColumn, MessageColumn, ColumnCount };

// The process-wide handler state, built once and never destroyed, so a message logged while
// the process winds down still finds it.
struct HandlerState {
    // Recursive, so a message logged while the handler posts an entry cannot deadlock it.
    QRecursiveMutex mutex;
    // The model that receives the messages; its destructor clears it under the mutex, so a
    // message never reaches a model that is going away.
    LogModel* model = nullptr;
    bool installed = false;
    QtMessageHandler previous = nullptr;
};

HandlerState& handlerState() {
    static HandlerState* const state = new HandlerState;
    return *state;
}

QString categoryOf(const QMessageLogContext& context) {
    if (!context.category)
        return {};
    const QString name = QString::fromUtf8(context.category);
    return name == QLatin1String("default") ? QString() : name;
}

void handleMessage(QtMsgType level, const QMessageLogContext& context, const QString& text) {
    HandlerState& state = handlerState();
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&state.mutex);
        if (LogModel* model = state.model) {
            const LogEntry entry{QDateTime::currentDateTime(), level, categoryOf(context), text};
            // Always queued, also on the model's own thread: the list is only touched by the
            // model's event loop, in the order of these posts. Posts still pending when the
            // model is destroyed are discarded with it.
            QMetaObject::invokeMethod(
                model, [model, entry] { model->append(entry); }, Qt::QueuedConnection);
        }
        // Copied under the lock and called after it, so a slow handler does not hold up other
        // threads' messages here.
        previous = state.previous;
    }
    if (previous)
        previous(level, context, text);
}

QIcon levelIcon(QtMsgType level) {
    switch (level) {
    case QtCriticalMsg:
    case QtFatalMsg:
        return icons::error();
    case QtWarningMsg:
        return icons::warning();
    default:
        return icons::info();
    }
}

} // namespace

LogModel::LogModel(QObject* parent) : QAbstractTableModel(parent) {}

LogModel::~LogModel() {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    // A model installed later may have taken this one's place and must stay registered.
    if (state.model == this)
        state.model = nullptr;
}

void LogModel::installMessageHandler(LogModel* model) {
    HandlerState& state = handlerState();
    // Held while the handler is swapped, so a message from another thread waits until previous is
    // set.
    QMutexLocker lock(&state.mutex);
    if (model) {
        state.model = model;
        // Installing again changes just the model. A second qInstallMessageHandler() would return
        // handleMessage itself as the previous handler, and each message would then call it
        // without end.
        if (!state.installed) {
            state.previous = qInstallMessageHandler(handleMessage);
            state.installed = true;
        }
    } else if (state.installed) {
        qInstallMessageHandler(state.previous);
        state.previous = nullptr;
        state.installed = false;
        state.model = nullptr;
    }
}

QString LogModel::levelName(QtMsgType level) {
    switch (level) {
    case QtDebugMsg:
        return QStringLiteral("Debug");
    case QtWarningMsg:
        return QStringLiteral("Warning");
    case QtCriticalMsg:
        return QStringLiteral("Error");
    case QtFatalMsg:
        return QStringLiteral("Fatal");
    default:
        return QStringLiteral("Info");
    }
}

void LogModel::append(const LogEntry& entry) {
    // Rows go in a block from the oldest end, so a full log does not shift its list for each new
    // message. beginRemoveRows() takes the last row inclusively, hence the -1.
    if (entries_.size() >= kMaxRows) {
        beginRemoveRows({}, 0, kRowsDroppedWhenFull - 1);
        entries_.remove(0, kRowsDroppedWhenFull);
        endRemoveRows();
    }
    const int row = int(entries_.size());
    beginInsertRows({}, row, row);
    entries_.append(entry);
    endInsertRows();
}

// Entries already posted but not yet delivered still appear afterwards.
void LogModel::clear() {
    beginResetModel();
    entries_.clear();
    endResetModel();
}

// Writes the rows in the order given and skips numbers out of range. Levels are padded to 7
// characters, the length of Warning, so Error gets two more spaces and the text after it lines up.
QString LogModel::toPlainText(const QList<int>& rows) const {
    QStringList lines;
    for (const int row : rows) {
        if (row < 0 || row >= entries_.size())
            continue;
        const LogEntry& entry = entries_.at(row);
        const QString category = entry.category.isEmpty()
                                     ? QString()
                                     : QStringLiteral("[%1] ").arg(entry.category);
        // One pass over the placeholders, so a '%' inside a message stays text.
        lines << QStringLiteral("%1  %2  %3%4")
                     .arg(entry.time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")),
                          levelName(entry.level).leftJustified(7, QLatin1Char(' ')), category,
                          entry.message);
    }
    return lines.join(QLatin1Char('\n'));
}

// The table is flat: a valid parent is a cell, which has no children.
int LogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

int LogModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= entries_.size())
        return {};
    const LogEntry& entry = entries_.at(index.row());
    switch (role) {
    case Qt::ToolTipRole:
        return index.column() == MessageColumn ? plainToolTip(entry.message)
                                               : data(index, Qt::DisplayRole);
    case Qt::DisplayRole:
        switch (index.column()) {
        case TimeColumn:
            return entry.time.toString(QStringLiteral("HH:mm:ss.zzz"));
        case LevelColumn:
            return levelName(entry.level);
        case CategoryColumn:
            return entry.category;
        case MessageColumn:
            return entry.message;
        default:
            return {};
        }
    case Qt::DecorationRole:
        return index.column() == LevelColumn ? QVariant(levelIcon(entry.level)) : QVariant();
    case Qt::ForegroundRole:
        if (entry.level == QtDebugMsg)
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        return {};
    case kLevelRole:
        // The raw Qt value, which is not in order of severity: QtInfoMsg is 4, above QtFatalMsg at
        // 3.
        return int(entry.level);
    default:
        return {};
    }
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return tr("Time");
    case LevelColumn:
        return tr("Level");
    case CategoryColumn:
        return tr("Category");
    case MessageColumn:
        return tr("Message");
    default:
        return {};
    }
}

} // namespace kivo::studio
