#include "grid/wire/message_limits.h"

#include "grid/registry/registry_options.h"
#include "grid/wire/cbor_major.h"
#include "grid/wire/job_messages.h"

#include <QLatin1String>

#include <array>

namespace kivo::grid {

namespace {

constexpr qint64 kMiB = 1048576;
constexpr qint64 kStringCost = 2; // per byte of a string, as the decoder may hold it twice

// What the decoder builds beyond the strings' bytes: for a job, about 512 bytes a file (a map of
// three keys and two texts in an array); for a list of missing content, 64 bytes a hash (a text in
// an array); for a registry's list, 768 bytes a machine (a map of five keys and three texts). The
// costs are those cbor_bounds.cpp measures.
constexpr qint64 kJobStructure = maximumJobFiles * 512 + kMiB;
constexpr qint64 kMissingStructure = maximumJobFiles * 64 + kMiB;
constexpr qint64 kMachinesStructure = qint64{registryMachineLimit} * 768 + kMiB;
// A hash on the wire is a text head of two bytes and 64 hexadecimal digits.
constexpr qint64 kMissingPayload = maximumJobFiles * 66 + handshakeFrameLimit;

struct TypeLimits {
    QLatin1String type;
    MessageLimits limits;
};

// The large messages. A result of the layout workers write is read straight from its bytes; any
// other is decoded, and 64 MiB is far more than a legitimate one builds.
const std::array<TypeLimits, 5> kLarge{{
    {QLatin1String("job"), {workerLinkFrameLimit, kJobStructure}},
    {QLatin1String("blob"), {workerLinkFrameLimit, kMiB}},
    {QLatin1String("result"), {workerLinkFrameLimit, 64 * kMiB}},
    {QLatin1String("missing"), {kMissingPayload, kMissingStructure}},
    {QLatin1String("machines"), {registryQueryFrameLimit, kMachinesStructure}},
}};

constexpr quint8 kIndefinite = 31;
// The key "type" with its head.
constexpr char kTypeKey[] = "\x64type";

} // namespace

std::optional<MessageLimits> messageLimits(QByteArrayView start) {
    if (start.isEmpty())
        return std::nullopt;
    const auto initial = static_cast<quint8>(start.front());
    if (initial >> 5 != cborMajor::map)
        return smallMessageLimits;
    const quint8 info = initial & 0x1f;
    qsizetype at = 1;
    if (info >= 24 && info <= 27)
        at += qsizetype{1} << (info - 24);
    else if (info > 27 && info != kIndefinite)
        return smallMessageLimits;
    const QByteArrayView key(kTypeKey, sizeof kTypeKey - 1);
    if (start.size() < at + key.size() + 1)
        return std::nullopt;
    if (start.sliced(at, key.size()) != key)
        return smallMessageLimits;
    at += key.size();
    // Every large type's name is shorter than 24 bytes, so its head is one byte.
    const auto head = static_cast<quint8>(start[at]);
    const qsizetype length = head & 0x1f;
    if (head >> 5 != cborMajor::textString || length >= 24)
        return smallMessageLimits;
    if (start.size() < at + 1 + length)
        return std::nullopt;
    const QLatin1String type(start.sliced(at + 1, length));
    for (const TypeLimits& large : kLarge) {
        if (large.type == type)
            return large.limits;
    }
    return smallMessageLimits;
}

qint64 decodingBudget(qint64 payload, const MessageLimits& limits) {
    return kStringCost * payload + limits.structure;
}

} // namespace kivo::grid
