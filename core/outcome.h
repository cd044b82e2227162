#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace kivo {

// The error-text rule: a reported failure is never empty.
inline QString failureText(QString message) {
    return message.isEmpty() ? QStringLiteral("Unknown error") : message;
}

// The result of a fallible operation: a value on success, a user-facing sentence otherwise.
template <typename T> class Outcome {
public:
    std::optional<T> value;
    QString error;

    static Outcome success(T result) {
        Outcome outcome;
        outcome.value = std::move(result);
        return outcome;
    }

    // The producer has already formatted the message; it is kept unchanged.
    static Outcome failure(QString message) {
        Outcome outcome;
        outcome.error = std::move(message);
        return outcome;
    }

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }
};

// The result of an operation that has no value: an empty error means success.
struct Status {
    QString error;

    static Status success() { return {}; }
    static Status failure(QString message) { return Status{failureText(std::move(message))}; }

    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

} // namespace kivo
