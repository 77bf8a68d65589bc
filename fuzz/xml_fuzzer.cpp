// The XML reader on arbitrary bytes. Whatever it accepts is written back and
// read again, and must give the same tokens: the writer's notation may only
// join neighbouring text pieces (a CDATA section becomes plain text) and drop
// empty ones. The same bytes then go through the tree, the approved-edit
// extraction and the rewrite, so that hostile nesting or references meet
// every consumer of the reader; those only have to end, with a result or an
// error. Where the approved edit is found, the rewrite taken from its tree
// (what pack and inspect do) must map the same references, fail the same
// way and write the same bytes as the rewrite of the written edit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/xml.h"
#include "require.h"
#include "timeline/edit_only.h"
#include "timeline/rewrite.h"
#include "timeline/tree.h"

namespace {

using namespace veltrix;

std::string describe(const xml::Token& t) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(t.kind)));
  if (t.kind == xml::Kind::start || t.kind == xml::Kind::end) {
    out += t.name.prefix + '\0' + t.name.space + '\0' + t.name.local;
    if (t.kind == xml::Kind::start)
      for (const xml::Attribute& a : t.attributes)
        out += '\1' + a.name.prefix + '\0' + a.name.space + '\0' + a.name.local + '\0' + a.value;
  } else {
    out += t.target + '\0' + t.data;
  }
  return out;
}

// The tokens with neighbouring text joined and empty text left out; false
// when the input is not accepted.
bool readTokens(std::string_view text, std::vector<std::string>& out, std::vector<xml::Token>* tokens) {
  StringSource source(text);
  xml::Reader reader(source);
  xml::Token t;
  std::string pending;
  bool inText = false;
  for (;;) {
    auto more = reader.next(t);
    if (!more) return false;
    if (!*more) break;
    if (tokens) tokens->push_back(t);
    if (t.kind == xml::Kind::text) {
      pending += t.data;
      inText = true;
      continue;
    }
    if (inText && !pending.empty()) out.push_back("text " + pending);
    pending.clear();
    inText = false;
    out.push_back(describe(t));
  }
  if (!pending.empty()) out.push_back("text " + pending);
  return true;
}

void checkRoundTrip(std::string_view input) {
  std::vector<std::string> first;
  std::vector<xml::Token> tokens;
  if (!readTokens(input, first, &tokens)) return;
  std::string written;
  StringSink sink(written);
  xml::Writer writer(sink);
  for (const xml::Token& t : tokens)
    if (!writer.write(t)) return;  // a declaration that is not first
  if (!writer.flush()) std::abort();
  std::vector<std::string> second;
  if (!readTokens(written, second, nullptr)) {
    std::fprintf(stderr, "written form does not read back:\n%s\n", written.c_str());
    std::abort();
  }
  if (first != second) {
    std::fprintf(stderr, "written form reads back differently:\n%s\n", written.c_str());
    std::abort();
  }
}

// Maps each reference to a marked copy, failing on the third, so that both
// outcomes are compared.
struct Calls {
  std::vector<std::string> seen;
  Mapping mapping() {
    return [this](std::string_view reference) -> Outcome<std::string> {
      seen.emplace_back(reference);
      if (seen.size() == 3) return fail("third");
      return "m:" + std::string(reference);
    };
  }
};

void checkTreeRewrite(std::string_view input, const std::string& reduced) {
  StringSource treeSource(input);
  auto tree = reducedTree(treeSource);
  fuzz::require(tree.has_value(), "reducedTree succeeds where editOnly does", input);
  Calls written, mapped, fromTree;
  std::string writtenOut, fromTreeOut;
  StringSource reducedSource(reduced);
  StringSink writtenSink(writtenOut), fromTreeSink(fromTreeOut);
  const bool writtenOk = rewrite(reducedSource, writtenSink, written.mapping()).has_value();
  const bool mappedOk = mapReferences(tree->root(), mapped.mapping()).has_value();
  const bool fromTreeOk = rewriteTree(tree->root(), fromTreeSink, fromTree.mapping()).has_value();
  fuzz::require(mappedOk == writtenOk && mapped.seen == written.seen, "mapReferences sees what rewrite sees",
                input);
  fuzz::require(fromTreeOk == writtenOk && fromTree.seen == written.seen,
                "rewriteTree sees what rewrite sees", input);
  fuzz::require(!writtenOk || fromTreeOut == writtenOut, "rewriteTree writes what rewrite writes",
                fromTreeOut, writtenOut);
}

void runConsumers(std::string_view input) {
  StringSource treeSource(input);
  if (auto tree = readTree(treeSource)) {
    std::string out;
    StringSink sink(out);
    xml::Writer writer(sink);
    (void)write(tree->root(), writer);
  }
  StringSource editSource(input);
  if (auto reduced = editOnly(editSource)) checkTreeRewrite(input, *reduced);
  std::string out;
  StringSource rewriteSource(input);
  StringSink sink(out);
  (void)rewrite(rewriteSource, sink,
                [](std::string_view v) -> Outcome<std::string> { return std::string(v); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  checkRoundTrip(input);
  runConsumers(input);
  return 0;
}
