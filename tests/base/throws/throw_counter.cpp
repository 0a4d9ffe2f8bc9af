#include "throw_counter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> thrown{0};

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

CxaThrow next_throw() {
  static const CxaThrow next = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  return next;
}

}  // namespace

// Every throw expression in the program (and in libstdc++ and Boost) goes through here, then
// on to the next definition: the sanitizer's, or the C++ runtime's own.
extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
  thrown.fetch_add(1, std::memory_order_relaxed);
  CxaThrow next = next_throw();
  if (next == nullptr) std::abort();
  next(object, type, destroy);
  std::abort();
}

namespace tarnel::testing {

std::uint64_t exceptions_thrown() {
  return thrown.load(std::memory_order_relaxed);
}

}  // namespace tarnel::testing
