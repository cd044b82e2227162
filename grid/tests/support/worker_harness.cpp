/*
 * Puts an in-process worker, a client connection and a fixture study together, so that a test can
 * play the studio over a loopback socket. A test starts the harness, opens a link to its port,
 * authenticates, and lets the study job send itself and answer the worker's requests for content.
 * The link hands out messages from the list its DiallingEnd fills, and m_taken is the index of the
 * first one not handed out yet. The job's file list and its contents must agree by hash, because
 * requests are answered by hash alone.
 */
#include "grid/tests/support/worker_harness.h"

#include "core/file_io.h"
#include "grid/tests/support/loopback_pair.h"
#include "grid/wire/cbor_fields.h"
#include "grid/wire/frame.h"
#include "grid/wire/job_messages.h"
#include "grid/worker/content_address.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

namespace kivo::grid::test {

WorkerHarness::WorkerHarness(WorkerOptions options) {
    options.token = workerToken;
    options.cacheDir = m_cache.path();
    m_server = std::make_unique<GridWorkerServer>(std::move(options));
    // Connected before listen(), so lines logged from then on are captured. The server is the last
    // member and is destroyed first, while `log` and the cache folder still exist.
    QObject::connect(m_server.get(), &GridWorkerServer::logMessage,
                     [this](const QString& line) { log.append(line); });
    // Port 0 lets the system pick a free port, which port() then reports.
    m_server->listen(QHostAddress::LocalHost, 0);
}

// The end is set up on the socket before dialling starts. It is declared after the socket, so it
// is also destroyed before it.
ControllerLink::ControllerLink(quint16 port, const QByteArray& token)
    : m_socket(std::make_unique<QSslSocket>()),
      m_end(std::make_unique<DiallingEnd>(m_socket.get(), ConnectionEnd::StudioLink, token)) {
    m_socket->connectToHost(QHostAddress::LocalHost, port);
}

bool ControllerLink::authenticate() {
    // A failure ends the wait too, so a refused handshake need not run into the time-out; the
    // second check tells the two apart.
    return waitUntil([this] { return m_end->authenticated || !m_end->failure.isEmpty(); }) &&
           m_end->authenticated;
}

void ControllerLink::send(const QCborMap& message) {
    m_socket->write(encodeFrame(message));
}

std::optional<QCborMap> ControllerLink::next(int timeoutMs) {
    const auto arrived = [this] { return m_end->received.size() > m_taken; };
    waitUntil([&] { return arrived() || m_socket->state() == QAbstractSocket::UnconnectedState; },
              timeoutMs);
    // Looks at the list again rather than at why the wait ended, so messages received before a
    // disconnect are still handed out.
    if (!arrived())
        return std::nullopt;
    return m_end->received.at(m_taken++);
}

// The time-out applies to each wait, so skipped heartbeats can stretch the total beyond timeoutMs.
// A message of some other type ends the search and has been taken by then.
std::optional<QCborMap> ControllerLink::nextOf(const QString& type, int timeoutMs) {
    while (std::optional<QCborMap> message = next(timeoutMs)) {
        const QString received = messageType(*message);
        if (received == type)
            return message;
        if (received != QLatin1String("heartbeat") && received != QLatin1String("progress"))
            return std::nullopt;
    }
    return std::nullopt;
}

bool ControllerLink::closedByWorker(int timeoutMs) {
    return waitUntil([this] { return m_socket->state() == QAbstractSocket::UnconnectedState; },
                     timeoutMs);
}

StudyJob::StudyJob() {
    refresh();
}

void StudyJob::refresh(const QString& runPlan) {
    m_runPlan = runPlan;
    Outcome<analysis::StudyInputs> resolved =
        analysis::resolveStudyInputs(project.root(), runPlan, QStringLiteral("Standard"));
    inputs = resolved ? *std::move(resolved) : analysis::StudyInputs();
    const Outcome<QList<BundleFile>> bundle = bundleFor(inputs);
    files = bundle ? *bundle : QList<BundleFile>();
    // Files and contents are rebuilt from the bundle, so an entry appended by addFile is lost
    // unless the bundle lists it.
    contents.clear();
    for (const BundleFile& file : files)
        contents.insert(file.sha256, project.read(file.path));
}

// `inputs` keeps the old study, and the old content stays in the map under its old hash. A path
// that is not in the job changes nothing.
void StudyJob::replaceFile(const QString& path) {
    const QByteArray content = project.read(path);
    for (BundleFile& file : files) {
        if (file.path != path)
            continue;
        file.sha256 = sha256Hex(content);
        file.size = content.size();
        contents.insert(file.sha256, content);
    }
}

void StudyJob::addFile(const QString& path, const QByteArray& content) {
    project.write(path, content);
    const QString hash = sha256Hex(content);
    files.append({path, hash, content.size()});
    contents.insert(hash, content);
}

// The run configuration is changed in place, while the plan is saved under a new name. Both must
// be written before refresh() resolves that name; a later refresh() without an argument returns to
// the default plan.
void StudyJob::bootstrapOnly(int trials) {
    const QString configPath = QStringLiteral("runs/Standard.runconfig.json");
    QJsonObject config = project.readJson(configPath);
    config.insert(QStringLiteral("trials"), trials);
    project.writeJson(configPath, config);
    QJsonObject plan = project.readJson(QStringLiteral("runs/QuarterlyValuation.runplan.json"));
    plan.insert(QStringLiteral("name"), QStringLiteral("Bootstrapped"));
    plan.insert(QStringLiteral("scenarios"), QJsonArray{QStringLiteral("EquityBootstrap")});
    project.writeJson(QStringLiteral("runs/Bootstrapped.runplan.json"), plan);
    refresh(QStringLiteral("Bootstrapped"));
}

// Unlike prepare(), this passes over replies of unlisted types and reports the text of an error.
QString StudyJob::preparationOutcome(ControllerLink& link, const QString& jobId,
                                     bool chunks) const {
    link.send(jobMessage(jobId, chunks));
    while (const std::optional<QCborMap> reply = link.next(60000)) {
        const QString type = messageType(*reply);
        if (type == QLatin1String("missing"))
            serve(link, *reply);
        else if (type == QLatin1String("ready"))
            return type;
        else if (type == QLatin1String("error"))
            return cborText(reply->value(QLatin1String("message")));
    }
    return link.end().failure.isEmpty() ? QStringLiteral("no answer") : link.end().failure;
}

QCborMap StudyJob::jobMessage(const QString& jobId, bool chunks) const {
    JobMessage job;
    job.jobId = jobId;
    job.runPlan = m_runPlan;
    job.runConfig = QStringLiteral("Standard");
    job.files = files;
    job.chunks = chunks;
    return job.toCbor();
}

// A hash that the job does not hold is still answered, with an empty blob.
void StudyJob::serve(ControllerLink& link, const QCborMap& missing) const {
    for (const QString& hash : MissingMessage::read(missing).hashes)
        link.send(BlobMessage{hash, contents.value(hash)}.toCbor());
}

// A "missing" is served and the wait goes on, but an "error" or another unexpected type gives up
// at once.
std::optional<QCborMap> StudyJob::prepare(ControllerLink& link, const QString& jobId,
                                          bool chunks) const {
    link.send(jobMessage(jobId, chunks));
    while (std::optional<QCborMap> reply = link.next()) {
        const QString type = messageType(*reply);
        if (type == QLatin1String("missing"))
            serve(link, *reply);
        else if (type == QLatin1String("ready"))
            return reply;
        else if (type != QLatin1String("heartbeat"))
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kivo::grid::test
