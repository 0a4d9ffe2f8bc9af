#pragma once

namespace tarnel {

// The program's entry: builds the configuration on its own thread, wires the
// app core into the shell and runs it. Answers the process exit status.
int run_app(int argc, char** argv);

}  // namespace tarnel
