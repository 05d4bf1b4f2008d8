// Writes the client runtime exactly as a page head carries it (the script
// element built by the Script builder, so trimmed) to standard output.
#include <cstdio>
#include <string>

#include "ui/element/elements.hpp"
#include "ui/js/client_script.hpp"

int main() {
  const std::string element = varlo::ui::Script(varlo::ui::ClientScript());
  return std::fwrite(element.data(), 1, element.size(), stdout) == element.size() ? 0 : 1;
}
