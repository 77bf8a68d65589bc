// A sink that records each write it is handed, or refuses them all: to see
// what a writer or buffer hands on, and when.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/io.h"

namespace veltrix::test {

class RecordingSink final : public ByteSink {
 public:
  Status write(std::string_view bytes) override {
    if (failing) return fail("write C:\\out.xml: no space left on device");
    writes.emplace_back(bytes);
    return {};
  }
  std::vector<std::string> writes;
  bool failing = false;
};

}  // namespace veltrix::test
