#pragma once

#include "studio/log_entry.h"

#include <QAbstractTableModel>
#include <QList>

namespace kivo::studio {

// Every message the process logs through Qt's logging, from any thread, as a table of time,
// level, category and message; the output dock shows it. At most 20000 rows: when full, the
// oldest 2000 go at once. The entries are touched only on the model's (GUI) thread: the
// process-wide handler posts each message here as a queued call.
class LogModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int kMaxRows = 20000;
    static constexpr int kRowsDroppedWhenFull = 2000;
    // The data role that gives an entry's level as its integer, in every column.
    static constexpr int kLevelRole = Qt::UserRole + 1;

    explicit LogModel(QObject* parent);
    ~LogModel() override;

    // Installs the process-wide handler feeding `model` (the first call keeps the handler it
    // replaces; later calls only retarget), or with null puts the previous handler back.
    // Every message still reaches the previous handler. Any thread.
    static void installMessageHandler(LogModel* model);

    // "Debug", "Warning", "Error", "Fatal", and "Info" for info and any other value.
    static QString levelName(QtMsgType level);

    void append(const LogEntry& entry);
    void clear();
    // One line per valid row, in the order given, joined by line feeds.
    QString toPlainText(const QList<int>& rows) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    QList<LogEntry> entries_;
};

} // namespace kivo::studio
