#include "phone/http_date.h"

#include <array>
#include <type_traits>

namespace veltrix {
namespace {

using namespace std::chrono;

constexpr std::array<std::string_view, 7> shortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> longDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                   "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A small cursor over the text: each step consumes exactly what it expects.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view word) {
    if (!text_.starts_with(word)) return false;
    text_.remove_prefix(word.size());
    return true;
  }
  // Exactly `count` digits.
  bool number(int count, int& value) {
    if (text_.size() < static_cast<std::size_t>(count)) return false;
    value = 0;
    for (int i = 0; i < count; ++i) {
      char c = text_[static_cast<std::size_t>(i)];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(static_cast<std::size_t>(count));
    return true;
  }
  // One of `names`; its index.
  template <std::size_t N>
  bool oneOf(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  bool time(int& h, int& m, int& s) {
    return number(2, h) && literal(":") && number(2, m) && literal(":") && number(2, s);
  }
  bool done() const { return text_.empty(); }

 private:
  std::string_view text_;
};

// The day of the week is checked for its spelling only: a date whose weekday
// does not match is still the date it names.
std::optional<sys_seconds> make(int y, int mon, int d, int h, int m, int s) {
  year_month_day date{year{y}, month{static_cast<unsigned>(mon + 1)}, day{static_cast<unsigned>(d)}};
  if (!date.ok() || h > 23 || m > 59 || s > 59) return std::nullopt;
  return sys_seconds{sys_days{date}} + hours{h} + minutes{m} + seconds{s};
}

std::optional<sys_seconds> imfFixdate(std::string_view text) {
  Scanner in(text);
  int wd, d, mon, y, h, m, s;
  if (in.oneOf(shortDays, wd) && in.literal(", ") && in.number(2, d) && in.literal(" ") &&
      in.oneOf(months, mon) && in.literal(" ") && in.number(4, y) && in.literal(" ") && in.time(h, m, s) &&
      in.literal(" GMT") && in.done())
    return make(y, mon, d, h, m, s);
  return std::nullopt;
}

// Two-digit years are taken from the century that puts them nearest to now
// but not more than 50 years into the future, as RFC 9110 asks.
int fullYear(int twoDigits) {
  int now = static_cast<int>(year_month_day{floor<days>(system_clock::now())}.year());
  int y = now / 100 * 100 + twoDigits;
  if (y > now + 50) y -= 100;
  return y;
}

std::optional<sys_seconds> rfc850(std::string_view text) {
  Scanner in(text);
  int wd, d, mon, y, h, m, s;
  if (in.oneOf(longDays, wd) && in.literal(", ") && in.number(2, d) && in.literal("-") &&
      in.oneOf(months, mon) && in.literal("-") && in.number(2, y) && in.literal(" ") && in.time(h, m, s) &&
      in.literal(" GMT") && in.done())
    return make(fullYear(y), mon, d, h, m, s);
  return std::nullopt;
}

std::optional<sys_seconds> asctime(std::string_view text) {
  Scanner in(text);
  int wd, d, mon, y, h, m, s;
  if (!in.oneOf(shortDays, wd) || !in.literal(" ") || !in.oneOf(months, mon) || !in.literal(" "))
    return std::nullopt;
  if (!(in.literal(" ") ? in.number(1, d) : in.number(2, d))) return std::nullopt;
  if (in.literal(" ") && in.time(h, m, s) && in.literal(" ") && in.number(4, y) && in.done())
    return make(y, mon, d, h, m, s);
  return std::nullopt;
}

}  // namespace

std::string formatHttpDate(system_clock::time_point time) {
  sys_seconds secs = floor<seconds>(time);
  sys_days days = floor<std::chrono::days>(secs);
  year_month_day date{days};
  hh_mm_ss clock{secs - days};
  // The clock's nanoseconds span the years 1677 to 2262: always four digits.
  static_assert(std::is_same_v<system_clock::duration, nanoseconds>);
  const auto year = static_cast<unsigned>(static_cast<int>(date.year()));
  // Every answer carries one or two of these: built digit by digit, which
  // costs a fraction of a formatted print.
  std::string text = "Sun, 00 Jan 0000 00:00:00 GMT";
  auto two = [&text](std::size_t at, unsigned value) {
    text[at] = static_cast<char>('0' + value / 10);
    text[at + 1] = static_cast<char>('0' + value % 10);
  };
  text.replace(0, 3, shortDays[weekday{days}.c_encoding()]);
  two(5, static_cast<unsigned>(date.day()));
  text.replace(8, 3, months[static_cast<unsigned>(date.month()) - 1]);
  two(12, year / 100);
  two(14, year % 100);
  two(17, static_cast<unsigned>(clock.hours().count()));
  two(20, static_cast<unsigned>(clock.minutes().count()));
  two(23, static_cast<unsigned>(clock.seconds().count()));
  return text;
}

std::optional<sys_seconds> parseHttpDate(std::string_view text) {
  if (auto t = imfFixdate(text)) return t;
  if (auto t = rfc850(text)) return t;
  return asctime(text);
}

}  // namespace veltrix
