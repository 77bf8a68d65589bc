// Runs one timeline operation over a file, for measuring time and peak
// memory from outside (run.sh puts /usr/bin/time around it):
//   timeline_bench rewrite FILE   every media URL mapped to a pack URL,
//                                 output counted and dropped
//   timeline_bench edit FILE      the approved edit extracted in memory
//   timeline_bench stage FILE     what inspect does with the timeline: the
//                                 approved edit extracted, then its media
//                                 URLs mapped, nothing spelled out; the media
//                                 files are not looked at
//   timeline_bench pack FILE      what pack does with the timeline: the
//                                 approved edit extracted, then written with
//                                 its media URLs mapped, output counted
//   timeline_bench stat LIST      a plain loop of stat over the host paths
//                                 that LIST holds, one a line: the least
//                                 that asking about inspect's media costs
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/winpath.h"
#include "timeline/edit_only.h"
#include "timeline/locations.h"
#include "timeline/rewrite.h"

namespace {

using namespace veltrix;

// The shape of the pack mapping without its table: URL to path to a
// pack-relative URL, so that every reference changes and nothing is kept.
Outcome<std::string> toPack(std::string_view url) {
  std::string path = TRY(sourcePath(url));
  return fileURL("Media\\0001\\" + safeName(winpath::base(path)));
}

// Counts the bytes written to it and keeps none of them.
class CountingSink final : public ByteSink {
 public:
  Status write(std::string_view bytes) override {
    count += bytes.size();
    return {};
  }
  std::size_t count = 0;
};

int fail(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: timeline_bench rewrite|edit|stage|pack|stat FILE\n");
    return 2;
  }
  const std::string mode = argv[1];
  if (mode == "stat") {
    std::ifstream list(argv[2]);
    std::size_t found = 0, missing = 0;
    for (std::string path; std::getline(list, path);) {
      struct stat st;
      ++(::stat(path.c_str(), &st) == 0 ? found : missing);
    }
    std::printf("stat: %zu found, %zu missing\n", found, missing);
    return missing == 0 ? 0 : 1;
  }
  auto file = openForReading(argv[2]);
  if (!file) return fail(file.error());
  if (mode == "rewrite") {
    CountingSink sink;
    std::size_t mapped = 0;
    auto status = rewrite(*file, sink, [&](std::string_view url) {
      ++mapped;
      return toPack(url);
    });
    if (!status) return fail(status.error());
    std::printf("rewrite: %zu references mapped, %zu bytes written\n", mapped, sink.count);
    return 0;
  }
  if (mode == "stage") {
    auto reduced = reducedTree(*file);
    if (!reduced) return fail(reduced.error());
    std::size_t mapped = 0;
    auto status = mapReferences(reduced->root(), [&](std::string_view url) {
      ++mapped;
      return toPack(url);
    });
    if (!status) return fail(status.error());
    std::printf("stage: %zu references mapped\n", mapped);
    return 0;
  }
  if (mode == "pack") {
    auto reduced = reducedTree(*file);
    if (!reduced) return fail(reduced.error());
    CountingSink sink;
    std::size_t mapped = 0;
    auto status = rewriteTree(reduced->root(), sink, [&](std::string_view url) {
      ++mapped;
      return toPack(url);
    });
    if (!status) return fail(status.error());
    std::printf("pack: %zu references mapped, %zu bytes written\n", mapped, sink.count);
    return 0;
  }
  if (mode == "edit") {
    auto reduced = editOnly(*file);
    if (!reduced) return fail(reduced.error());
    std::printf("edit: %zu bytes reduced\n", reduced->size());
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
