// The previous XML token reader, for the differential fuzz target only.
#pragma once

#include <memory>

#include "platform/error.h"
#include "platform/io.h"
#include "platform/xml.h"

namespace veltrix::legacy {

class Reader {
 public:
  explicit Reader(ByteSource& in);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  Outcome<bool> next(xml::Token& token);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace veltrix::legacy
