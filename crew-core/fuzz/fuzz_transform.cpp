// Transform expressions on arbitrary text and values: errors are fine, a
// crash, a hang on deep nesting or undefined behaviour is not.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "crew_core/expr/sim_action.h"
#include "crew_core/expr/transform.h"

using namespace tarnel::crew;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double value = 0;
  if (size >= sizeof value) {
    std::memcpy(&value, data, sizeof value);
    data += sizeof value;
    size -= sizeof value;
  }
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = evaluate_transform(text, value);
  if (!result) (void)result.error().message();
  (void)substitute_value(text, value);

  ProfileVar var;
  var.set = "value (>L:FUZZ)";
  var.transform = std::string(text);
  (void)build_sim_write(var, value);
  var.transform.reset();
  var.map = {{0, "K:OFF"}, {1, "K:ON"}, {10, "K:TEN"}, {INT64_MAX, "K:MAX"}};
  (void)build_sim_write(var, value);
  return 0;
}
