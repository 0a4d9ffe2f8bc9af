#pragma once
#include "app_json.h"

namespace tarnel {

// The variable finder's run; all three run on the main thread.
class VariableFinder {
 public:
  virtual ~VariableFinder() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual Json poll() = 0;
};

}  // namespace tarnel
