// kivo-studio: the studio's desktop program.
#include "engine/freed_memory.h"
#include "studio/app/studio_main.h"

int main(int argc, char** argv) {
    // Studies run one after another in the studio: each reuses the memory the last one freed.
    kivo::engine::keepFreedMemory();
    return kivo::studio::runStudio(argc, argv);
}
