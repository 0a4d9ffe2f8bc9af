#include "throw_counter.h"

#include <dlfcn.h>
#include <unwind.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<std::uint64_t> thrown{0};

using RaiseFn = _Unwind_Reason_Code (*)(_Unwind_Exception*);

}  // namespace

// Every C++ exception raised in the process, by a throw expression or by
// std::rethrow_exception (how a coroutine passes an exception on to its awaiter), starts its
// unwinding here; a bare `throw;` starts it in _Unwind_Resume_or_Rethrow. Counted, then
// passed on to the runtime's own.
extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception) {
  thrown.fetch_add(1, std::memory_order_relaxed);
  static const auto next = reinterpret_cast<RaiseFn>(dlsym(RTLD_NEXT, "_Unwind_RaiseException"));
  if (next == nullptr) std::abort();
  return next(exception);
}

extern "C" _Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception* exception) {
  thrown.fetch_add(1, std::memory_order_relaxed);
  static const auto next = reinterpret_cast<RaiseFn>(dlsym(RTLD_NEXT, "_Unwind_Resume_or_Rethrow"));
  if (next == nullptr) std::abort();
  return next(exception);
}

namespace tarnel::testing {

std::uint64_t exceptions_thrown() {
  return thrown.load(std::memory_order_relaxed);
}

}  // namespace tarnel::testing
