// Tessaro, the grid daemon: a worker that computes ranges of a study for Kivo Studio, or with
// --registry the registry through which the studio finds workers.

#include "daemon/tessaro_command_line.h"
#include "daemon/tessaro_start_up.h"
#include "engine/freed_memory.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    // A worker runs study after study: each reuses the memory the last one freed.
    kivo::engine::keepFreedMemory();
    QCoreApplication application(argc, argv);
    kivo::grid::setTessaroIdentity();
    QCommandLineParser parser;
    kivo::grid::addTessaroOptions(parser);
    // Help and version end the process here with 0, a malformed command line with 1.
    parser.process(application);
    return kivo::grid::runTessaro(parser);
}
