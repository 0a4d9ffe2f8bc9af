#pragma once
// Counts the C++ exceptions thrown in this process, by any thread, from the moment the
// program starts. Linked into a test binary of its own: it replaces __cxa_throw there.
#include <cstdint>

namespace tarnel::testing {

std::uint64_t exceptions_thrown();

}  // namespace tarnel::testing
