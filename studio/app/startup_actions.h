#pragma once

#include <QString>

namespace kivo::studio {

class CommandLine;
class MainWindow;

// What the command line asks for once the project's first scan has finished: start a study
// run, start a pipeline run, show an explorer section, open a file. A value record: the
// connection that carries it holds a copy and frees it with itself. GUI thread.
struct StartupActions {
    MainWindow* window = nullptr;             // not owned; every connection uses it as context
    const CommandLine* commandLine = nullptr; // not owned; lives as long as the process
    bool runGiven = false;
    QString runPlan;
    QString runConfig;
    bool pipelineGiven = false;
    QString pipeline;

    void carryOut() const;
};

// Screenshot mode: carry out the start-up actions, wait for the pipeline or the study run they
// started, set up the results view, render the window into the image and end the event loop
// with 0 (written), 1 (not written) or 3 (the pipeline or the run failed).
struct ScreenshotJob {
    StartupActions actions;
    QString imagePath;

    // The driver: run from the first scan's end, or at once when no scan is awaited.
    void drive() const;
    // The finisher: after the window's own handlers of the signal that led here.
    void finish() const;
};

} // namespace kivo::studio
