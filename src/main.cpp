/*
 * Passes the process arguments to run_app and returns its exit status.
 */
#include "run_app.h"

int main(int argc, char** argv) {
  return tarnel::run_app(argc, argv);
}
