/*
 * Declares the program's options, parses the arguments and turns the option texts into typed
 * values. The constructor registers everything with the parser, then either process or parse must
 * run before a getter is called. Getters for optional numbers return no value when the option was
 * not given, and the static helpers settle what malformed text becomes.
 */
#include "studio/app/command_line.h"

#include <QCoreApplication>

#include <algorithm>

namespace kivo::studio {

namespace {

// Makes an option that expects a value; the value name appears only in the help text.
QCommandLineOption valueOption(const char* name, const char* help, const char* valueName) {
    return QCommandLineOption(QString::fromLatin1(name),
                              QCoreApplication::translate("CommandLine", help),
                              QString::fromLatin1(valueName));
}

QCommandLineOption flagOption(const char* name, const char* help) {
    return QCommandLineOption(QString::fromLatin1(name),
                              QCoreApplication::translate("CommandLine", help));
}

} // namespace

CommandLine::CommandLine()
    : open_(valueOption("open", "File inside the project to open in an editor.", "relative-path")),
      section_(valueOption("section", "Explorer section to show: 1=Files 2=Model 3=Data 4=Project.",
                           "n")),
      screenshot_(valueOption(
          "screenshot", "Render the window to an image after loading, then exit.", "file.png")),
      size_(valueOption("size", "Window size for screenshots, e.g. 1600x1000.", "WxH")),
      noRestore_(flagOption("no-restore", "Do not reopen the last project.")),
      run_(valueOption("run", "Run a study after loading: <runPlan>:<runConfig>.", "plan:config")),
      pipeline_(valueOption("pipeline",
                            "Run a pipeline after loading (headless with --screenshot).", "name")),
      resultsTab_(valueOption("results-tab",
                              "Results tab to show after a run (0-3), for screenshots.", "n")),
      resultsBatch_(valueOption("results-batch", "Batch index in the Solvency Bands tab.", "n")),
      resultsMargin_(
          flagOption("results-margin", "Show the mortality-margin band instead of the fund.")) {
    parser_.setApplicationDescription(QCoreApplication::translate(
        "CommandLine", "Kivo Studio \u2014 actuarial modelling environment"));
    parser_.addHelpOption();
    parser_.addVersionOption();
    parser_.addPositionalArgument(
        QStringLiteral("project"),
        QCoreApplication::translate("CommandLine",
                                    "Project folder (or any path inside one) to open."),
        QStringLiteral("[project]"));
    // The parser knows only the options listed here, so a new member must be added too, or its use
    // on the command line counts as an unknown option.
    for (const QCommandLineOption* option :
         {&open_, &section_, &screenshot_, &size_, &noRestore_, &run_, &pipeline_, &resultsTab_,
          &resultsBatch_, &resultsMargin_})
        parser_.addOption(*option);
}

// Ends the program itself on a parse error and after showing help or the version.
void CommandLine::process(const QCoreApplication& app) {
    parser_.process(app);
}

// Reports an error through its result and does not exit, so the caller decides what follows.
bool CommandLine::parse(const QStringList& arguments) {
    return parser_.parse(arguments);
}

// Takes the first positional argument and ignores further ones.
QString CommandLine::project() const {
    const QStringList positional = parser_.positionalArguments();
    return positional.isEmpty() ? QString() : positional.first();
}

// Empty parts are kept so the caller can tell what was left out: "plan:" gives "plan" and an empty
// text. Without the option the list holds one empty text, so it is not an empty list.
QStringList CommandLine::runParts() const {
    return parser_.value(run_).split(QLatin1Char(':'), Qt::KeepEmptyParts);
}

std::optional<int> CommandLine::section() const {
    if (!parser_.isSet(section_))
        return std::nullopt;
    return sectionIndex(parser_.value(section_));
}

std::optional<QSize> CommandLine::size() const {
    if (!parser_.isSet(size_))
        return std::nullopt;
    return windowSize(parser_.value(size_));
}

std::optional<int> CommandLine::resultsTab() const {
    return numberOption(resultsTab_);
}

std::optional<int> CommandLine::resultsBatch() const {
    return numberOption(resultsBatch_);
}

// Keeps an absent option apart from a given one: no option gives no value, while "abc" gives 0.
std::optional<int> CommandLine::numberOption(const QCommandLineOption& option) const {
    if (!parser_.isSet(option))
        return std::nullopt;
    return wholeNumberOrZero(parser_.value(option));
}

// Text that is not a decimal number, or does not fit an int, becomes 0.
int CommandLine::wholeNumberOrZero(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

// "1600x1000" gives two sides, each limited to the range from 0 to kMaxWindowSide. "1600" and
// "1x2x3" give no size, but "1600x" has two parts and gives a height of 0.
std::optional<QSize> CommandLine::windowSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    const auto side = [](const QString& part) {
        return std::clamp(wholeNumberOrZero(part), 0, kMaxWindowSide);
    };
    return QSize(side(parts.at(0)), side(parts.at(1)));
}

// Turns the user's 1 to 4 into an index from 0 to 3: "3" gives 2 and "9" is limited to 4 and gives
// 3. Unreadable text selects the first section.
int CommandLine::sectionIndex(const QString& text) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    if (!ok)
        return 0;
    return std::clamp(n, 1, 4) - 1;
}

} // namespace kivo::studio
