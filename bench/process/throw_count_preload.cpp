// Loaded into a process with LD_PRELOAD: counts every C++ exception it throws and writes the
// count, as a decimal number, to the file named by TARNEL_THROW_COUNT_FILE once a second and
// at exit. The writer thread wakes once a second; that is all it adds to the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <typeinfo>

namespace {

std::atomic<unsigned long long> thrown{0};

using CxaThrow = void (*)(void*, std::type_info*, void (*)(void*));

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

extern "C" [[noreturn]] void __cxa_throw(void* object, std::type_info* type,
                                         void (*destroy)(void*)) {
  thrown.fetch_add(1, std::memory_order_relaxed);
  static const auto next = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (next == nullptr) std::abort();
  next(object, type, destroy);
  std::abort();
}
