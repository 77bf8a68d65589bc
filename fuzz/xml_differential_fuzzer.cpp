// The reader against the one it replaces: both read the same bytes from the
// same kind of source and must give the same tokens and the same error,
// message and line included. The first byte of the input picks how the
// source hands out the rest (all at once or a few bytes per read) and
// whether it ends with a read error, so that tokens cross refills of the
// new reader's window and meet failing reads.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "legacy_xml_reader.h"
#include "platform/xml.h"

namespace {

using namespace veltrix;

class ChunkedSource final : public ByteSource {
 public:
  ChunkedSource(std::string_view text, std::size_t step, bool failing)
      : text_(text), step_(step), failing_(failing) {}
  Outcome<std::size_t> read(std::span<char> into) override {
    if (text_.empty() && failing_) return fail("read C:\\t.xml: input/output error");
    std::size_t n = std::min({into.size(), text_.size(), step_});
    std::copy_n(text_.data(), n, into.data());
    text_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view text_;
  std::size_t step_;
  bool failing_;
};

std::string describe(xml::Kind kind, const xml::NameView& name, std::span<const xml::AttributeView> attributes,
                     std::string_view target, std::string_view data) {
  std::string out(1, static_cast<char>('0' + static_cast<int>(kind)));
  auto put = [&](std::string_view part) {
    out += part;
    out += '\0';
  };
  if (kind == xml::Kind::start || kind == xml::Kind::end) {
    put(name.prefix), put(name.space), put(name.local);
    if (kind == xml::Kind::start)
      for (const xml::AttributeView& a : attributes) put(a.name.prefix), put(a.name.space), put(a.name.local), put(a.value);
  } else {
    if (kind == xml::Kind::procInst) put(target);
    put(data);
  }
  return out;
}

template <class Next>
std::vector<std::string> run(Next&& next) {
  std::vector<std::string> out;
  for (;;) {
    auto more = next();
    if (!more) {
      out.push_back("error " + more.error().message);
      return out;
    }
    if (!*more) return out;
    out.push_back(std::move(*more.value()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t steps[] = {1 << 20, 1, 2, 3, 5, 7, 64, 4093};
  const std::size_t step = steps[data[0] & 7];
  const bool failing = data[0] & 8;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ChunkedSource oldSource(input, step, failing);
  legacy::Reader oldReader(oldSource);
  xml::Token token;
  auto before = run([&]() -> Outcome<std::optional<std::string>> {
    if (!TRY(oldReader.next(token))) return std::nullopt;
    std::vector<xml::AttributeView> views;
    for (const xml::Attribute& a : token.attributes)
      views.push_back({{a.name.prefix, a.name.space, a.name.local}, a.value});
    return describe(token.kind, {token.name.prefix, token.name.space, token.name.local}, views, token.target,
                    token.data);
  });

  ChunkedSource newSource(input, step, failing);
  xml::Reader newReader(newSource);
  xml::TokenView view;
  auto after = run([&]() -> Outcome<std::optional<std::string>> {
    if (!TRY(newReader.next(view))) return std::nullopt;
    return describe(view.kind, view.name, view.attributes, view.target, view.data);
  });

  if (before != after) {
    std::size_t i = 0;
    while (i < before.size() && i < after.size() && before[i] == after[i]) ++i;
    std::fprintf(stderr, "readers differ at token %zu (step %zu%s):\n  old: %s\n  new: %s\n", i, step,
                 failing ? ", failing" : "", i < before.size() ? before[i].c_str() : "(end)",
                 i < after.size() ? after[i].c_str() : "(end)");
    std::abort();
  }
  return 0;
}
