// Namelist group reader: finds one group in a stream of text lines and
// applies its assignments to the group's 32-bit integer items.
//
// Lines are requested one at a time and only when a token has not yet been
// found on the current one, so the caller's count of requests is always the
// number of the line in progress, and nothing after the line holding the end
// marker is ever read.

#include "recio/namelist.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "recio/connection.h"
#include "recio/namelist_lexer.h"

namespace zb {
namespace {

using namespace nml;  // the lexer, its tokens and its failure

constexpr std::uint64_t kInt64Max = 9223372036854775807ULL;

// Optional sign and digits within the 64-bit range; false otherwise.
bool integer_value(std::string_view s, std::int64_t& out) {
  bool negative = false;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return false;
  const std::uint64_t limit = negative ? kInt64Max + 1 : kInt64Max;
  std::uint64_t mag = 0;
  for (; i < s.size(); ++i) {
    if (!is_digit(s[i])) return false;
    const auto d = static_cast<std::uint64_t>(s[i] - '0');
    if (mag > (limit - d) / 10) return false;
    mag = mag * 10 + d;
  }
  // Two's complement negation in unsigned arithmetic also covers -2^63.
  out = static_cast<std::int64_t>(negative ? 0 - mag : mag);
  return true;
}

// Truncates a real constant toward zero. The decimal digits are used as
// written, so no rounding of an intermediate binary value can carry a
// value such as 2.99999999999999999 up to the next integer. False when the
// result lies outside the 64-bit range.
bool truncated_real(bool negative, std::string_view int_digits, std::string_view frac_digits,
                    bool exp_negative, std::string_view exp_digits, std::int64_t& out) {
  // Beyond this, every nonzero mantissa is far out of range (or truncates
  // to zero), so larger exponents need not be told apart.
  constexpr std::int64_t kExpCap = 1000000000;
  std::int64_t exp = 0;
  for (char c : exp_digits) {
    if (exp < kExpCap) exp = exp * 10 + (c - '0');
  }
  if (exp_negative) exp = -exp;

  const std::size_t total = int_digits.size() + frac_digits.size();
  auto digit = [&](std::size_t k) -> std::uint64_t {
    const char c = k < int_digits.size() ? int_digits[k] : frac_digits[k - int_digits.size()];
    return static_cast<std::uint64_t>(c - '0');
  };
  // Number of digits before the point once the exponent is applied.
  std::int64_t int_len = static_cast<std::int64_t>(int_digits.size()) + exp;
  std::size_t k = 0;
  while (k < total && digit(k) == 0) {
    ++k;
    --int_len;
  }
  if (k == total || int_len <= 0) {
    out = 0;
    return true;
  }
  if (int_len > 19) return false;  // at least 10^19 > 2^63
  std::uint64_t mag = 0;           // below 10^19, so no wrap
  for (std::int64_t i = 0; i < int_len; ++i) {
    const std::size_t at = k + static_cast<std::size_t>(i);
    mag = mag * 10 + (at < total ? digit(at) : 0);
  }
  if (mag > (negative ? kInt64Max + 1 : kInt64Max)) return false;
  out = static_cast<std::int64_t>(negative ? 0 - mag : mag);
  return true;
}

// A number token as a whole: an integer (optional sign and digits) or a
// real (digits with at most one point, then an exponent introduced by E, D
// or a bare sign). Anything else, such as "1.2.3" or a lone sign, fails.
std::int64_t number_value(std::string_view s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const std::size_t int_start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::string_view int_digits = s.substr(int_start, i - int_start);
  std::string_view frac_digits;
  bool has_point = false;
  if (i < s.size() && s[i] == '.') {
    has_point = true;
    const std::size_t frac_start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    frac_digits = s.substr(frac_start, i - frac_start);
  }
  if (int_digits.empty() && frac_digits.empty()) fail_with(fail::conversion);

  std::int64_t value = 0;
  if (i == s.size() && !has_point) {
    if (!integer_value(s, value)) fail_with(fail::conversion);
    return value;
  }
  bool exp_negative = false;
  std::string_view exp_digits;
  if (i < s.size()) {
    const char e = lower(s[i]);
    if (e == 'e' || e == 'd') ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const std::size_t exp_start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    exp_digits = s.substr(exp_start, i - exp_start);
    // Covers "1e", "1e+" and a point or a letter left over after the exponent.
    if (exp_digits.empty() || i != s.size()) fail_with(fail::conversion);
  }
  if (!truncated_real(negative, int_digits, frac_digits, exp_negative, exp_digits, value)) {
    fail_with(fail::conversion);
  }
  return value;
}

// The 32-bit value a constant stores into an integer element.
std::int32_t element_value(const Token& t) {
  switch (t.kind) {
    case Tok::Logical: return t.truth ? -1 : 0;
    case Tok::Number: {
      // A 64-bit value keeps its low 32 bits (well defined in C++20).
      const auto bits = static_cast<std::uint64_t>(number_value(t.text));
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
    }
    default: fail_with(fail::conversion);  // a character constant
  }
}

// The elements an assignment fills, 1-based: first, first+step, ... (count
// of them), every one inside the item.
struct Target {
  std::int64_t first;
  std::int64_t step;
  std::int64_t count;
};

std::int64_t element_count(const GroupItem& item) {
  if (!item.is_array) return 1;
  return item.count > 0 ? item.count : 0;
}

std::int64_t subscript_bound(const Token& t, std::int64_t n) {
  std::int64_t v = 0;
  if (t.kind != Tok::Number || !integer_value(t.text, v) || v < 1 || v > n) {
    fail_with(fail::subscript);
  }
  return v;
}

// After "(": "(k)" selects element k and the ones after it; "(lo:hi)" and
// "(lo:hi:step)" a section, a missing bound meaning the item's own.
Target subscript(Lexer& lx, const GroupItem& item) {
  if (!item.is_array) fail_with(fail::subscript);
  const std::int64_t n = element_count(item);
  std::int64_t lo = 1;
  std::int64_t hi = n;
  std::int64_t step = 1;

  Token t = lx.next();
  if (t.kind == Tok::Number) {
    lo = subscript_bound(t, n);
    t = lx.next();
    if (t.kind == Tok::RParen) return Target{lo, 1, n - lo + 1};
  }
  if (t.kind != Tok::Colon) fail_with(fail::subscript);
  t = lx.next();
  if (t.kind == Tok::Number) {
    hi = subscript_bound(t, n);
    t = lx.next();
  }
  if (t.kind == Tok::Colon) {
    t = lx.next();
    if (t.kind != Tok::Number || !integer_value(t.text, step) || step <= 0) {
      fail_with(fail::subscript);
    }
    t = lx.next();
  }
  if (t.kind != Tok::RParen) fail_with(fail::subscript);
  return Target{lo, step, lo > hi ? 0 : (hi - lo) / step + 1};
}

void store(const GroupItem& item, const Target& to, std::int64_t index, std::int32_t value) {
  item.addr[to.first - 1 + index * to.step] = value;
}

// The values after "=": constants, null values and repeat counts, separated
// by commas or separators, up to the first token that is none of these.
void assign_values(Lexer& lx, const GroupItem& item, const Target& to) {
  std::int64_t done = 0;  // elements of the target passed so far
  bool after_value = false;
  for (;;) {
    Token t = lx.next();
    if (t.kind == Tok::Comma) {
      // A comma with no value before it is a null value. Null values past
      // the last element store nothing and are let through, so a trailing
      // comma before the next name is harmless.
      if (!after_value && done < to.count) ++done;
      after_value = false;
      continue;
    }
    if (is_constant(t)) {
      if (done >= to.count) fail_with(fail::too_many);
      store(item, to, done++, element_value(t));
      after_value = true;
      continue;
    }
    if (t.kind != Tok::Repeat) {
      lx.push_back(std::move(t));
      return;
    }
    std::int64_t r = 0;
    if (!integer_value(t.text, r) || r == 0) fail_with(fail::conversion);
    // "r*c" only when the constant follows the "*" at once; otherwise "r*"
    // is r null values and the next token is taken on its own.
    Token c;
    bool copies = false;
    if (t.glued) {
      c = lx.next();
      copies = is_constant(c);
      if (!copies) lx.push_back(std::move(c));
    }
    if (r > to.count - done) fail_with(fail::too_many);
    if (copies) {
      const std::int32_t v = element_value(c);
      for (std::int64_t k = 0; k < r; ++k) store(item, to, done + k, v);
    }
    done += r;
    after_value = true;
  }
}

const GroupItem* find_item(const Group& group, std::string_view name) {
  for (const GroupItem& item : group.items) {
    if (name == item.name) return &item;
  }
  return nullptr;
}

void assignments(Lexer& lx, const Group& group) {
  for (;;) {
    const Token name = lx.next();
    if (name.kind == Tok::End) return;
    if (name.kind != Tok::Name) fail_with(fail::name_expected);
    const GroupItem* item = find_item(group, name.text);
    if (item == nullptr) fail_with(fail::not_member);
    Target to{1, 1, element_count(*item)};
    Token t = lx.next();
    if (t.kind == Tok::LParen) {
      to = subscript(lx, *item);
      t = lx.next();
    }
    if (t.kind != Tok::Equals) fail_with(fail::group_syntax);
    assign_values(lx, *item, to);
  }
}

}  // namespace

int parse_group(LineSource& src, const Group& group) {
  Lexer lx(src);
  try {
    if (!lx.find_group(group.name)) return fail::group_not_found;
    assignments(lx, group);
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

namespace {

// The lines of a formatted connection, one per request.
class ConnectionLines : public LineSource {
 public:
  ConnectionLines(detail::Connection& c, Site site) : c_(c), site_(site) {}
  bool next(std::string& line) override {
    line.clear();
    return detail::scan_line(c_, StmtKind::NamelistRead, site_,
                             [&](const char* p, std::size_t n) { line.append(p, n); });
  }

 private:
  detail::Connection& c_;
  Site site_;
};

}  // namespace

// The namelist read statement: the group from the connection's next lines.
void read_group(std::int32_t unit, const Group& group, Site site) {
  const StmtKind kind = StmtKind::NamelistRead;
  detail::Connection& c = detail::require(unit, true, kind, site);
  c.truncate_pending = true;
  ConnectionLines lines(c, site);
  int code = parse_group(lines, group);
  if (code != 0) report_failure(code, kind, unit, site);
}

}  // namespace zb
