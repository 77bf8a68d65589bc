/*
 * Runs listenAddress over one table of accepted texts and one of refused texts. Success yields two
 * values: a text to listen on, with port 0 appended, and the parsed address. A refusal gives the
 * same message whatever the cause.
 */
#include "phone/address.h"

#include <gtest/gtest.h>

namespace veltrix {
namespace {

TEST(ListenAddress, AcceptsIPLiteralsAndBuildsTheListenText) {
  // The listen text keeps the caller's spelling and puts IPv6 in brackets, so the port's colon
  // stands apart: "2001:DB8:0:0:0:0:0:1" keeps its capitals and zeros there, while its address
  // equals 2001:db8::1.
  struct Case {
    const char* address;
    const char* listen;
    const char* bound;  // the address value, in the system's own text form
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:0", "127.0.0.1"},
      {"192.168.1.20", "192.168.1.20:0", "192.168.1.20"},
      {"255.255.255.255", "255.255.255.255:0", "255.255.255.255"},
      {"10.0.0.0", "10.0.0.0:0", "10.0.0.0"},
      {"::1", "[::1]:0", "::1"},
      {"fe80::1", "[fe80::1]:0", "fe80::1"},
      {"2001:DB8:0:0:0:0:0:1", "[2001:DB8:0:0:0:0:0:1]:0", "2001:db8::1"},
      {"2001:db8::", "[2001:db8::]:0", "2001:db8::"},
      {"0001:0db8::0001", "[0001:0db8::0001]:0", "1:db8::1"},
      {"::ffff:192.0.2.7", "[::ffff:192.0.2.7]:0", "192.0.2.7"},
      {"1:2:3:4:5:6:1.2.3.4", "[1:2:3:4:5:6:1.2.3.4]:0", "1:2:3:4:5:6:102:304"},
      {"::1.2.3.4", "[::1.2.3.4]:0", "::102:304"},
      {"1:2:3:4:5:6:7::", "[1:2:3:4:5:6:7::]:0", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "[::2:3:4:5:6:7:8]:0", "0:2:3:4:5:6:7:8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    auto listen = listenAddress(c.address);
    ASSERT_TRUE(listen) << listen.error().message;
    EXPECT_EQ(listen->text, c.listen);
    // Addresses are compared by value, not by spelling. An IPv4-mapped input must come out as
    // plain IPv4, because asio treats the two families as unequal.
    EXPECT_EQ(listen->ip, boost::asio::ip::make_address(c.bound));
  }
}

TEST(ListenAddress, RefusesEverythingElse) {
  // "1:2:3:4:5:6:7:8::" already has eight groups, leaving "::" nothing to stand for.
  const char* refused[] = {
      "0.0.0.0",
      "::",
      "::ffff:0.0.0.0",
      "::ffff:0:0",
      "0:0:0:0:0:0:0:0",
      "localhost",
      "192.168.1.20:8080",
      "192.168.001.020",
      "01.2.3.4",
      "1.2.3",
      "1.2.3.4.5",
      "256.1.1.1",
      "1.2.3.4 ",
      " 1.2.3.4",
      "",
      "1..2.3",
      "fe80::1%3",
      "[::1]",
      "[::1]:80",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7",
      "1::2::3",
      ":::",
      ":1",
      "1:",
      "12345::",
      "1:2:3:4:5:6:7:8::",
      "1:2:3:4:5:6:7::1.2.3.4",
      "::1.2.3",
      "::01.2.3.4",
      "g::1",
      "1.2.3.4::",
  };
  for (const char* address : refused) {
    SCOPED_TRACE(address);
    auto listen = listenAddress(address);
    ASSERT_FALSE(listen);
    EXPECT_EQ(listen.error().message, "Choose a local network address");
  }
}

}  // namespace
}  // namespace veltrix
