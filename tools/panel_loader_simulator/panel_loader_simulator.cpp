// panel_loader_simulator: the front panel's firmware loader (opened by
// "freset") on a pseudo-terminal. See --help.

#include "sim_loader.h"

int main(int argc, char** argv) { return loader_sim::RunProgram(argc, argv, loader_sim::Target::Panel); }
