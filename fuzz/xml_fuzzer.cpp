// The XML reader on arbitrary bytes. Whatever it accepts is written back and
// read again, and must give the same tokens: the writer's notation may only
// join neighbouring text pieces (a CDATA section becomes plain text) and drop
// empty ones. The same bytes then go through the tree, the approved-edit
// extraction and the rewrite, so that hostile nesting or references meet
// every consumer of the reader; those only have to end, with a result or an
// error. The tokens of every tree made (the whole document's, and the
// approved edit's where it is found) must be those of the document written
// from it, names' namespace parts aside: pack and inspect rewrite the tree's
// tokens in place of the written edit's.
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
#include "timeline/tree_reader.h"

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

// A token without the namespace parts of its names, which a tree does not
// keep.
std::string describeKept(const xml::TokenView& t) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(t.kind)));
  if (t.kind == xml::Kind::procInst) return out.append(t.target).append(1, '\0').append(t.data);
  if (t.kind != xml::Kind::start && t.kind != xml::Kind::end) return out.append(t.data);
  out.append(t.name.prefix).append(1, '\0').append(t.name.local);
  if (t.kind == xml::Kind::start)
    for (const xml::AttributeView& a : t.attributes)
      out.append(1, '\1')
          .append(a.name.prefix)
          .append(1, '\0')
          .append(a.name.local)
          .append(1, '\0')
          .append(a.value);
  return out;
}

template <class Tokens>
std::vector<std::string> keptTokens(Tokens& tokens, std::string_view subject) {
  std::vector<std::string> out;
  xml::TokenView token;
  for (;;) {
    auto more = tokens.next(token);
    fuzz::require(more.has_value(), "a written tree reads back", subject);
    if (!*more) return out;
    out.push_back(describeKept(token));
  }
}

// The tokens of a tree are those of the document written from it: the one
// property that lets pack and inspect rewrite the tree in place of its text.
void checkTreeTokens(const node& root, std::string_view input) {
  std::string written;
  StringSink sink(written);
  xml::Writer writer(sink);
  fuzz::require(write(root, writer).has_value() && writer.flush().has_value(), "a tree writes", input);
  StringSource source(written);
  xml::Reader reader(source);
  TreeReader tree(root);
  fuzz::require(keptTokens(tree, written) == keptTokens(reader, written), "the tree's tokens are its text's",
                written);
}

void runConsumers(std::string_view input) {
  StringSource treeSource(input);
  if (auto tree = readTree(treeSource)) checkTreeTokens(tree->root(), input);
  StringSource reducedSource(input);
  if (auto reduced = reducedTree(reducedSource)) checkTreeTokens(reduced->root(), input);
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
