// Loaded into a process with LD_PRELOAD: counts every C++ exception it throws and writes the
// count, as a decimal number, to the file named by TARNEL_THROW_COUNT_FILE once a second and
// at exit. The writer thread wakes once a second; that is all it adds to the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<unsigned long long> thrown{0};

using RaiseFn = _Unwind_Reason_Code (*)(_Unwind_Exception*);

void write_count(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::to_string(thrown.load()) + "\n";
  [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

struct Writer {
  Writer() {
    const char* path = std::getenv("TARNEL_THROW_COUNT_FILE");
    if (path == nullptr) return;
    path_ = path;
    write_count(path_);
    std::thread([path = path_] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        write_count(path);
      }
    }).detach();
  }
  ~Writer() {
    if (path_ != nullptr) write_count(path_);
  }
  const char* path_ = nullptr;
};

Writer writer;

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
