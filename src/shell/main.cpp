/*
 * Hands the command line to run_app, whose result becomes the exit status.
 */
#include "shell/desktop_shell.h"

int main(int argc, char** argv) {
  return tarnel::run_app(argc, argv);
}
