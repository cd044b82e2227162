// The explorer's typed sections: the objects of the latest scan grouped by kind.
#include "studio/panels/explorer/explorer_dock.h"

#include "core/json_file.h"
#include "core/project_layout.h"
#include "studio/icons.h"
#include "studio/project_session.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QStandardItemModel>

namespace kivo::studio {

namespace {

using enum ObjectKind;

// The title is kept under TitleRole as well as in the text, because setCount rebuilds the text
// from it. The key must differ between the groups of a section, or their expansion is mixed up
// across scans.
QStandardItem* groupItem(const QString& title, const QString& key, int newKind = -1,
                         const QString& folder = QString()) {
    auto* item = new QStandardItem(icons::group(), title);
    item->setEditable(false);
    item->setData(true, IsGroupRole);
    item->setData(title, TitleRole);
    item->setData(key, KeyRole);
    item->setData(newKind, NewKindRole);
    item->setData(folder, FolderRole);
    return item;
}

// The cast to int picks the overload above; without it this function would call itself. The folder
// stays empty.
QStandardItem* groupItem(const QString& title, const QString& key, ObjectKind newKind) {
    return groupItem(title, key, int(newKind));
}

// An item for one indexed entry; `label` replaces the entry's object name as its text.
QStandardItem* objectItem(const IndexedObject& entry, const QString& label = QString()) {
    auto* item = new QStandardItem(icons::forKind(entry.type.kind),
                                   label.isEmpty() ? entry.type.name : label);
    item->setEditable(false);
    item->setData(entry.absolutePath, PathRole);
    item->setData(int(entry.type.kind), KindRole);
    item->setData(false, IsGroupRole);
    // The path serves as the key, so an item showing a file that another row of the section may
    // also show needs a key of its own.
    item->setData(entry.absolutePath, KeyRole);
    item->setToolTip(QStringLiteral("%1\n%2").arg(displayName(entry.type.kind),
                                                  QDir::toNativeSeparators(entry.relativePath)));
    return item;
}

QString fileNameOf(const IndexedObject& entry) {
    return QFileInfo(entry.relativePath).fileName();
}

// Shows the group's title with its count; `count` defaults to its direct rows.
void setCount(QStandardItem* group, int count = -1) {
    // Built from TitleRole rather than the current text, so a second call replaces the count
    // instead of adding another one.
    group->setText(QStringLiteral("%1 (%2)")
                       .arg(group->data(TitleRole).toString())
                       .arg(count < 0 ? group->rowCount() : count));
}

// Counts are taken here, so the groups must already hold their rows. A group whose count is not
// its number of direct rows cannot go through this function.
void appendCounted(QStandardItemModel* model, std::initializer_list<QStandardItem*> groups) {
    for (QStandardItem* group : groups) {
        setCount(group);
        model->appendRow(group);
    }
}

// The family groups of Assumption Tables, one per folder under "assumptions/", made on first
// use and kept in order of family name by character code.
class Families {
public:
    explicit Families(QString root) : root_(std::move(root)) {}

    // Tables and data files wait in separate lists until appendTo, so tables come first whatever
    // order the scan gives them in.
    struct Family {
        QStandardItem* group = nullptr;
        QList<QStandardItem*> tables;
        QList<QStandardItem*> dataFiles;
    };

    // Indexing alone creates the group, so a family can be shown before anything is put in it. For
    // "mortality" the title is "Mortality", the key "g:family:mortality", the folder
    // "assumptions/mortality" under the root, and New creates a MortalityTable instead of a Table.
    Family& operator[](const QString& name) {
        Family& family = families_[name];
        if (family.group == nullptr) {
            const QString title = name.isEmpty() ? name : name.left(1).toUpper() + name.mid(1);
            const ObjectKind newKind = name == QLatin1String("mortality") ? MortalityTable : Table;
            family.group = groupItem(title, QStringLiteral("g:family:") + name, int(newKind),
                                     QDir(root_).filePath(QStringLiteral("assumptions/") + name));
        }
        return family;
    }

    // Fills each family group, tables first, and hangs it under `tables`; returns the number of
    // tables.
    int appendTo(QStandardItem* tables) {
        // Only tables add to the result, while a family's own count covers all its rows: 2 tables
        // and 1 data file show "(3)" but add 2. Call it once, after the lists are complete, since
        // it hands the items over to the groups.
        int tableCount = 0;
        for (Family& family : families_) {
            for (QStandardItem* item : std::as_const(family.tables))
                family.group->appendRow(item);
            for (QStandardItem* item : std::as_const(family.dataFiles))
                family.group->appendRow(item);
            setCount(family.group);
            tables->appendRow(family.group);
            tableCount += int(family.tables.size());
        }
        return tableCount;
    }

private:
    QString root_;
    QMap<QString, Family> families_;
};

// Where a data file beside a table definition of the same base name belongs.
QString linkKey(const QString& absolutePath, const QString& name) {
    // A definition passes its object name and a data file its base name, so a table "base" and
    // "base.csv" in the same folder give the same key, and equal names in different folders do
    // not.
    return QFileInfo(absolutePath).absolutePath() + u'/' + name;
}

} // namespace

// Fills the section in one pass over the scan and attaches the four groups at the end, when their
// counts are known. It only appends and clears nothing in the model.
void ExplorerDock::buildModelSection(QStandardItemModel* model) {
    const ScanResult& scan = project_->scanResult();
    QStandardItem* libraries =
        groupItem(tr("Libraries"), QStringLiteral("g:libraries"), -1,
                  QDir(project_->root()).filePath(QStringLiteral("model/libraries")));
    QStandardItem* products = groupItem(tr("Products"), QStringLiteral("g:products"), Product);
    QStandardItem* rollups = groupItem(tr("Roll-ups"), QStringLiteral("g:rollups"), Rollup);
    QStandardItem* outputSets =
        groupItem(tr("Output Sets"), QStringLiteral("g:outputsets"), OutputSet);

    // A product names its model point file by relative path, hence this index. It holds pointers
    // into the scan's objects and is used only within this call.
    QHash<QString, const IndexedObject*> byRelativePath;
    for (const IndexedObject& entry : scan.objects)
        byRelativePath.insert(entry.relativePath, &entry);

    QHash<QString, QStandardItem*> libraryItems;
    for (const IndexedObject& entry : scan.objects) {
        switch (entry.type.kind) {
        case Library: {
            QStandardItem* item = objectItem(entry);
            libraries->appendRow(item);
            libraryItems.insert(entry.type.name, item);
            break;
        }
        case Variable:
            // Works only if the library came earlier in the scan's order; a variable whose library
            // is not in the map yet gets no row.
            if (QStandardItem* library = libraryItems.value(entry.type.group))
                library->appendRow(objectItem(entry));
            break;
        case Product: {
            QStandardItem* item = objectItem(entry);
            // Appended before the definition is read, so each early exit below still leaves the
            // product in the list. The file is read from disk on every rebuild.
            products->appendRow(item);
            // An unreadable definition shows the product alone.
            const Outcome<QJsonObject> definition = io::readJsonObject(entry.absolutePath);
            if (!definition)
                break;
            const QString modelPoints = definition->value(QLatin1String("modelPoints")).toString();
            // The text must equal an indexed relative path exactly; otherwise the product gets no
            // child.
            if (const IndexedObject* file = byRelativePath.value(modelPoints)) {
                QStandardItem* child =
                    objectItem(*file, tr("Model points: %1").arg(fileNameOf(*file)));
                // Replaces the path key set by objectItem. Two products may name the same file,
                // and the product's path keeps their children's keys apart. PathRole still holds
                // the file's own path.
                child->setData(QStringLiteral("mp:") + entry.absolutePath, KeyRole);
                item->appendRow(child);
            }
            break;
        }
        case Rollup:
            rollups->appendRow(objectItem(entry));
            break;
        case OutputSet:
            outputSets->appendRow(objectItem(entry));
            break;
        default:
            break;
        }
    }
    // Counts cover direct rows only: a library with ten variables counts as one.
    appendCounted(model, {libraries, products, rollups, outputSets});
}

// Goes over the scan twice: tables first, then everything else, because a data file can be placed
// only once every table is known.
void ExplorerDock::buildDataSection(QStandardItemModel* model) {
    const ScanResult& scan = project_->scanResult();
    QStandardItem* sources = groupItem(tr("Data Sources"), QStringLiteral("g:sources"), Source);
    QStandardItem* pipelines = groupItem(tr("Pipelines"), QStringLiteral("g:pipelines"), Pipeline);
    QStandardItem* modelPoints =
        groupItem(tr("Model Point Files"), QStringLiteral("g:modelpoints"));
    QStandardItem* tables = groupItem(tr("Assumption Tables"), QStringLiteral("g:tables"), Table);
    QStandardItem* dataFiles =
        groupItem(tr("Spreadsheets & Data Files"), QStringLiteral("g:datafiles"));

    Families families(project_->root());
    const QString assumptions = QStringLiteral("assumptions/");
    for (const QString& folder : ProjectLayout::standardFolders()) {
        // The lookup is made for its side effect: "assumptions/mortality" creates the family
        // "mortality", so standard families appear even when they hold nothing.
        if (folder.startsWith(assumptions))
            families[folder.mid(assumptions.size())];
    }

    QHash<QString, QStandardItem*> tablesByLink;
    for (const IndexedObject& entry : scan.objects) {
        if (entry.type.kind != Table && entry.type.kind != MortalityTable)
            continue;
        QStandardItem* item = objectItem(entry);
        // A table without a group goes to the family "other".
        families[entry.type.group.isEmpty() ? QStringLiteral("other") : entry.type.group]
            .tables.append(item);
        // If two tables share a key, the later one receives the data files.
        tablesByLink.insert(linkKey(entry.absolutePath, entry.type.name), item);
    }

    for (const IndexedObject& entry : scan.objects) {
        switch (entry.type.kind) {
        case Source:
            sources->appendRow(objectItem(entry));
            break;
        case Pipeline:
            pipelines->appendRow(objectItem(entry));
            break;
        case Spreadsheet:
            dataFiles->appendRow(objectItem(entry));
            break;
        case ModelPoints:
            modelPoints->appendRow(objectItem(entry, fileNameOf(entry)));
            break;
        // The first match decides: a table of the same folder and base name, then the family of
        // the file's group, then the general list. A file under "results/" that reaches the last
        // test gets no row here.
        case DataFile: {
            const QString fileName = fileNameOf(entry);
            // Only the last suffix is dropped, so "base.v2.csv" looks for a table named "base.v2",
            // not "base".
            const QString base = QFileInfo(fileName).completeBaseName();
            if (QStandardItem* table = tablesByLink.value(linkKey(entry.absolutePath, base)))
                table->appendRow(objectItem(entry, tr("payload: %1").arg(fileName)));
            else if (!entry.type.group.isEmpty())
                families[entry.type.group].dataFiles.append(objectItem(entry));
            else if (!entry.relativePath.startsWith(QLatin1String("results/")))
                dataFiles->appendRow(objectItem(entry));
            break;
        }
        default:
            break;
        }
    }

    // Must follow the loop above, which still adds data files to the families. The total is passed
    // on explicitly because the direct rows of this group are families: 3 families holding 5
    // tables show "(5)".
    const int tableCount = families.appendTo(tables);
    setCount(tables, tableCount);
    appendCounted(model, {sources, pipelines, modelPoints});
    // Appended directly, since appendCounted would overwrite the total with the number of
    // families. The split calls keep this group between the model point files and the data files.
    model->appendRow(tables);
    appendCounted(model, {dataFiles});
}

// Sorts the scan's project-level objects into five groups in one pass; kinds that belong to the
// other sections are passed over.
void ExplorerDock::buildProjectSection(QStandardItemModel* model) {
    const ScanResult& scan = project_->scanResult();
    QStandardItem* scenarios = groupItem(tr("Scenarios"), QStringLiteral("g:scenarios"), Scenario);
    QStandardItem* runPlans = groupItem(tr("Run Plans"), QStringLiteral("g:runplans"), RunPlan);
    QStandardItem* runConfigs =
        groupItem(tr("Run Configurations"), QStringLiteral("g:runconfigs"), RunConfig);
    QStandardItem* results = groupItem(tr("Run Results"), QStringLiteral("g:results"));
    QStandardItem* docs = groupItem(tr("Documentation"), QStringLiteral("g:docs"), Document);

    for (const IndexedObject& entry : scan.objects) {
        switch (entry.type.kind) {
        case Project:
            // Goes straight into the model while the groups wait for the end of the loop, so it
            // stands above them wherever the scan lists it.
            model->appendRow(objectItem(entry, tr("Project Settings")));
            break;
        case Scenario:
            scenarios->appendRow(objectItem(entry));
            break;
        case RunPlan:
            runPlans->appendRow(objectItem(entry));
            break;
        case RunConfig:
            runConfigs->appendRow(objectItem(entry));
            break;
        case RunResults:
            results->appendRow(objectItem(entry));
            break;
        case Document:
            // Labelled with the file name, suffix included, instead of the object name.
            docs->appendRow(objectItem(entry, fileNameOf(entry)));
            break;
        default:
            break;
        }
    }
    appendCounted(model, {scenarios, runPlans, runConfigs, results, docs});
}

} // namespace kivo::studio
