// Address lists from the parameters: the hosts allowed to connect (addresses and CIDR
// prefixes, IPv4 and IPv6) and the addresses to listen on.
#ifndef POLLWICK_SERVICE_ADDRESS_LIST_H_
#define POLLWICK_SERVICE_ADDRESS_LIST_H_

#include <string>
#include <string_view>
#include <vector>

#include <asio/ip/address.hpp>

namespace pollwick {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it carries; any other
// address as it is.
asio::ip::address Unmapped(const asio::ip::address& address);

// The comma-separated entries of `text`, blanks around each removed, empty ones dropped.
std::vector<std::string> SplitList(std::string_view text);

// The hosts allowed to connect. Empty: every host.
class TAllowedHosts {
 public:
  TAllowedHosts() = default;
  // Entries "192.0.2.7", "10.0.0.0/8", "2001:db8::/32", "::1". Throws EPollwickError naming
  // the first entry that is neither an address nor a prefix of one.
  static TAllowedHosts Parse(std::string_view text);

  bool Empty() const { return entries_.empty(); }
  // True when the list is empty or an entry covers `peer`; an IPv4-mapped IPv6 peer
  // (::ffff:a.b.c.d) is matched as the IPv4 address it carries.
  bool Allows(const asio::ip::address& peer) const;

 private:
  struct Entry {
    asio::ip::address address;
    unsigned prefix_length;  // 32 or 128 for a single address
  };
  std::vector<Entry> entries_;
};

// The addresses of `listen`: "0.0.0.0" when it is empty. Throws EPollwickError naming the
// first entry that is not an address.
std::vector<asio::ip::address> ParseListenAddresses(std::string_view text);

}  // namespace pollwick

#endif  // POLLWICK_SERVICE_ADDRESS_LIST_H_
