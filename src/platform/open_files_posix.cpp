/*
 * Reads both limits first, since setrlimit sets the pair and the hard one must stay.
 */
#include <sys/resource.h>

#include "platform/open_files.h"

namespace veltrix {

void raiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace veltrix
