#pragma once
// Counts the C++ exceptions raised in this process (thrown or rethrown), by any thread, from
// the moment the program starts. Linked into a test binary of its own: it replaces the
// unwinder's entry points there.
#include <cstdint>

namespace tarnel::testing {

std::uint64_t exceptions_thrown();

}  // namespace tarnel::testing
