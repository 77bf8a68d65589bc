// The wide entry point: Windows hands the command line over in UTF-16,
// whatever the console's code page, and it goes on as UTF-8.
#include <string>
#include <vector>

#include "platform/entry.h"
#include "platform/detail/win32_text.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(veltrix::win32::utf8(argv[i]));
  return veltrix::programMain(arguments);
}
