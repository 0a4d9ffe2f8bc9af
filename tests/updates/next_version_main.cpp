// The program's next version, as an update package in the restart test: it says which
// version it is and the arguments it was started with, as one JSON line, and ends.
#include <cstdio>
#include <string>

namespace {

std::string quoted(const char* text) {
  std::string out = "\"";
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::string line = R"({"running":"0.4.0","args":[)";
  for (int i = 0; i < argc; ++i) line += (i > 0 ? "," : "") + quoted(argv[i]);
  line += "]}\n";
  std::fputs(line.c_str(), stdout);
  return 0;
}
