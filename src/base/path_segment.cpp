/*
 * Handles the two dot names first and passes other text to form_urlencode.
 */
#include "base/path_segment.h"

#include "base/form.h"

namespace tarnel {

std::string encode_path_segment(std::string_view text) {
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  return form_urlencode(text);
}

}  // namespace tarnel
