/*
 * Formats a binary32 value by exact decimal arithmetic, so no rounding happens before the final
 * one. The bits are split into a whole number and a power of two, expanded to all their decimal
 * digits, and rounded once to eight digits to learn the magnitude. That magnitude picks fixed or
 * exponent form.
 */
#include "verify/reference_format.h"

#include <vector>

namespace zb::verify {
namespace {

// Non-negative integer as little-endian decimal digits.
using Digits = std::vector<std::uint8_t>;

// Schoolbook multiplication from the lowest digit: 25 is held as {5, 2}, and times 5 it leaves 5,
// then 2, and the last carry appends 1, giving 125.
void multiply(Digits& a, std::uint64_t k) {
  std::uint64_t carry = 0;
  for (auto& d : a) {
    const std::uint64_t x = d * k + carry;
    d = static_cast<std::uint8_t>(x % 10);
    carry = x / 10;
  }
  for (; carry != 0; carry /= 10) a.push_back(static_cast<std::uint8_t>(carry % 10));
}

std::vector<Digits> powers(std::uint64_t base, int count) {
  std::vector<Digits> p(static_cast<std::size_t>(count));
  p[0] = Digits{1};
  for (int i = 1; i < count; ++i) {
    p[i] = p[i - 1];
    multiply(p[i], base);
  }
  return p;
}

// Exact magnitude of m * 2^e as 0.digits * 10^point, digits most significant
// first without leading zeros (m > 0). For e < 0 it is m * 5^-e / 10^-e.
struct Exact {
  std::string digits;
  int point;
};

// The tables cover just the exponents of binary32, -149 to 104. For m=3, e=-1 the product is 3 * 5
// = 15 and point is 2 - 1 = 1, which reads 0.15 * 10^1 = 1.5.
Exact exact_value(std::uint64_t m, int e) {
  static const std::vector<Digits> pow2 = powers(2, 105);
  static const std::vector<Digits> pow5 = powers(5, 150);
  Digits n = e >= 0 ? pow2[static_cast<std::size_t>(e)] : pow5[static_cast<std::size_t>(-e)];
  multiply(n, m);
  while (n.size() > 1 && n.back() == 0) n.pop_back();
  Exact x;
  for (auto it = n.rbegin(); it != n.rend(); ++it) x.digits += static_cast<char>('0' + *it);
  x.point = static_cast<int>(n.size()) + (e < 0 ? e : 0);
  return x;
}

// round(v * 10^f), halves away from zero, as a decimal string.
std::string round_scaled(const Exact& v, int f) {
  const int keep = v.point + f;  // digits of v at or above 10^-f
  // With keep == 0 the first digit is the one that decides the rounding; with keep < 0 the value
  // is below a tenth of a unit.
  if (keep <= 0) return keep == 0 && v.digits[0] >= '5' ? "1" : "0";
  std::string n = v.digits.substr(0, static_cast<std::size_t>(keep));
  n.resize(static_cast<std::size_t>(keep), '0');
  const char next = keep < static_cast<int>(v.digits.size()) ? v.digits[keep] : '0';
  if (next >= '5') {
    int i = keep - 1;
    while (i >= 0 && n[i] == '9') n[i--] = '0';
    if (i < 0) {
      // All kept digits were 9, so the result is one digit longer. Callers detect the carry by
      // that length.
      n.insert(n.begin(), '1');
    } else {
      ++n[i];
    }
  }
  return n;
}

std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

std::string reference_real_field(std::uint32_t bits) {
  const bool neg = (bits >> 31) != 0;
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  const std::uint32_t frac = bits & 0x7FFFFF;
  if (biased == 255) return right(frac != 0 ? "NaN" : neg ? "-Inf" : "Inf", 15);
  if ((bits & 0x7FFFFFFF) == 0) return right("0.000000", 11) + "    ";

  const std::uint64_t m = biased != 0 ? frac + (1u << 23) : frac;
  // Subnormals lack the implied leading bit and share the exponent of the smallest normal values.
  const int e = biased != 0 ? biased - 150 : -149;
  const Exact v = exact_value(m, e);

  const std::string n8 = round_scaled(v, 8 - v.point);  // 8 digits, or 9 on a carry
  const int x = v.point + (n8.size() > 8 ? 1 : 0);

  // Fixed form keeps seven significant digits: 1.5 has x = 1, so six decimals, giving "1.500000"
  // set right in 11 columns with four blanks behind.
  if (x >= 0 && x <= 7) {
    int xf = x;
    std::string n = round_scaled(v, 7 - xf);
    if (n.size() > 7) {  // carried into a new leading digit
      ++xf;
      if (xf > 7) return "carry past 10^7";
      n = round_scaled(v, 7 - xf);
    }
    const std::size_t f = static_cast<std::size_t>(7 - xf);
    // Needed below 1, where there is no whole digit yet: 0.5 gives "5000000" with f = 7, padded to
    // "05000000" and shown as 0.5000000.
    if (n.size() <= f) n.insert(0, f + 1 - n.size(), '0');
    std::string ip = n.substr(0, n.size() - f);
    while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
    const std::string text = ip + "." + n.substr(n.size() - f);
    const bool all_zero = n.find_first_not_of('0') == std::string::npos;
    return right((neg && !all_zero ? "-" : "") + text, 11) + "    ";
  }

  // The digits are read as d.ddddddd, one place further left than 0.digits, hence x - 1: 0.03125
  // has x = -1 and becomes "3.1250000E-02".
  const int p = x - 1;
  const int ap = p < 0 ? -p : p;
  std::string text = neg ? "-" : "";
  text += n8[0];
  text += '.';
  text.append(n8, 1, 7);
  text += 'E';
  text += p < 0 ? '-' : '+';
  if (ap < 10) text += '0';
  text += std::to_string(ap);
  return right(text, 15);
}

}  // namespace zb::verify
