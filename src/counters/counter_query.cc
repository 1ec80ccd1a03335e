/*
 * Turns counter values into text and runs one-counter queries for them. FormatCounterValue takes
 * the double's exact decimal expansion, rounds it half away from zero to at most 15 significant
 * digits and 5 decimals, and writes fixed point below 10^15 and a mantissa with "E" and exponent
 * from there on. TCounterQuery opens, adds, collects and reads once in its constructor; if the
 * read has no valid status and another collection is allowed, the query stays open for
 * CollectAgain, otherwise it is closed at once. Each close first nulls the handle with
 * std::exchange, so the guards and the destructor never close a handle twice.
 */
#include "counters/counter_query.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "counters/pdh_check.h"

namespace pollwick {
namespace {

constexpr int kSignificantDigits = 15;
constexpr int kDecimals = 5;

// The value's exact decimal digits (no leading zero) and the exponent of the first one.
struct Decimal {
  std::string digits;
  int exponent = 0;
};

// Scientific format with 770 digits after the point holds the whole expansion plus trailing zeros:
// 12.3456789 gives digits starting "123456789" and exponent 1.
Decimal ExactDecimal(double magnitude) {
  // A double's exact decimal expansion has at most 767 significant digits.
  char buffer[800];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 770);
  const std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  const size_t e = text.find('e');
  Decimal decimal;
  decimal.digits.push_back(text[0]);
  decimal.digits.append(text.substr(2, e - 2));
  // The exponent text may start with '+', which from_chars does not accept for an int, so it is
  // stepped over; a '-' is parsed with the number.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(),
                  decimal.exponent);
  return decimal;
}

// Rounds half away from zero to the first `keep` digits (keep may be 0 or less: the cut lies
// before the first digit). Returns the kept digits, "" when the value rounds to zero.
std::string RoundDigits(const Decimal& decimal, int keep, int* exponent) {
  *exponent = decimal.exponent;
  // keep is exponent + 6 in this use, so keep < 0 means a value below 10^-6, which is under half
  // of 0.00001 and rounds to zero.
  if (keep < 0) return "";
  std::string kept = decimal.digits.substr(0, static_cast<size_t>(keep));
  // With keep 0 the first digit decides: 0.000005 has exponent -6, next is '5', and the carry
  // below inserts '1' with exponent -5, giving 0.00001.
  const char next = static_cast<size_t>(keep) < decimal.digits.size() ? decimal.digits[keep] : '0';
  // kept is all zeros only when it is empty (keep 0), since the first digit is never '0'; "" then
  // reports a rounding to zero, as for 0.0000049.
  if (next < '5') return kept.find_first_not_of('0') == std::string::npos ? "" : kept;
  int i = keep - 1;
  while (i >= 0 && kept[i] == '9') kept[i--] = '0';
  if (i >= 0) {
    ++kept[i];
  } else {
    kept.insert(kept.begin(), '1');  // 99.99 became 100.0: one more integer digit
    ++*exponent;
  }
  return kept;
}

std::string FixedText(const std::string& digits, int exponent, char decimal_symbol) {
  // digits[0] has weight 10^exponent.
  std::string integer;
  std::string fraction;
  // Runs from the highest integer weight (at least 10^0, so a value below 1 gets a leading "0")
  // down to 10^-5; positions outside the kept digits are '0'. For 0.015625 the digits are "1563"
  // with exponent -2, giving "0" and "01563".
  for (int weight = std::max(exponent, 0); weight >= -kDecimals; --weight) {
    const int index = exponent - weight;
    const char digit = index >= 0 && index < static_cast<int>(digits.size()) ? digits[index] : '0';
    (weight >= 0 ? integer : fraction).push_back(digit);
  }
  return integer + decimal_symbol + fraction;
}

std::string ScientificText(std::string digits, int exponent, char decimal_symbol) {
  // Trailing zeros go, so 1.5e15 prints "1.5E15" and 1e15 prints "1E15" with no separator.
  digits.erase(digits.find_last_not_of('0') + 1);
  std::string text(1, digits[0]);
  if (digits.size() > 1) text.append(1, decimal_symbol).append(digits.substr(1));
  return text + "E" + std::to_string(exponent);
}

}  // namespace

std::string FormatCounterValue(double value, char decimal_symbol) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const std::string zero = std::string("0") + decimal_symbol + "00000";
  if (value == 0) return zero;

  const Decimal decimal = ExactDecimal(std::fabs(value));
  // For 12.3456789 the exponent is 1, so keep is min(15, 7) = 7 and the digits round to 1234568,
  // printed 12.34568.
  const int keep = std::min(kSignificantDigits, decimal.exponent + 1 + kDecimals);
  int exponent = 0;
  const std::string digits = RoundDigits(decimal, keep, &exponent);
  // Tested before the sign is chosen, so -0.000004 prints as an unsigned zero.
  if (digits.empty()) return zero;

  const std::string sign = value < 0 ? "-" : "";
  // The exponent after rounding decides: 999999999999999.6 carries to a 1 with exponent 15 and so
  // prints "1E15".
  if (exponent < kSignificantDigits) return sign + FixedText(digits, exponent, decimal_symbol);
  return sign + ScientificText(digits, exponent, decimal_symbol);
}

std::string QueryCounter(platform::System& system, platform::FmtCounterValue& record,
                         char decimal_symbol, const std::string& path) {
  // may_collect_again false makes the constructor's read the last one, so Reply() always holds a
  // value here and the query is already closed.
  TCounterQuery query(system, decimal_symbol, path, /*may_collect_again=*/false);
  record = query.Record();
  return *query.Reply();
}

TCounterQuery::TCounterQuery(platform::System& system, char decimal_symbol, const std::string& path,
                             bool may_collect_again)
    : system_(system), api_(system.Counters()), decimal_symbol_(decimal_symbol), path_(path) {
  // If a step below throws, the armed guard closes the query; it is disarmed once reply_ has
  // decided whether the query stays open.
  struct CloseOnUnwind {
    TCounterQuery& self;
    bool armed = true;
    ~CloseOnUnwind() {
      if (armed) self.Close();
    }
  } guard{*this};
  // A failing status is logged with its context but does not stop the sequence: the add is still
  // tried on a query that failed to open.
  CheckPdh(system_, "OpenQuery" + path, api_.OpenQuery(&query_));
  const std::string full_path = "\\\\" + system.LocalComputerName() + path;
  const platform::PdhStatus added =
      CheckPdh(system_, "Add " + path, AddCounterOrEnglish(api_, query_, full_path, &counter_));
  // A failed add answers with its own status text; nothing is collected or read.
  if (added != 0) {
    reply_ = PdhErrorText(path, added);
  } else {
    CheckPdh(system_, "Collect " + path, api_.CollectQueryData(query_));
    reply_ = Read(/*last=*/!may_collect_again);
  }
  guard.armed = false;
  // Without a reply the query stays open for CollectAgain; otherwise it is closed now, with the
  // close status logged.
  if (reply_) {
    const platform::QueryHandle closing = std::exchange(query_, nullptr);
    CheckPdh(system_, "Close " + path, api_.CloseQuery(closing));
  }
}

TCounterQuery::~TCounterQuery() { Close(); }

// Closes without logging the status, unlike the closes in the constructor and CollectAgain.
void TCounterQuery::Close() {
  if (query_ != nullptr) api_.CloseQuery(std::exchange(query_, nullptr));
}

std::optional<std::string> TCounterQuery::Read(bool last) {
  // Reset first so a call that fills nothing reads as invalid rather than as the previous read.
  record_.CStatus = platform::kPdhCstatusInvalidData;  // a read that writes nothing is no value
  const platform::PdhStatus status =
      api_.GetFormattedCounterValue(counter_, platform::kPdhFmtDouble, &record_);
  const bool valid = record_.CStatus == platform::kPdhCstatusValidData ||
                     record_.CStatus == platform::kPdhCstatusNewData;
  // A first read without a value is neither logged nor answered, leaving room for a second
  // collection.
  if (!valid && !last) return std::nullopt;
  CheckPdh(system_, path_, status);
  // The invalid-value reply is built with status 0 whatever the read returned; that status is only
  // logged.
  return valid ? FormatCounterValue(record_.doubleValue, decimal_symbol_) : PdhErrorText(path_, 0);
}

std::string TCounterQuery::CollectAgain() {
  // A reply set at construction is returned again; its query is already closed.
  if (reply_) return *reply_;
  // This guard is never disarmed: on unwinding it closes the query, and after the normal close
  // below it finds a null handle and does nothing.
  struct CloseOnUnwind {
    TCounterQuery& self;
    ~CloseOnUnwind() { self.Close(); }
  } guard{*this};
  CheckPdh(system_, "Collect " + path_, api_.CollectQueryData(query_));
  reply_ = Read(/*last=*/true);
  const platform::QueryHandle closing = std::exchange(query_, nullptr);
  CheckPdh(system_, "Close " + path_, api_.CloseQuery(closing));
  return *reply_;
}

}  // namespace pollwick
