// kivo-studio: the studio's desktop program.
#include "studio/app/studio_main.h"

int main(int argc, char** argv) {
    return kivo::studio::runStudio(argc, argv);
}
