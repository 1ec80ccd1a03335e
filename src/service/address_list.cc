#include "service/address_list.h"

#include <charconv>

#include "support/errors.h"

namespace pollwick {
namespace {

using asio::ip::address;

// Text made only of blanks and tabs gives an empty view, which SplitList then drops.
std::string_view Trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == text.npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An address in its standard text form. IPv4 must be four dotted decimal parts: some
// systems' parsers also take shorthand such as "10.1" (10.0.0.1), which would silently
// stand for another host than the one the administrator meant.
address ParseAddress(std::string_view text, std::error_code& error) {
  // Only text without a colon is treated as IPv4; IPv6 text goes straight to asio.
  if (text.find(':') == text.npos) {
    int parts = 1;
    int digits = 0;
    for (const char c : text) {
      if (c == '.') {
        if (digits == 0) parts = 5;  // an empty part: refused below
        ++parts;
        digits = 0;
      } else if (c >= '0' && c <= '9' && digits < 3) {
        ++digits;
      } else {
        parts = 5;
      }
    }
    // A part of up to three digits that is still too large, such as 999, passes here and is
    // refused by make_address.
    if (parts != 4 || digits == 0) {
      error = std::make_error_code(std::errc::invalid_argument);
      return address();
    }
  }
  return asio::ip::make_address(text, error);
}

// Whether the first `bits` bits of two byte arrays agree.
template <typename Bytes>
bool SamePrefix(const Bytes& a, const Bytes& b, unsigned bits) {
  // Compares a whole byte while eight or more bits remain, and the high bits of the last byte
  // otherwise. For 12 bits, byte 0 is compared under 0xFF and byte 1 under 0xF0. With 0 bits the
  // loop never runs, so /0 matches everything.
  for (size_t i = 0; bits > 0; ++i, bits -= std::min(bits, 8u)) {
    const unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// This produces, for example, Invalid entry in allowed_hosts: "10.1/16".
[[noreturn]] void RaiseBadEntry(const char* parameter, std::string_view entry) {
  throw EPollwickError(std::string("Invalid entry in ") + parameter + ": \"" + std::string(entry) +
                       "\"");
}

}  // namespace

address Unmapped(const address& peer) {
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6());
  }
  return peer;
}

// " a, ,b," gives {"a", "b"}: each piece is trimmed, and empty pieces, including one after a
// trailing comma, are skipped.
std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trimmed(text.substr(0, comma));
    if (!entry.empty()) entries.emplace_back(entry);
    text = comma == text.npos ? std::string_view() : text.substr(comma + 1);
  }
  return entries;
}

TAllowedHosts TAllowedHosts::Parse(std::string_view text) {
  TAllowedHosts hosts;
  for (const std::string& entry : SplitList(text)) {
    // Without a slash, npos makes the substring below the whole entry.
    const size_t slash = entry.find('/');
    std::error_code error;
    const address base = ParseAddress(std::string_view(entry).substr(0, slash), error);
    if (error) RaiseBadEntry("allowed_hosts", entry);
    const unsigned width = base.is_v4() ? 32 : 128;
    unsigned length = width;
    if (slash != entry.npos) {
      const char* first = entry.data() + slash + 1;
      const char* last = entry.data() + entry.size();
      const auto [end, parse_error] = std::from_chars(first, last, length);
      if (first == last || parse_error != std::errc() || end != last || length > width) {
        RaiseBadEntry("allowed_hosts", entry);
      }
    }
    hosts.entries_.push_back({Unmapped(base), base.is_v6() && base.to_v6().is_v4_mapped()
                                                  ? (length >= 96 ? length - 96 : 0)
                                                  : length});
  }
  return hosts;
}

// An empty list lets everyone in; otherwise an entry only matches a peer of its own family once
// mapped peers are unmapped.
bool TAllowedHosts::Allows(const address& peer) const {
  if (entries_.empty()) return true;
  const address candidate = Unmapped(peer);
  for (const Entry& entry : entries_) {
    if (entry.address.is_v4() && candidate.is_v4()) {
      if (SamePrefix(entry.address.to_v4().to_bytes(), candidate.to_v4().to_bytes(),
                     entry.prefix_length)) {
        return true;
      }
    } else if (entry.address.is_v6() && candidate.is_v6()) {
      if (SamePrefix(entry.address.to_v6().to_bytes(), candidate.to_v6().to_bytes(),
                     entry.prefix_length)) {
        return true;
      }
    }
  }
  return false;
}

std::vector<address> ParseListenAddresses(std::string_view text) {
  std::vector<address> addresses;
  for (const std::string& entry : SplitList(text)) {
    std::error_code error;
    const address parsed = ParseAddress(entry, error);
    if (error) RaiseBadEntry("listen", entry);
    addresses.push_back(parsed);
  }
  // No entries, including text made only of commas and blanks, means listen on every IPv4
  // interface.
  if (addresses.empty()) addresses.push_back(asio::ip::address_v4::any());
  return addresses;
}

}  // namespace pollwick
