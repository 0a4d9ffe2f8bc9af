// Puts a locale in force for the life of the object: an installed one when the
// machine has it, otherwise one compiled with localedef into a temporary
// folder named by LOCPATH. Restores the "C" locale afterwards.
#pragma once

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace tarnel::test {

class CompiledLocale {
 public:
  // `names`: acceptable installed names, tried in order; `source` and the first
  // name are what localedef compiles ("de_DE", "de_DE.UTF-8"). `accept` can
  // refuse a locale that loads but lacks what the test needs.
  CompiledLocale(
      std::vector<std::string> names, std::string source,
      std::function<bool()> accept = [] { return true; })
      : names_(std::move(names)), accept_(std::move(accept)) {
    if (activate()) return;
    dir_ = std::filesystem::temp_directory_path() /
           ("tarnel-locale-" + std::to_string(getpid()) + "-" + source);
    std::filesystem::create_directories(dir_);
    const std::string cmd = "localedef -i '" + source + "' -f UTF-8 '" +
                            (dir_ / names_.front()).string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
      setenv("LOCPATH", dir_.c_str(), 1);
      activate();
    }
  }

  ~CompiledLocale() {
    if (active_) {
      std::locale::global(std::locale::classic());
      std::setlocale(LC_ALL, "C");
    }
    if (!dir_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  CompiledLocale(const CompiledLocale&) = delete;
  CompiledLocale& operator=(const CompiledLocale&) = delete;

  bool active() const { return active_; }

 private:
  bool activate() {
#if defined(__SANITIZE_ADDRESS__)
    // glibc keeps the LOCPATH search list of a loaded locale for good.
    __lsan::ScopedDisabler keep_glibc_locale_data;
#endif
    for (const std::string& name : names_) {
      if (std::setlocale(LC_ALL, name.c_str()) != nullptr && accept_()) {
        std::locale::global(std::locale(name));
        active_ = true;
        return true;
      }
    }
    std::setlocale(LC_ALL, "C");
    return false;
  }

  std::vector<std::string> names_;
  std::function<bool()> accept_;
  bool active_ = false;
  std::filesystem::path dir_;
};

}  // namespace tarnel::test
