// Loaded into a process with LD_PRELOAD: counts every C++ exception it throws in an 8-byte
// counter (native byte order) kept in the file named by TARNEL_THROW_COUNT_FILE, which is
// mapped shared, so a reader sees the count at any moment (`od -An -t u8 FILE`). No thread,
// no system call after start-up: the count costs the measured process nothing else.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

using Counter = std::atomic<std::uint64_t>;
static_assert(sizeof(Counter) == sizeof(std::uint64_t) && Counter::is_always_lock_free);

Counter* map_counter() {
  const char* path = std::getenv("TARNEL_THROW_COUNT_FILE");
  if (path == nullptr) return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  void* mapped = MAP_FAILED;
  if (::ftruncate(fd, sizeof(Counter)) == 0) {
    mapped = ::mmap(nullptr, sizeof(Counter), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  // The file starts as zeros, which is a zero count.
  return mapped == MAP_FAILED ? nullptr : static_cast<Counter*>(mapped);
}

Counter* const counter = map_counter();

void count_one() {
  if (counter != nullptr) counter->fetch_add(1, std::memory_order_relaxed);
}

using RaiseFn = _Unwind_Reason_Code (*)(_Unwind_Exception*);

}  // namespace

// Every C++ exception raised in the process, by a throw expression or by
// std::rethrow_exception (how a coroutine passes an exception on to its awaiter), starts its
// unwinding here; a bare `throw;` starts it in _Unwind_Resume_or_Rethrow. Counted, then
// passed on to the runtime's own.
extern "C" _Unwind_Reason_Code _Unwind_RaiseException(_Unwind_Exception* exception) {
  count_one();
  static const auto next = reinterpret_cast<RaiseFn>(dlsym(RTLD_NEXT, "_Unwind_RaiseException"));
  if (next == nullptr) std::abort();
  return next(exception);
}

extern "C" _Unwind_Reason_Code _Unwind_Resume_or_Rethrow(_Unwind_Exception* exception) {
  count_one();
  static const auto next = reinterpret_cast<RaiseFn>(dlsym(RTLD_NEXT, "_Unwind_Resume_or_Rethrow"));
  if (next == nullptr) std::abort();
  return next(exception);
}
