#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnel {

// URLs of the program's scheme ("tarnel-acars").
class DeepLinks {
 public:
  virtual ~DeepLinks() = default;
  // Registers the receiver of URLs opened while the program runs; it gets them
  // as the text of a JSON array of URL texts.
  virtual void on_open_urls(std::function<void(const std::string& urls_json)> receiver) = 0;
  // The URLs the program was launched with; none when they cannot be read.
  virtual std::optional<std::vector<std::string>> launch_urls() = 0;
};

}  // namespace tarnel
