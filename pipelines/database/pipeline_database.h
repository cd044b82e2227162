#pragma once

#include "core/outcome.h"
#include "pipelines/database/pipeline_context.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace kivo::storage {

// A result as text: column names, and per row one value per column, no value for SQL NULL.
struct TextQueryResult {
    QStringList columns;
    QList<QList<std::optional<QString>>> rows;
};

// The memory a pipeline's database may use; with no temporary folder it cannot spill to disk.
inline constexpr const char* kPipelineMemoryLimit = "4GB";

// The address space of the whole process that runs a pipeline's database work (its code, its
// threads' stacks, DuckDB's buffers and whatever DuckDB allocates beside them), at most.
inline constexpr std::uint64_t kPipelineAddressSpace = std::uint64_t(4) << 30;

// kPipelineAddressSpace, or less when this process may have less: a runner inherits the
// limit its caller set, and a caller gives its runner no more than it has itself.
std::uint64_t pipelineAddressSpace();

// An address-space limit as failures name it, in GB of 2^30 bytes ("4 GB", "2.5 GB").
QString memoryLimitText(std::uint64_t bytes);

// A name from a definition or a source as a DuckDB identifier.
QString quoteIdentifier(const QString& name);

// Runs the statement; a failure carries DuckDB's own text without a prefix.
Outcome<TextQueryResult> queryText(DuckSession& session, const QString& sql);

// Rows of a table; 0 when it cannot be counted.
std::int64_t countRows(PipelineContext& context, const QString& table);

// Columns of a table in table order; empty when it does not exist.
QStringList columnNames(PipelineContext& context, const QString& table);

// A check of a statement that runs once it is known to be one statement and before it is
// prepared; its failure is returned unchanged and the statement does not run.
using StatementCheck = std::function<Status()>;

// Runs SQL that must be exactly one statement, so a text taken from a definition cannot append
// statements of its own. Failures read "DuckDB: %1".
Status execOneStatement(DuckSession& session, const QString& sql,
                        const StatementCheck& check = {});

// Runs one statement of a step, refusing the functions that could undo the lock-down
// (refuseActingFunctions); failures read "%1: %2" with the context.
Status execStep(PipelineContext& context, const QString& sql, const QString& stepContext);

// Settings of a fresh database before anything is loaded: no extension installed or loaded
// on demand, no temporary folder (so nothing spills to disk and no folder becomes readable
// later), and a memory limit.
Status limitResources(DuckSession& session);

// Closes the database to everything outside it before any step's SQL runs: no file, folder or
// network address reachable, and settings that can no longer be changed.
Status lockDown(DuckSession& session);

} // namespace kivo::storage
