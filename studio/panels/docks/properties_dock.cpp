/*
 * Describes one path as a tree of sections, built from scratch on each showPath. The path is
 * classified relative to the project first, and the resulting kind decides whether a file's JSON
 * content is listed; otherwise a small enough table gets its shape shown. The helpers append
 * top-level sections in call order, so the order of calls in showPath is the order on screen. The
 * current path is the state that outlives a rebuild: a finished scan shows it again, and closing
 * the project empties it.
 */
#include "studio/panels/docks/properties_dock.h"

#include "core/bounded_text.h"
#include "core/csv_document.h"
#include "core/file_io.h"
#include "core/json_file.h"
#include "core/object_kind.h"
#include "core/object_type_registry.h"
#include "core/problem.h"
#include "studio/icons.h"
#include "studio/plain_text.h"
#include "studio/project_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QTreeWidget>

namespace kivo::studio {

namespace {

// Tables are previewed up to this size, inclusive.
constexpr qint64 kTablePreviewLimit = 4LL * 1024 * 1024;
// Containers list their children only down to this depth; arrays only their first items.
constexpr int kDeepestListedDepth = 5;
// The row of a longer array still states the full count: 250 items read as 250, with rows [0] to
// [199] beneath.
constexpr int kListedArrayItems = 200;

// Goes by the name alone, so "DATA.CSV" counts as a table whatever it contains.
bool isTableFile(const QString& path) {
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".tsv"), Qt::CaseInsensitive);
}

} // namespace

PropertiesDock::PropertiesDock(ProjectSession* session, QWidget* parent)
    : QDockWidget(tr("Properties"), parent), session_(session) {
    setObjectName(QStringLiteral("PropertiesDock"));
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("propertiesTree"));
    tree_->setHeaderLabels({tr("Property"), tr("Value")});
    tree_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree_->setAlternatingRowColors(true);
    tree_->setUniformRowHeights(true);
    tree_->setRootIsDecorated(true);
    setWidget(tree_);

    connect(session_, &ProjectSession::closed, this, &PropertiesDock::clear);
    // A scan can change the kind, the file facts and the problems of the shown path, so the tree
    // is rebuilt for it.
    connect(session_, &ProjectSession::scanFinished, this, [this] {
        if (!currentPath_.isEmpty())
            showPath(currentPath_);
    });
}

void PropertiesDock::clear() {
    currentPath_.clear();
    tree_->clear();
}

QTreeWidgetItem* PropertiesDock::section(const QString& title) {
    // The item is created inside the tree because spanning and expanding are states of the view,
    // which have no effect on an item that is not in one.
    auto* item = new QTreeWidgetItem(tree_, {title});
    QFont font = item->font(0);
    font.setWeight(QFont::Bold);
    item->setFont(0, font);
    item->setFirstColumnSpanned(true);
    item->setExpanded(true);
    return item;
}

QTreeWidgetItem* PropertiesDock::add(QTreeWidgetItem* parent, const QString& name,
                                     const QString& value) {
    // A value may come whole from a file; laid out at megabytes it would stall the tree.
    const QString shown = boundedText(value);
    auto* item = new QTreeWidgetItem(parent, {name, shown});
    item->setToolTip(1, plainToolTip(shown));
    return item;
}

void PropertiesDock::addJson(QTreeWidgetItem* parent, const QString& name, const QJsonValue& value,
                             int depth) {
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        auto* row =
            new QTreeWidgetItem(parent, {name, tr("{%n field(s)}", nullptr, object.size())});
        // Depth 0 is a field of the definition itself. A container at depth 5 still lists its
        // children at depth 6; a container among those shows its count and goes no deeper, which
        // bounds the recursion.
        if (depth <= kDeepestListedDepth) {
            for (auto it = object.begin(); it != object.end(); ++it)
                addJson(row, it.key(), it.value(), depth + 1);
        }
        // Objects directly under the definition start open; deeper ones, and arrays at any depth,
        // start closed.
        row->setExpanded(depth == 0);
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        auto* row = new QTreeWidgetItem(parent, {name, tr("[%n item(s)]", nullptr, array.size())});
        if (depth <= kDeepestListedDepth) {
            const qsizetype listed = std::min<qsizetype>(array.size(), kListedArrayItems);
            for (qsizetype i = 0; i < listed; ++i)
                addJson(row, QStringLiteral("[%1]").arg(i), array.at(i), depth + 1);
        }
    } else if (value.isString()) {
        add(parent, name, value.toString());
    } else if (value.isBool()) {
        add(parent, name, value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    } else if (value.isDouble()) {
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 appears as 0.3, and whole
        // numbers of up to 15 digits print in full.
        add(parent, name, QString::number(value.toDouble(), 'g', 15));
    } else {
        add(parent, name, QStringLiteral("null"));
    }
}

void PropertiesDock::showPath(const QString& absolutePath) {
    tree_->clear();
    // Stored before the checks, so a path given while no project is open appears after the next
    // finished scan. The argument may be a reference to currentPath_ itself, as in the scan
    // handler, so the member must not be cleared before this line.
    currentPath_ = absolutePath;
    if (absolutePath.isEmpty() || !session_->isOpen())
        return;

    const QFileInfo info(absolutePath);
    const QString relative = session_->relativePath(absolutePath);
    const bool isRoot = relative == QLatin1String(".");
    // The project folder itself is no object of the project.
    const ObjectTypeInfo type =
        isRoot ? ObjectTypeInfo{} : ObjectTypeRegistry::classify(relative, info.isDir());

    QTreeWidgetItem* general = section(tr("General"));
    general->setIcon(0, icons::forKind(type.kind));
    // A type without a name of its own falls back to the file name.
    add(general, tr("Name"), type.name.isEmpty() ? info.fileName() : type.name);
    add(general, tr("Kind"), displayName(type.kind));
    if (!type.group.isEmpty())
        add(general, type.kind == ObjectKind::Variable ? tr("Library") : tr("Family"), type.group);
    add(general, tr("Path"), isRoot ? QStringLiteral(".") : QDir::toNativeSeparators(relative));
    // A missing path ends here with its General section, since there is nothing on disk to read
    // facts or content from.
    if (!info.exists()) {
        add(general, tr("Status"), tr("Missing on disk"));
        return;
    }

    addFileFacts(absolutePath);
    if (info.isFile()) {
        // The kind comes before the extension, so a definition is read as JSON whatever its name.
        // A table of exactly 4194304 bytes is previewed; one byte more leaves it with its file
        // facts.
        if (isJsonObjectKind(type.kind) || type.kind == ObjectKind::Project)
            addDefinition(absolutePath);
        else if (isTableFile(absolutePath) && info.size() <= kTablePreviewLimit)
            addTable(absolutePath);
    }
    addProblems(relative);
}

void PropertiesDock::addFileFacts(const QString& path) {
    const QFileInfo info(path);
    const QLocale locale;
    QTreeWidgetItem* file = section(tr("File"));
    if (info.isDir()) {
        // Counts direct children without descending. Hidden entries are left out because the
        // filter does not ask for them, and NoSort spares ordering names that are merely counted.
        const QDir folder(path, QString(), QDir::NoSort,
                          QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
        add(file, tr("Entries"), locale.toString(folder.count()));
    } else {
        // Units are powers of 1024: 1536 bytes give 1.50 KiB in an English locale.
        add(file, tr("Size"), locale.formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat));
    }
    add(file, tr("Modified"), locale.toString(info.lastModified(), QLocale::LongFormat));
    add(file, tr("Writable"), info.isWritable() ? tr("Yes") : tr("No"));
}

void PropertiesDock::addDefinition(const QString& path) {
    QTreeWidgetItem* definition = section(tr("Definition"));
    const Outcome<QJsonObject> object = io::readJsonObject(path);
    // A file that cannot be read as a JSON object keeps its section, with the reason as its one
    // row.
    if (!object) {
        add(definition, tr("Error"), object.error);
        return;
    }
    for (auto it = object->begin(); it != object->end(); ++it)
        addJson(definition, it.key(), it.value(), 0);
}

void PropertiesDock::addTable(const QString& path) {
    // The limit is passed again because the file may have grown since showPath checked its size. A
    // failed read adds no section, while a parse error below is shown as a row.
    const Outcome<QByteArray> bytes = io::readFile(path, kTablePreviewLimit);
    if (!bytes)
        return;
    QTreeWidgetItem* table = section(tr("Table"));
    const Outcome<CsvDocument> document =
        CsvDocument::parse(*bytes, {.delimiter = QChar(), .hasHeader = true});
    if (!document) {
        add(table, tr("Error"), document.error);
        return;
    }
    const QLocale locale;
    add(table, tr("Rows"), locale.toString(document->rows.size()));
    add(table, tr("Columns"), locale.toString(document->header.size()));
    add(table, tr("Header"), document->header.join(QStringLiteral(", ")));
}

void PropertiesDock::addProblems(const QString& relativePath) {
    // The section is created at the first match, so a path without problems gets no empty heading.
    // Paths are compared exactly, in the relative form the session returns.
    QTreeWidgetItem* problems = nullptr;
    for (const Problem& problem : session_->problems()) {
        if (problem.path != relativePath)
            continue;
        if (problems == nullptr)
            problems = section(tr("Problems"));
        QTreeWidgetItem* row = add(problems, displayName(problem.severity), problem.message);
        row->setIcon(0, problem.severity == Problem::Severity::Error ? icons::error()
                                                                     : icons::warning());
    }
}

} // namespace kivo::studio
