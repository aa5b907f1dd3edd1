// velnor: the full-screen interactive programmer.
#include "velnor/terminal_main.h"

int main() { return velnor::app::run_on_terminal(); }
