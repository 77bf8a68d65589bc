// The program's entry as its caller sees it: standard streams and exit status.
#include <gtest/gtest.h>

#include "support.h"

namespace veltrix::test {
namespace {

TEST(Driver, EmptyInputFailsWithOneLineOnStandardError) {
  auto run = runVeltrix("");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Empty output must stop the test here: size() - 1 would wrap to npos, which find also returns,
  // and the next check would pass.
  ASSERT_FALSE(run.err.empty());
  // The first newline being the last character means exactly one line, properly ended.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(Driver, MalformedRequestFailsBeforeAnyAction) {
  for (const char* input : {"{", "nope", "{\"Action\": 5}", "{\"Rescue\": {\"Width\": 1.5}}"}) {
    SCOPED_TRACE(input);
    auto run = runVeltrix(input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The Rescue input names no action, so this message would mean its fractional Width had been
    // let through decoding.
    EXPECT_NE(run.err, "Unknown Veltrix action\n");
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST(Driver, UnknownActionsAreRefused) {
  // Names match exactly: neither case nor surrounding spaces are forgiven.
  const char* inputs[] = {
      "null",
      "{}",
      "{\"Action\":\"\"}",
      "{\"Action\":\"Open\"}",
      "{\"Action\":\" pack\"}",
      "{\"Action\":\"inspect \"}",
      "{\"Action\":\"RESCUE\"}",
      // Only the first value is decoded: what follows is never looked at.
      "{\"Action\":\"nothing\"} {\"Action\":",
      "  {\"action\":\"unknown\"}]]]",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    auto run = runVeltrix(input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Unknown Veltrix action\n");
  }
}

TEST(Driver, OnlyThreeArgumentsStartingWithPhoneSelectPhoneMode) {
  // Each line breaks one condition: one, two or four arguments, then three with another first word
  // or a capital.
  const std::vector<std::vector<std::string>> requestModeLines = {
      {"phone"},
      {"phone", "folder"},
      {"phone", "folder", "127.0.0.1", "extra"},
      {"Phone", "folder", "127.0.0.1"},
      {"serve", "folder", "127.0.0.1"},
  };
  for (const auto& args : requestModeLines) {
    SCOPED_TRACE(args.size());
    // A null request gets the unknown-action answer, which proves that standard input was read as
    // a request.
    auto run = runVeltrix("null", {.args = args});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Unknown Veltrix action\n");
  }
  // Three arguments: the address is checked before anything else happens.
  auto phone = runVeltrix("", {.args = {"phone", "folder", "0.0.0.0"}});
  EXPECT_EQ(phone.status, 1);
  EXPECT_EQ(phone.out, "");
  // Empty input also ends request mode with status 1, so this message is what shows phone mode was
  // chosen.
  EXPECT_EQ(phone.err, "Choose a local network address\n");
}

}  // namespace
}  // namespace veltrix::test
