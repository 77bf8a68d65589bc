/*
 * Passes argv on unconverted and exits with what programMain returns.
 */
#include <string>
#include <vector>

#include "platform/entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return veltrix::programMain(arguments);
}
