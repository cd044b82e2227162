#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace kivo {

// The error-text rule: a reported failure is never empty.
inline QString failureText(QString message) {
    return message.isEmpty() ? QStringLiteral("Unknown error") : message;
}

// A failure on its way out of a function: it becomes an Outcome of any type or a Status, so a
// caller passes a failure on without naming its own result type (`return fail(read);`).
struct Failure {
    QString error;
};

// The producer has already formatted the message; it is kept unchanged.
inline Failure fail(QString message) {
    return Failure{std::move(message)};
}

// The result of a fallible operation: a value on success, a user-facing sentence otherwise.
template <typename T> class Outcome {
public:
    std::optional<T> value;
    QString error;

    Outcome() = default;
    Outcome(Failure failure) : error(std::move(failure.error)) {}

    static Outcome success(T result) {
        Outcome outcome;
        outcome.value = std::move(result);
        return outcome;
    }

    // The producer has already formatted the message; it is kept unchanged.
    static Outcome failure(QString message) { return fail(std::move(message)); }

    bool ok() const { return value.has_value(); }
    explicit operator bool() const { return ok(); }

    // The value of a successful outcome; like std::optional, reading a failure's value is
    // undefined.
    T& operator*() & { return *value; }
    const T& operator*() const& { return *value; }
    T&& operator*() && { return std::move(*value); }
    T* operator->() { return &*value; }
    const T* operator->() const { return &*value; }
};

// The result of an operation that has no value: an empty error means success.
struct Status {
    QString error;

    Status() = default;
    explicit Status(QString message) : error(std::move(message)) {}
    Status(Failure failure) : error(failureText(std::move(failure.error))) {}

    static Status success() { return {}; }
    static Status failure(QString message) { return fail(std::move(message)); }

    bool ok() const { return error.isEmpty(); }
    explicit operator bool() const { return ok(); }
};

// Passes the failure of another result on, whatever its value type.
template <typename T> Failure fail(const Outcome<T>& failed) {
    return fail(failed.error);
}
inline Failure fail(const Status& failed) {
    return fail(failed.error);
}

} // namespace kivo
