// Prints the content-security policy the program sends with its page, so the
// page tests serve the page under the very same policy.
#include <iostream>

#include "shell/app_context.h"

int main() {
  std::cout << tarnel::packaged_content_security_policy() << '\n';
  return 0;
}
