/*
 * Checks TAllowedHosts matching for IPv4, IPv6 and IPv4-mapped peers, the exact error text for bad
 * entries, and the default and errors of the listen list.
 */
#include "service/address_list.h"

#include <gtest/gtest.h>

#include "support/errors.h"

namespace pollwick {
namespace {

using asio::ip::make_address;

TEST(AllowedHostsTest, WhoMayConnect) {
  const TAllowedHosts hosts =
      TAllowedHosts::Parse(" 10.0.0.0/8,192.0.2.7 , 2001:db8::/32,,172.16.0.0/12, ::1");
  struct Case {
    const char* peer;
    bool allowed;
  } cases[] = {
      {"10.200.3.4", true},
      {"11.0.0.1", false},
      {"192.0.2.7", true},
      {"192.0.2.8", false},
      {"172.31.255.255", true},
      {"172.32.0.0", false},
      {"2001:db8:ffff::1", true},
      {"2001:db9::1", false},
      {"::ffff:10.1.2.3", true},
      {"::ffff:192.0.2.9", false},  // IPv4-mapped
      {"::1", true},
      {"127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hosts.Allows(make_address(c.peer)), c.allowed) << c.peer;

  EXPECT_TRUE(TAllowedHosts::Parse(" , ").Empty());
  EXPECT_TRUE(TAllowedHosts::Parse("").Allows(make_address("203.0.113.5")));
  // A mapped peer is compared as IPv4, so the IPv4 /0 rule takes it in.
  EXPECT_TRUE(TAllowedHosts::Parse("0.0.0.0/0").Allows(make_address("::ffff:203.0.113.5")));
  // A rule of one family never matches a peer of the other, not even /0.
  EXPECT_FALSE(TAllowedHosts::Parse("0.0.0.0/0").Allows(make_address("2001:db8::1")));
}

TEST(AllowedHostsTest, AMalformedEntryIsNamed) {
  // Each entry fails a different check: a prefix too long, an empty prefix, a short dotted form, a
  // name instead of an address, a trailing character, or a negative length.
  for (const char* entry : {"10.0.0.0/33", "10.0.0.0/", "10.0.0/8", "10.1/16", "host.example", "::1/129",
                            "10.0.0.0/8x", "1.2.3.4/-1"}) {
    try {
      // The valid first entry shows that the message names the entry that failed, not the first
      // one in the list.
      TAllowedHosts::Parse(std::string("192.0.2.1, ") + entry);
      ADD_FAILURE() << "accepted " << entry;
    } catch (const EPollwickError& error) {
      EXPECT_EQ(error.what(), std::string("Invalid entry in allowed_hosts: \"") + entry + "\"");
    }
  }
}

TEST(ListenAddressesTest, DefaultListAndErrors) {
  EXPECT_EQ(ParseListenAddresses(""), std::vector{make_address("0.0.0.0")});
  EXPECT_EQ(ParseListenAddresses("127.0.0.1, ::"),
            (std::vector{make_address("127.0.0.1"), make_address("::")}));
  // Names are not resolved, so "localhost" is a bad entry.
  EXPECT_THROW(ParseListenAddresses("127.0.0.1, localhost"), EPollwickError);
}

}  // namespace
}  // namespace pollwick
