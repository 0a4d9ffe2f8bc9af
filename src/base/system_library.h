#pragma once
// A system library opened when something first needs it instead of with the program, and
// the table of entry points taken from it.
//
//   struct Library { decltype(&foo_init) init; };
//   const Library* lib = open_system_library<Library>(
//       "libfoo.so.1", [](const SymbolBinder& bind, Library& l) { return bind("foo_init", l.init);
//       });
//
// Blocks while loading (call it where blocking is allowed). Local: the library's symbols
// stay out of the program's namespace.
#include <memory>

namespace tarnel {

namespace detail {
void* open_library(const char* name);
void* library_symbol(void* handle, const char* name);
void close_library(void* handle);
}  // namespace detail

// Binds one entry point by name; false when the library lacks it.
class SymbolBinder {
 public:
  explicit SymbolBinder(void* handle) : handle_(handle) {}
  template <class F>
  bool operator()(const char* name, F& out) const {
    void* symbol = detail::library_symbol(handle_, name);
    if (symbol == nullptr) return false;
    out = reinterpret_cast<F>(symbol);
    return true;
  }

 private:
  void* handle_;
};

// The library's table, filled by `bind_all` (true when every entry point was found); the
// library then stays loaded, and the table lives, for the rest of the process. Null when the
// library cannot be opened or lacks an entry point (it is closed again).
template <class Table, class BindAll>
const Table* open_system_library(const char* name, BindAll bind_all) {
  void* handle = detail::open_library(name);
  if (handle == nullptr) return nullptr;
  auto table = std::make_unique<Table>();
  if (!bind_all(SymbolBinder(handle), *table)) {
    detail::close_library(handle);
    return nullptr;
  }
  return table.release();
}

}  // namespace tarnel
