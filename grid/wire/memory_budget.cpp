#include "grid/wire/memory_budget.h"

#include "grid/wire/frame.h"

#include <QSslSocket>
#include <QString>

#include <algorithm>

namespace kivo::grid {

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;

} // namespace

MemoryBudget::MemoryBudget(qint64 limit, int maxConnections)
    : m_limit(limit), m_maxConnections(maxConnections) {}

bool MemoryBudget::hasRoomForConnection() const {
    return std::count_if(m_accounts.cbegin(), m_accounts.cend(),
                         [](const Account* open) { return !open->m_dropped; }) < m_maxConnections;
}

MemoryBudget::Account* MemoryBudget::oldestUnauthenticated() const {
    const auto oldest =
        std::find_if(m_accounts.cbegin(), m_accounts.cend(), [](const Account* open) {
            return !open->m_dropped && !open->m_authenticated;
        });
    return oldest != m_accounts.cend() ? *oldest : nullptr;
}

MemoryBudget::Account* MemoryBudget::oldestToGiveWay() const {
    Account* oldest = oldestUnauthenticated();
    return oldest && oldest->m_opened.hasExpired(giveWayAfterMs) ? oldest : nullptr;
}

qint64 MemoryBudget::msUntilGiveWay() const {
    const Account* oldest = oldestUnauthenticated();
    return oldest ? std::max<qint64>(0, giveWayAfterMs - oldest->m_opened.elapsed()) : -1;
}

bool MemoryBudget::makeRoom() {
    if (hasRoomForConnection())
        return true;
    Account* oldest = oldestToGiveWay();
    if (!oldest)
        return false;
    Account& dropped = *oldest;
    m_total -= dropped.m_charge;
    dropped.m_charge = 0;
    dropped.drop(QString());
    return hasRoomForConnection();
}

bool MemoryBudget::admits() const {
    return hasRoomForConnection() || oldestToGiveWay() != nullptr;
}

void MemoryBudget::setAdmissionChanged(std::function<void(bool)> changed) {
    m_admissionChanged = std::move(changed);
}

void MemoryBudget::tellAdmission() const {
    if (m_admissionChanged)
        m_admissionChanged(admits());
}

void MemoryBudget::charge(Account& account, qint64 bytes) {
    m_total += bytes - account.m_charge;
    account.m_charge = bytes;
    while (m_total > m_limit) {
        // The largest holder is left alone, so that any one frame the protocol allows passes.
        const auto largest = std::max_element(
            m_accounts.cbegin(), m_accounts.cend(),
            [](const Account* a, const Account* b) { return a->m_charge < b->m_charge; });
        const qint64 others = m_total - (*largest)->m_charge;
        if (others <= m_limit)
            return;
        // Among the others, the newest that holds more than an even share of the budget: most
        // likely the one whose growth took the total over, and older connections keep theirs.
        // Judged work is never dropped: above the budget with none other left, all stay.
        const qint64 share = m_limit / qint64(m_accounts.size() - 1);
        const auto offender =
            std::find_if(m_accounts.rbegin(), m_accounts.rend(), [&](const Account* open) {
                return open != *largest && open->m_judged == 0 && open->m_charge > share;
            });
        if (offender == m_accounts.rend())
            return;
        Account& dropped = **offender;
        const QString reason =
            QStringLiteral("Dropping the connection: the connections hold %1 MiB of unsent output "
                           "and received input, %2 MiB beside the largest, above the budget of "
                           "%3 MiB, and this is the newest holding more than its share (%4 KiB).")
                .arg(m_total / kMiB)
                .arg(others / kMiB)
                .arg(m_limit / kMiB)
                .arg(dropped.m_charge / kKiB);
        m_total -= dropped.m_charge;
        dropped.m_charge = 0;
        dropped.drop(reason);
    }
}

void MemoryBudget::close(Account& account) {
    m_total -= account.m_charge;
    m_judgedTotal -= account.m_judged;
    m_accounts.erase(std::find(m_accounts.begin(), m_accounts.end(), &account));
    tellAdmission();
}

MemoryBudget::Account::Account(std::shared_ptr<MemoryBudget> budget, QSslSocket* socket,
                               FrameReader* reader, QObject* context,
                               std::function<void(const QString&)> drop)
    : m_budget(std::move(budget)), m_socket(socket), m_reader(reader), m_drop(std::move(drop)) {
    m_opened.start();
    m_budget->m_accounts.push_back(this);
    // Plaintext leaves through bytesWritten; with TLS the encrypted bytes wait in a buffer of
    // their own and leave through encryptedBytesWritten. With TLS, bytesWritten comes when the
    // plaintext has been encrypted but before the encrypted bytes reach their buffer: charged
    // then, the connection would seem to hold nothing while its output waits encrypted. The
    // charge is taken once the TLS layer has moved them.
    m_written = QObject::connect(
        m_socket, &QSslSocket::bytesWritten, context, [this] { refresh(); }, Qt::QueuedConnection);
    m_encryptedWritten = QObject::connect(m_socket, &QSslSocket::encryptedBytesWritten, context,
                                          [this] { refresh(); });
    m_budget->tellAdmission();
}

MemoryBudget::Account::~Account() {
    QObject::disconnect(m_written);
    QObject::disconnect(m_encryptedWritten);
    m_budget->close(*this);
}

Status MemoryBudget::Account::read(const std::function<Status()>& read) {
    m_reading = true;
    Status status;
    try {
        status = read();
    } catch (...) {
        // An allocation that failed: the session ends the connection and lets go of the buffer.
        m_reading = false;
        throw;
    }
    m_reading = false;
    if (m_dropped)
        m_reader->buffer = QByteArray();
    else
        refresh();
    return status;
}

void MemoryBudget::Account::setAuthenticated() {
    m_authenticated = true;
    m_budget->tellAdmission();
}

void MemoryBudget::Account::drop(const QString& reason) {
    m_dropped = true;
    setJudged(0);
    m_drop(reason);
    m_budget->tellAdmission();
    // Inside a read the reader still walks its buffer: it goes when the read is over.
    if (!m_reading)
        m_reader->buffer = QByteArray();
}

void MemoryBudget::Account::refresh() {
    if (m_dropped)
        return;
    m_budget->charge(*this, m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() +
                                m_socket->bytesAvailable() + m_reader->buffer.capacity() +
                                m_retained + m_heldBack);
}

qint64 MemoryBudget::Account::heldBeside() const {
    return m_budget->m_total + m_budget->m_judgedTotal - m_charge - m_judged;
}

void MemoryBudget::Account::setJudged(qint64 bytes) {
    m_budget->m_judgedTotal += bytes - m_judged;
    m_judged = bytes;
}

void MemoryBudget::Account::setRetained(qint64 bytes) {
    m_retained = bytes;
    refresh();
}

void MemoryBudget::Account::setHeldBack(qint64 bytes) {
    m_heldBack = bytes;
    refresh();
}

} // namespace kivo::grid
