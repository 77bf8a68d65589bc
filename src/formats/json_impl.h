// Implementation of json.h: the templates that walk a record's field table.
// The byte-level work (tokenizing, escapes, number text, key folding) lives
// in json.cpp behind the small Reader and the write helpers declared here, so
// that each record type only instantiates the walk over its own fields.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace veltrix::json::detail {

// Containers opened deeper than this fail the reading instead of exhausting
// the stack or memory of a caller that skips unknown members.
inline constexpr int maxDepth = 512;

enum class Kind { object, array, string, number, boolean, null };

// A pull tokenizer over a whole buffer or over a ByteSource. Over a source it
// reads one chunk at a time and only when the value being read needs more
// bytes, so nothing after the value's last byte is asked for beyond the chunk
// that held it.
class Reader {
 public:
  explicit Reader(std::string_view buffer) : data_(buffer) {}
  explicit Reader(ByteSource& source) : source_(&source) {}

  // The kind of the next value, after whitespace; nothing is consumed.
  Outcome<Kind> peek();

  Status readNull();
  Status readString(std::string& into);
  Status readInteger(std::int64_t& into, std::string_view field);
  Status readDouble(double& into, std::string_view field);
  Status skipValue();

  // An object's or an array's opening bracket, then one call per member or
  // element until it returns false (the closing bracket was consumed).
  // `first` starts true for each container and is kept by the caller.
  Status beginObject();
  Outcome<bool> nextMember(std::string& key, bool& first);
  Status beginArray();
  Outcome<bool> nextElement(bool& first);

  // After the value: only whitespace up to the end of the buffer.
  Status finishBuffer();
  // After the value: a failure of the source seen while looking ahead.
  Status finishStream();

  // "the value for <field> must be <expected>, not <what was found>".
  Error mismatch(std::string_view field, std::string_view expected, Kind found);

 private:
  int peekByte() { return pos_ < data_.size() ? static_cast<unsigned char>(data_[pos_]) : refill(); }
  int refill();
  void skipWhiteSpace();
  std::size_t offset() const { return base_ + pos_; }
  Error unexpected(std::string_view expected);
  Error endOfInput() const;
  Status expectLiteral(std::string_view word);
  Status lexNumber(bool& integral);
  Status readEscape(std::string& into);
  Status enter();

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t base_ = 0;  // offset of data_[0] in the whole input
  ByteSource* source_ = nullptr;
  std::string chunk_;
  bool ended_ = false;
  std::optional<Error> sourceError_;
  int depth_ = 0;
  std::string number_;
};

// Does `key` name `field` ignoring letter case by Unicode simple case folding?
bool equalFold(std::string_view key, std::string_view field);

void writeString(std::string& out, std::string_view text);
void writeInteger(std::string& out, std::int64_t value);
Status writeDouble(std::string& out, double value, std::string_view field);
// Re-lays compact output (no whitespace outside strings) in indented form.
std::string indent(std::string_view compact);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class V>
struct IsMap<std::map<std::string, V>> : std::true_type {};

template <class T>
concept Record = requires {
  jsonFields(std::type_identity<T>{});
};

template <class T>
concept MapLike = IsMap<T>::value ||(IsOptional<T>::value&& IsMap<typename T::value_type>::value);

template <class T>
constexpr bool isEmptyMap(const T& value) {
  if constexpr (IsMap<T>::value)
    return value.empty();
  else
    return !value || value->empty();
}

// ---- Reading ----

template <class T>
Status read(Reader& r, T& into, std::string_view field);

template <class Fields>
int findField(const Fields& fields, std::string_view key) {
  auto names = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == key) return static_cast<int>(i);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (equalFold(key, names[i])) return static_cast<int>(i);
  return -1;
}

template <class R, class Fields>
Status readField(Reader& r, R& into, const Fields& fields, int index) {
  return std::apply(
      [&](const auto&... f) {
        Status status;
        int i = 0;
        (void)((i++ == index ? (status = read(r, into.*(f.member), f.name), true) : false) || ...);
        return status;
      },
      fields);
}

template <class R>
Status readRecord(Reader& r, R& into) {
  const auto fields = jsonFields(std::type_identity<R>{});
  TRY(r.beginObject());
  std::string key;
  bool first = true;
  while (TRY(r.nextMember(key, first))) {
    int index = findField(fields, key);
    if (index < 0)
      TRY(r.skipValue());
    else
      TRY(readField(r, into, fields, index));
  }
  return {};
}

template <class T>
Status read(Reader& r, T& into, std::string_view field) {
  Kind kind = TRY(r.peek());
  if constexpr (IsOptional<T>::value) {
    if (kind == Kind::null) {
      into.reset();
      return r.readNull();
    }
    if (!into) into.emplace();
    return read(r, *into, field);
  } else {
    if (kind == Kind::null) {
      // A text, number or nested record keeps what it had; a list or map
      // that cannot be absent reads null as empty.
      if constexpr (IsVector<T>::value || IsMap<T>::value) into.clear();
      return r.readNull();
    }
    if constexpr (std::is_same_v<T, std::string>) {
      if (kind != Kind::string) return std::unexpected(r.mismatch(field, "a string", kind));
      return r.readString(into);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      if (kind != Kind::number) return std::unexpected(r.mismatch(field, "an integer", kind));
      return r.readInteger(into, field);
    } else if constexpr (std::is_same_v<T, double>) {
      if (kind != Kind::number) return std::unexpected(r.mismatch(field, "a number", kind));
      return r.readDouble(into, field);
    } else if constexpr (IsVector<T>::value) {
      if (kind != Kind::array) return std::unexpected(r.mismatch(field, "an array", kind));
      into.clear();
      TRY(r.beginArray());
      bool first = true;
      while (TRY(r.nextElement(first))) TRY(read(r, into.emplace_back(), field));
      return {};
    } else if constexpr (IsMap<T>::value) {
      // Entries of a repeated member are added to those read before; a key
      // that occurs again takes the later value.
      if (kind != Kind::object) return std::unexpected(r.mismatch(field, "an object", kind));
      TRY(r.beginObject());
      std::string key;
      bool first = true;
      while (TRY(r.nextMember(key, first))) {
        typename T::mapped_type value{};
        TRY(read(r, value, field));
        into.insert_or_assign(key, std::move(value));
      }
      return {};
    } else {
      static_assert(Record<T>, "not a JSON field type: see json.h");
      if (kind != Kind::object) return std::unexpected(r.mismatch(field, "an object", kind));
      return readRecord(r, into);
    }
  }
}

// ---- Writing ----

template <class T>
Status write(std::string& out, const T& value, std::string_view field);

template <class R>
Status writeRecord(std::string& out, const R& record) {
  const auto fields = jsonFields(std::type_identity<R>{});
  out += '{';
  bool first = true;
  Status status;
  auto one = [&](const auto& f) {
    const auto& value = record.*(f.member);
    if constexpr (MapLike<std::remove_cvref_t<decltype(value)>>)
      if (f.omit == Omit::whenEmpty && isEmptyMap(value)) return true;
    if (!first) out += ',';
    first = false;
    writeString(out, f.name);
    out += ':';
    status = write(out, value, f.name);
    return status.has_value();
  };
  std::apply([&](const auto&... f) { (void)(one(f) && ...); }, fields);
  TRY(std::move(status));
  out += '}';
  return {};
}

template <class T>
Status write(std::string& out, const T& value, std::string_view field) {
  if constexpr (IsOptional<T>::value) {
    if (!value) {
      out += "null";
      return {};
    }
    return write(out, *value, field);
  } else if constexpr (std::is_same_v<T, std::string>) {
    writeString(out, value);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    writeInteger(out, value);
  } else if constexpr (std::is_same_v<T, double>) {
    return writeDouble(out, value, field);
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ',';
      TRY(write(out, value[i], field));
    }
    out += ']';
  } else if constexpr (IsMap<T>::value) {
    // std::map<std::string, ...> already iterates in ascending byte order.
    out += '{';
    bool first = true;
    for (const auto& [key, element] : value) {
      if (!first) out += ',';
      first = false;
      writeString(out, key);
      out += ':';
      TRY(write(out, element, field));
    }
    out += '}';
  } else {
    static_assert(Record<T>, "not a JSON field type: see json.h");
    return writeRecord(out, value);
  }
  return {};
}

}  // namespace veltrix::json::detail

namespace veltrix::json {

template <class T>
Status decodeStream(ByteSource& in, T& into) {
  detail::Reader reader(in);
  TRY(detail::read(reader, into, {}));
  return reader.finishStream();
}

template <class T>
Status decodeBuffer(std::string_view in, T& into) {
  detail::Reader reader(in);
  TRY(detail::read(reader, into, {}));
  return reader.finishBuffer();
}

template <class T>
Outcome<std::string> writeCompact(const T& value) {
  std::string out;
  TRY(detail::write(out, value, {}));
  return out;
}

template <class T>
Outcome<std::string> writeLine(const T& value) {
  std::string out = TRY(writeCompact(value));
  out += '\n';
  return out;
}

template <class T>
Outcome<std::string> writeIndented(const T& value) {
  std::string compact = TRY(writeCompact(value));
  return detail::indent(compact);
}

}  // namespace veltrix::json
