// The 15-character real field for every one of the 2^32 binary32 patterns.
// Opt-in (label "exhaustive"): it takes minutes of processor time.
//
// Each positive value's field is read back as N * 10^q and checked against
// the value in extended precision: N must be v * 10^-q rounded half away
// from zero, with the number of digits and the form that the 8-digit
// rounding of v calls for. Where the extended-precision value lies too close
// to a rounding boundary to decide (exact ties among them), the field is
// compared with the exact reference instead. A negative value's field must
// be the positive one with a minus sign before the number.
#include <atomic>
#include <cmath>
#include <mutex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "realfmt_reference.h"

namespace {

using namespace zbtest;

constexpr int kPowLo = -64, kPowHi = 64;
long double g_pow10[kPowHi - kPowLo + 1];

// Margin well above the error of v * 10^k in extended precision (the
// results stay below 1e8).
constexpr long double kMargin = 1e-7L;
// For 0 <= k <= 11, v * 10^k is exact: 10^k is exact and m * 10^k < 2^64.
// Exact ties (a fraction of exactly one half) only occur there: they need
// m' * 5^k / 2 < 10^8 with m' odd.
constexpr int kExactMax = 11;

struct Scaled {
  long double s;  // v * 10^k
  bool exact;
};

Scaled scaled(long double v, int k) { return {v * g_pow10[k - kPowLo], k >= 0 && k <= kExactMax}; }

enum class Verdict { ok, wrong, undecided };

// Compares a with b: -1, 0 or 1, or 2 when the margin does not decide.
int compare(const Scaled& a, long double b) {
  if (a.exact) return a.s < b ? -1 : a.s > b ? 1 : 0;
  if (a.s < b - kMargin) return -1;
  if (a.s > b + kMargin) return 1;
  return 2;
}

// lo <= s < hi.
Verdict within(const Scaled& s, long double lo, long double hi) {
  const int a = compare(s, lo), b = compare(s, hi);
  if (a == 2 || b == 2) return Verdict::undecided;
  return a >= 0 && b < 0 ? Verdict::ok : Verdict::wrong;
}

// Rounding s half away from zero gives n.
Verdict rounds_to(const Scaled& s, long double n) { return within(s, n - 0.5L, n + 0.5L); }

// Whether the 8-digit rounding of v has decimal exponent x, that is
// 10^7 <= round(v * 10^(8-x)) < 10^8.
Verdict has_exponent(long double v, int x) {
  return within(scaled(v, 8 - x), 1e7L - 0.5L, 1e8L - 0.5L);
}

Verdict both(Verdict a, Verdict b) {
  if (a == Verdict::wrong || b == Verdict::wrong) return Verdict::wrong;
  return a == Verdict::ok && b == Verdict::ok ? Verdict::ok : Verdict::undecided;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// The field of a positive finite nonzero value, read back and checked.
Verdict check_positive(std::uint32_t bits, std::string_view f) {
  const long double v = std::bit_cast<float>(bits);
  if (f[11] == 'E') {  // "  d.dddddddE+pp"
    if (f[0] != ' ' || f[1] != ' ' || !digit(f[2]) || f[2] == '0' || f[3] != '.' ||
        (f[12] != '+' && f[12] != '-') || !digit(f[13]) || !digit(f[14])) {
      return Verdict::wrong;
    }
    long double n = f[2] - '0';
    for (int i = 4; i < 11; ++i) {
      if (!digit(f[i])) return Verdict::wrong;
      n = n * 10 + (f[i] - '0');
    }
    const int p = (f[12] == '-' ? -1 : 1) * ((f[13] - '0') * 10 + (f[14] - '0'));
    const int x = p + 1;
    if (x >= 0 && x <= 7) return Verdict::wrong;  // the fixed form's range
    return both(rounds_to(scaled(v, 8 - x), n), has_exponent(v, x));
  }
  // Fixed form: the number right-justified in 11 characters, then 4 blanks:
  // x integer digits (or "0" for x = 0), the point, 7 - x fraction digits.
  if (f.substr(11) != "    ") return Verdict::wrong;
  const std::size_t start = f.find_first_not_of(' ');
  const std::size_t point = f.find('.', start);
  if (point > 10) return Verdict::wrong;
  const std::string_view ip = f.substr(start, point - start), fp = f.substr(point + 1, 10 - point);
  const bool below_one = ip == "0";
  if (ip.empty() || ip.size() + fp.size() != (below_one ? 8u : 7u) ||
      (!below_one && ip[0] == '0')) {
    return Verdict::wrong;
  }
  long double n = 0;
  for (std::string_view part : {ip, fp}) {
    for (char c : part) {
      if (!digit(c)) return Verdict::wrong;
      n = n * 10 + (c - '0');
    }
  }
  const int x = below_one ? 0 : static_cast<int>(ip.size());
  return both(rounds_to(scaled(v, static_cast<int>(fp.size())), n), has_exponent(v, x));
}

// The field of -v from that of v: a minus sign in the blank before the
// number; NaN and zero carry no sign.
std::string negated(std::uint32_t bits, std::string_view f) {
  std::string n(f);
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x7FFFFFu) != 0;
  if (!nan && bits != 0) n[n.find_first_not_of(' ') - 1] = '-';
  return n;
}

// The library's field, in place; the byte after it must stay untouched.
struct Field {
  char text[zb::kRealField + 1];
  explicit Field(std::uint32_t bits) {
    text[zb::kRealField] = '#';
    zb::format_real(bits, text);
  }
  std::string_view view() const {
    return text[zb::kRealField] == '#' ? std::string_view(text, zb::kRealField)
                                       : "wrote past the field";
  }
};

TEST(RealFieldExhaustive, EveryBinary32Value) {
  // Exact up to 10^27 (5^27 < 2^64), correctly rounded or nearly so beyond.
  long double p = 1;
  for (int k = 0; k <= kPowHi; ++k, p *= 10) g_pow10[k - kPowLo] = k <= 27 ? p : std::pow(10.0L, k);
  for (int k = kPowLo; k < 0; ++k) g_pow10[k - kPowLo] = std::pow(10.0L, k);

  constexpr std::uint64_t kPositive = 1ull << 31, kChunk = 1ull << 22;
  std::atomic<std::uint64_t> next{0}, checked{0}, referred{0}, mismatches{0};
  std::mutex report;
  std::vector<std::string> first_mismatches;
  auto fail = [&](std::uint32_t bits, std::string_view got, std::string_view want) {
    if (++mismatches > 10) return;
    std::lock_guard lock(report);
    first_mismatches.push_back(hex(bits) + ": got \"" + std::string(got) + "\", want \"" +
                               std::string(want) + "\"");
  };

  auto work = [&] {
    for (;;) {
      const std::uint64_t lo = next.fetch_add(kChunk);
      if (lo >= kPositive) return;
      std::uint64_t local_referred = 0;
      for (std::uint64_t b = lo; b < lo + kChunk; ++b) {
        const auto bits = static_cast<std::uint32_t>(b);
        const Field pos_field(bits), neg_field(bits | 0x80000000u);
        const std::string_view pos = pos_field.view(), neg = neg_field.view();
        const bool special = bits == 0 || (bits & 0x7F800000u) == 0x7F800000u;
        const Verdict v = special ? Verdict::undecided : check_positive(bits, pos);
        if (v != Verdict::ok) {
          local_referred += special ? 0 : 1;
          const std::string want = reference_field(bits);
          if (pos != want) fail(bits, pos, want);
        }
        const std::string neg_want = negated(bits, pos);  // 15 characters: no allocation
        if (neg != neg_want) fail(bits | 0x80000000u, neg, neg_want);
      }
      referred += local_referred;
      checked += kChunk;
    }
  };
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();

  for (const std::string& m : first_mismatches) ADD_FAILURE() << m;
  EXPECT_EQ(mismatches.load(), 0u);
  EXPECT_EQ(checked.load(), kPositive);
  // Only a sliver of the values is too close to a boundary to decide.
  EXPECT_LT(referred.load(), 1u << 16);
  std::printf("%llu positive values, %llu of them compared with the exact reference\n",
              static_cast<unsigned long long>(checked.load()),
              static_cast<unsigned long long>(referred.load()));
}

}  // namespace
