// oem_loader_simulator: the OEM board's firmware loaders (the first opened
// by a pulse of the board's reset line, the second by "updatereset") on a
// pseudo-terminal. See --help.

#include "sim_loader.h"

int main(int argc, char** argv) { return loader_sim::RunProgram(argc, argv, loader_sim::Target::Board); }
