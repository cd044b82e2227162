#include "studio/editors/editor_factory.h"

#include "studio/editors/external_file_view.h"
#include "studio/editors/results/pipeline_report_view.h"
#include "studio/editors/results/results_view.h"
#include "studio/editors/tables/csv_document_editor.h"
#include "studio/editors/tables/model_point_editor.h"
#include "studio/editors/text/text_document_editor.h"
#include "studio/log_categories.h"

#include <QCoreApplication>

#include <algorithm>
#include <initializer_list>

namespace kivo::studio {

namespace {

bool endsWithAny(const QString& path, std::initializer_list<const char*> suffixes) {
    return std::any_of(suffixes.begin(), suffixes.end(), [&](const char* suffix) {
        return path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive);
    });
}

// The page that fits the path, by the first rule that matches.
DocumentEditor* build(const QString& path, const ObjectTypeInfo& info, QWidget* parent) {
    const ObjectKind kind = info.kind;
    const bool delimited = endsWithAny(path, {".csv", ".tsv"});
    // Tested before any suffix, because a results page is opened on a folder rather than on a
    // file.
    if (kind == ObjectKind::RunResults)
        return new ResultsView(path, parent);
    // Must stay above the .json rule, or a run's control_report.json would open as plain text.
    if (PipelineReportView::handles(path))
        return new PipelineReportView(path, parent);
    // A .rpt path goes to the model point editor whatever its kind, a .csv or .tsv path only when
    // the kind is ModelPoints. Delimited files of other kinds fall through to the next rule.
    if (endsWithAny(path, {".rpt"}) || (kind == ObjectKind::ModelPoints && delimited))
        return new ModelPointEditor(path, parent);
    if (delimited)
        return new CsvDocumentEditor(path, kind, parent);
    if (endsWithAny(path, {".json", ".md", ".markdown", ".txt", ".sql", ".log", ".gitignore",
                           ".yaml", ".yml", ".ini", ".xml"}))
        return new TextDocumentEditor(path, kind, info.name, parent);
    if (endsWithAny(path, {".parquet"}))
        return new ExternalFileView(
            path, kind,
            QCoreApplication::translate("EditorFactory",
                                        "Parquet files are browsed through results views and "
                                        "pipelines."),
            parent);
    if (kind == ObjectKind::Spreadsheet)
        return new ExternalFileView(
            path, ObjectKind::Spreadsheet,
            QCoreApplication::translate("EditorFactory",
                                        "Spreadsheets are read by pipelines; open them in Excel to "
                                        "edit."),
            parent);
    return new ExternalFileView(
        path, kind,
        QCoreApplication::translate("EditorFactory",
                                    "Kivo Studio has no editor for this file type."),
        parent);
}

} // namespace

DocumentEditor* EditorFactory::create(const QString& path, const ObjectTypeInfo& info,
                                      QWidget* parent) {
    DocumentEditor* page = build(path, info, parent);
    const QString error = page->reload();
    if (error.isEmpty())
        return page;
    qCWarning(logEditors).noquote() << error;
    delete page;
    auto* fallback = ExternalFileView::standIn(path, info.kind, error, parent);
    fallback->reload();
    return fallback;
}

} // namespace kivo::studio
