// kavro: the desktop program, with no test hooks.
#include "launcher/src/shell/window_program.hpp"

int main(int argc, char** argv) { return kavro::shell::run_window_program(argc, argv, {}); }
