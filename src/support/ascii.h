// Letter case of ASCII letters only: the protocol's names and switches compare their bytes
// with no locale involved.
#ifndef POLLWICK_SUPPORT_ASCII_H_
#define POLLWICK_SUPPORT_ASCII_H_

#include <string>
#include <string_view>

namespace pollwick {

inline char ToUpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

inline std::string ToUpperAscii(std::string text) {
  for (char& c : text) c = ToUpperAscii(c);
  return text;
}

// a to z equal A to Z; every other byte must match exactly.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToUpperAscii(a[i]) != ToUpperAscii(b[i])) return false;
  }
  return true;
}

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_ASCII_H_
