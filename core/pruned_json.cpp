#include "core/pruned_json.h"

#include "core/file_io.h"
#include "core/json_file.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <utility>
#include <vector>

namespace kivo::io {

namespace {

// Deeper than this the JSON parser refuses a text anyway; containers below it are only counted,
// so that a file of millions of opening brackets costs no memory per bracket.
constexpr std::size_t kDeepestTracked = 1024;

// One pass over the bytes that copies them to the kept text, except the members of an array or
// object beyond the first `maxMembers`, which it passes over only to find where they end. The
// kept text is valid JSON wherever the bytes are; a comma is kept only when a kept member
// follows it.
class JsonPruner {
public:
    JsonPruner(const QByteArray& bytes, std::int64_t maxMembers)
        : bytes_(bytes), maxMembers_(std::max<std::int64_t>(maxMembers, 0)) {}

    void run() {
        for (qsizetype i = 0; i < bytes_.size(); ++i)
            step(i, bytes_.at(i));
        if (skipDepth_ == 0)
            keep(bytes_.size());
    }

    QByteArray& kept() { return kept_; }
    QMap<QString, std::int64_t>& leftOut() { return leftOut_; }

    // The offset in the bytes of an offset in the kept text.
    std::int64_t sourceOffset(std::int64_t keptOffset) const {
        const auto run = std::upper_bound(
            runs_.begin(), runs_.end(), keptOffset,
            [](std::int64_t offset, const Run& r) { return offset < r.keptStart; });
        if (run == runs_.begin())
            return keptOffset;
        return std::prev(run)->sourceStart + (keptOffset - std::prev(run)->keptStart);
    }

private:
    struct Container {
        bool expectsMember = true;
        std::int64_t members = 0;
        QByteArray key; // of the member being read, in the top-level object only
    };
    // Where a piece of the kept text came from.
    struct Run {
        std::int64_t keptStart;
        std::int64_t sourceStart;
    };

    void step(qsizetype i, char c) {
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                endString(i);
            return;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            return;
        const bool closes = c == ']' || c == '}';
        if (untracked_ > 0) {
            untracked_ += c == '[' || c == '{' ? 1 : closes ? -1 : 0;
            if (c == '"')
                beginString(i);
            return;
        }
        if (!stack_.empty() && stack_.back().expectsMember && !closes)
            beginMember(i);
        switch (c) {
        case '"':
            beginString(i);
            break;
        case '[':
        case '{':
            if (stack_.size() < kDeepestTracked)
                stack_.push_back({});
            else
                untracked_ = 1;
            break;
        case ']':
        case '}':
            close(i);
            break;
        case ',':
            if (stack_.empty())
                break;
            if (skipDepth_ == stack_.size()) {
                ++stack_.back().members;
            } else if (skipDepth_ == 0) {
                stack_.back().expectsMember = true;
                comma_ = i;
            }
            break;
        default:
            break;
        }
    }

    void beginMember(qsizetype i) {
        Container& container = stack_.back();
        container.expectsMember = false;
        keyPending_ = stack_.size() == 1;
        if (++container.members <= maxMembers_ || skipDepth_ != 0)
            return;
        // The comma before a left-out member is left out with it.
        keep(container.members > 1 ? comma_ : i);
        skipDepth_ = stack_.size();
    }

    void beginString(qsizetype i) {
        inString_ = true;
        stringStart_ = i;
    }

    void endString(qsizetype i) {
        inString_ = false;
        // A string directly in the top-level object at a member's start is its key.
        if (stack_.size() == 1 && keyPending_)
            stack_.front().key = bytes_.sliced(stringStart_, i + 1 - stringStart_);
        keyPending_ = false;
    }

    void close(qsizetype i) {
        if (stack_.empty())
            return;
        if (skipDepth_ == stack_.size()) {
            skipDepth_ = 0;
            keptFrom_ = i;
        }
        const Container closed = std::move(stack_.back());
        stack_.pop_back();
        if (stack_.size() == 1 && skipDepth_ == 0 && closed.members > maxMembers_)
            leftOut_.insert(keyText(stack_.front().key), closed.members - maxMembers_);
    }

    // Copies the bytes from where the current kept piece began up to `end`.
    void keep(qsizetype end) {
        if (end > keptFrom_) {
            runs_.push_back({kept_.size(), keptFrom_});
            kept_.append(bytes_.sliced(keptFrom_, end - keptFrom_));
        }
        keptFrom_ = end;
    }

    static QString keyText(const QByteArray& quoted) {
        return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
    }

    const QByteArray& bytes_;
    const std::int64_t maxMembers_;
    QByteArray kept_;
    std::vector<Run> runs_;
    QMap<QString, std::int64_t> leftOut_;
    std::vector<Container> stack_;
    qsizetype keptFrom_ = 0;
    qsizetype comma_ = 0;
    qsizetype stringStart_ = 0;
    std::size_t skipDepth_ = 0;  // the depth of the container whose members are passed over
    std::int64_t untracked_ = 0; // containers open below the deepest tracked one
    bool inString_ = false;
    bool escaped_ = false;
    bool keyPending_ = false; // a member of the top-level object began and its key is next
};

} // namespace

Outcome<PrunedJsonObject> readPrunedJsonObject(const QString& path, std::int64_t maxMembers) {
    const Outcome<QByteArray> bytes = readFile(path, kJsonFileLimit);
    if (!bytes)
        return fail(bytes);
    JsonPruner pruner(*bytes, maxMembers);
    pruner.run();
    const Outcome<QJsonObject> object = parseJsonObject(
        pruner.kept(), *bytes, [&](std::int64_t offset) { return pruner.sourceOffset(offset); });
    if (!object)
        return Outcome<PrunedJsonObject>::failure(jsonFileError(path, object.error));
    return Outcome<PrunedJsonObject>::success({*object, std::move(pruner.leftOut())});
}

} // namespace kivo::io
