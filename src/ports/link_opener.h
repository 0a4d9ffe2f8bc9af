#pragma once
#include <string>

namespace tarnel {

// Opens a URL in the default browser. Answers false when it could not.
class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  virtual bool open_url(const std::string& url) = 0;
};

}  // namespace tarnel
