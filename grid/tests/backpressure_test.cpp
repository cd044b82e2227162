/*
 * Checks, over a plain and then an encrypted loopback connection, that an end with too much unsent
 * output stops taking input until that output has drained. One end writes 32 MiB that its peer
 * does not read while the peer sends 64 MiB the other way. The counters `taken` and `resumed` must
 * stay at zero until the peer starts reading.
 */
#include "grid/wire/backpressure.h"

#include "grid/tests/support/loopback_pair.h"
#include "grid/tests/support/test_certificates.h"
#include "grid/wire/tls_files.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kivo::grid;
using namespace kivo::grid::test;

namespace {

constexpr qint64 kMiB = 1048576;

// Under TLS, bytes wait first as plain text and then as cipher text, so both counts are needed to
// see the whole backlog.
qint64 unsent(const QSslSocket& socket) {
    return socket.bytesToWrite() + socket.encryptedBytesToWrite();
}

TEST(Backpressure, AHeldConnectionReadsNothingMoreUntilItsOutputHasDrained) {
    QString error;
    const auto certificates = TestCertificates::make(&error);
    ASSERT_NE(certificates, nullptr) << error.toStdString();
    const auto serverTls =
        loadTls({certificates->serverCert(), certificates->serverKey(), {}, false}, true);
    const auto clientTls = loadTls({{}, {}, certificates->caCert(), false}, false);
    ASSERT_TRUE(serverTls.ok() && clientTls.ok());

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plaintext");
        LoopbackPair pair = tls ? LoopbackPair::open(*serverTls, *clientTls) : LoopbackPair::open();
        // `answering()` can still be null here, so it is tested before it is used, and the
        // dereference below relies on this wait.
        ASSERT_TRUE(waitUntil([&] {
            return pair.answering() &&
                   (tls ? pair.dialling->isEncrypted() && pair.answering()->isEncrypted()
                        : pair.dialling->state() == QAbstractSocket::ConnectedState);
        }));
        QSslSocket& answering = *pair.answering();
        QSslSocket& dialling = *pair.dialling;

        // The session's side: it takes the peer's bytes whenever it is admitted to.
        QObject session;
        qint64 taken = 0;
        int resumed = 0;
        Backpressure backpressure(&answering, &session, [&] {
            ++resumed;
            taken += answering.readAll().size();
        });
        QObject::connect(&answering, &QSslSocket::readyRead, &session, [&] {
            if (backpressure.admits())
                taken += answering.readAll().size();
        });
        EXPECT_TRUE(backpressure.admits());

        // Output the peer does not read: far more than the kernel's buffers hold.
        dialling.setReadBufferSize(1);
        answering.write(QByteArray(32 * kMiB, 'a'));
        // No event has been handled since the write, so the backlog has to be noticed without
        // waiting for a signal.
        EXPECT_FALSE(backpressure.admits());

        // Meanwhile what the peer sends stays with the peer.
        const qint64 sent = 64 * kMiB;
        dialling.write(QByteArray(sent, 'd'));
        // The condition is never true: this only lets events run for 1.5 seconds, time enough for
        // wrongly admitted bytes to show.
        waitUntil([] { return false; }, 1500);
        EXPECT_FALSE(backpressure.admits());
        EXPECT_EQ(taken, 0);
        EXPECT_EQ(resumed, 0);
        EXPECT_LT(answering.bytesAvailable(), kMiB);
        // Over half of the 64 MiB has not even left the sender.
        EXPECT_GT(unsent(dialling), 32 * kMiB);

        // Once the peer reads, the output drains, reading resumes and the peer's bytes arrive.
        qint64 received = 0;
        QObject::connect(&dialling, &QSslSocket::readyRead, &session,
                         [&] { received += dialling.readAll().size(); });
        dialling.setReadBufferSize(0);
        // Bytes buffered before the handler was connected may bring no further readyRead, so they
        // are read and counted by hand.
        received += dialling.readAll().size();
        ASSERT_TRUE(waitUntil([&] { return taken == sent; }, 30000))
            << taken << " of " << sent << " taken";
        EXPECT_EQ(resumed, 1);
        EXPECT_TRUE(backpressure.admits());
        ASSERT_TRUE(waitUntil([&] { return received == 32 * kMiB; }, 30000));
        EXPECT_EQ(unsent(dialling), 0);
    }
}

} // namespace
