// Prints what the program allows its page, so the page tests check against
// the very same values:
//   page_policy             the content-security policy sent with the page
//   page_policy --commands  the commands the page may call, one a line
#include <iostream>
#include <string_view>

#include "shell/app_context.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--commands") {
    for (std::string_view name : tarnel::build_app_context().page_commands)
      std::cout << name << '\n';
    return 0;
  }
  std::cout << tarnel::packaged_content_security_policy() << '\n';
  return 0;
}
