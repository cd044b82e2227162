#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

class QCoreApplication;

namespace kivo::studio {

// The studio's command line: the project to open and the ten options that say what to do once
// it is open (run a study or a pipeline, show an explorer section, open a file) and how to take
// a screenshot. Reading the values is pure, so each rule is tested without a window.
class CommandLine {
public:
    // The largest width or height "size" may ask for, in pixels: a screenshot of 4096 x 4096
    // already takes 64 MiB.
    static constexpr int kMaxWindowSide = 4096;

    CommandLine();

    // Lets the parser process the arguments; the help and version options print and end the
    // process with 0, an unknown option or a missing value prints the error and ends it with 1.
    void process(const QCoreApplication& app);
    // As process, for tests: false with errorText() when the arguments do not parse.
    bool parse(const QStringList& arguments);
    QString errorText() const { return parser_.errorText(); }

    // The first positional argument, empty when there is none.
    QString project() const;
    bool screenshotMode() const { return parser_.isSet(screenshot_); }
    QString screenshotPath() const { return parser_.value(screenshot_); }
    bool noRestore() const { return parser_.isSet(noRestore_); }
    bool runGiven() const { return parser_.isSet(run_); }
    // The "run" value split at each ':', empty parts kept.
    QStringList runParts() const;
    bool pipelineGiven() const { return parser_.isSet(pipeline_); }
    QString pipeline() const { return parser_.value(pipeline_); }
    bool openGiven() const { return parser_.isSet(open_); }
    QString openPath() const { return parser_.value(open_); }
    // The explorer section to show, 0 to 3, when "section" is given.
    std::optional<int> section() const;
    // The window size asked for by "size", when its value reads as one; see windowSize.
    std::optional<QSize> size() const;
    std::optional<int> resultsTab() const;
    std::optional<int> resultsBatch() const;
    bool resultsMargin() const { return parser_.isSet(resultsMargin_); }

    // A decimal whole number within 32 bits, else 0.
    static int wholeNumberOrZero(const QString& text);
    // "WxH" with a lower-case 'x' and exactly two parts; a part that is no number counts as 0.
    // Each side is held within 0..kMaxWindowSide (the window raises one below its minimum).
    // Nothing for any other text.
    static std::optional<QSize> windowSize(const QString& text);
    // Section n counted from 1, clamped to 1..4, as an index 0..3; a value that is no whole
    // number gives 0.
    static int sectionIndex(const QString& text);

private:
    // The option's value read by wholeNumberOrZero, when it is given.
    std::optional<int> numberOption(const QCommandLineOption& option) const;

    QCommandLineParser parser_;
    QCommandLineOption open_;
    QCommandLineOption section_;
    QCommandLineOption screenshot_;
    QCommandLineOption size_;
    QCommandLineOption noRestore_;
    QCommandLineOption run_;
    QCommandLineOption pipeline_;
    QCommandLineOption resultsTab_;
    QCommandLineOption resultsBatch_;
    QCommandLineOption resultsMargin_;
};

} // namespace kivo::studio
