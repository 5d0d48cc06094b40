// How every binary file frames its records, and the row view over a record
// whose pieces cut an array: arithmetic over bytes, no I/O.
//
// A binary file is a plain sequence of records, with no header and no end
// marker. A record is one or more pieces; each piece is
//
//   leading word | payload of L bytes | trailing word
//
// where both words are 32-bit little-endian and hold L in bits 0 to 30.
// Bit 31, the continuation bit, links the pieces of one record:
//   - in the leading word it is set when another piece follows this one;
//   - in the trailing word it is set when a piece precedes this one.
// A record that fits in one piece therefore has bit 31 clear in both words
// and both words equal to its payload length; an empty record is eight zero
// bytes. A reader walks forward with the leading words; the trailing words
// let a reader walk backward over the same pieces.
//
// Every piece but the last holds exactly kMaxPiece = 2,147,483,639 = 2^31 - 9
// payload bytes: then a whole piece, its two length words included, is at most
// 2^31 - 1 bytes, so a reader that counts the bytes of a piece in a signed
// 32-bit integer can step over any piece in one move. The tool's writer, the
// input generator and every reader of the files share this limit.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zb {

inline constexpr std::uint64_t kMaxPiece = 2147483639ULL;
inline constexpr std::uint32_t kMoreBit = 0x80000000u;     // the continuation bit
inline constexpr std::uint32_t kLengthMask = 0x7fffffffu;  // the payload length
inline constexpr std::uint64_t kLengthWord = 4;            // bytes of one length word

// The payload length a length word holds, and whether its continuation bit is set.
constexpr std::uint64_t piece_length(std::uint32_t word) { return word & kLengthMask; }
constexpr bool continued(std::uint32_t word) { return (word & kMoreBit) != 0; }
// The leading word of a piece of `len` bytes, another piece following when
// `more`; the trailing word of a piece of `len` bytes, one preceding when
// `after`.
constexpr std::uint32_t leading_word(std::uint64_t len, bool more) {
  return static_cast<std::uint32_t>(len) | (more ? kMoreBit : 0u);
}
constexpr std::uint32_t trailing_word(std::uint64_t len, bool after) {
  return static_cast<std::uint32_t>(len) | (after ? kMoreBit : 0u);
}
// The length word at `p`, little-endian as every machine the tool runs on.
inline std::uint32_t length_word_at(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, kLengthWord);
  return w;
}

// An array whose bytes lie in the pages of a record file, where the record's
// pieces cut it into stretches: between two stretches lie the trailing length word of
// one piece and the leading length word of the next. A reader asks for a
// range of the array (a row, say): when the range lies inside one stretch it gets
// a pointer into the pages, otherwise the range is stitched into a small
// buffer of the reader's. A piece may end inside an element; stitching takes
// care of that too. An array held whole in memory is the case of one stretch.
//
// The stretches are found once, when the array is placed, and kept in a bounded
// list: beyond kMaxListedStretches only every k-th stretch is listed, and the stretches in
// between are found from the length words in the pages themselves.

// Bytes offset ... offset + len - 1 of the array lie back to back, `pos`
// bytes past where its first byte lies.
struct Stretch {
  std::uint64_t offset;
  std::uint64_t pos;
  std::uint64_t len;
};

// The stretch that follows `r` in the pages from `base`: its piece's payload
// begins past the trailing word of r's piece and its own leading word.
inline Stretch stretch_after(const unsigned char* base, const Stretch& r) {
  const std::uint64_t lead = r.pos + r.len + kLengthWord;
  return Stretch{r.offset + r.len, lead + kLengthWord, piece_length(length_word_at(base + lead))};
}

inline constexpr std::size_t kMaxListedStretches = 4096;

// Collects the stretches of an array in order, listing at most kMaxListedStretches of
// them (the first always among them).
class StretchList {
 public:
  void add(const Stretch& r) {
    if (seen_++ % stride_ != 0) return;
    if (stretches_.size() == kMaxListedStretches) {
      // Keep every other listed stretch; from now on list every 2k-th.
      std::size_t w = 0;
      for (std::size_t k = 0; k < stretches_.size(); k += 2) stretches_[w++] = stretches_[k];
      stretches_.resize(w);
      stride_ *= 2;
      if ((seen_ - 1) % stride_ != 0) return;
    }
    stretches_.push_back(r);
  }
  std::vector<Stretch> take() { return std::move(stretches_); }

 private:
  std::vector<Stretch> stretches_;
  std::uint64_t seen_ = 0, stride_ = 1;
};

class Segmented {
 public:
  Segmented() = default;
  // `bytes` bytes back to back from `base`.
  Segmented(const unsigned char* base, std::uint64_t bytes)
      : base_(base), bytes_(bytes), stretches_{Stretch{0, 0, bytes}}, whole_(true) {}
  // An array in record pieces: its first byte at `base`, `stretches` as StretchList
  // gives them (ascending, the first at offset 0; none when every piece is
  // empty).
  Segmented(const unsigned char* base, std::uint64_t bytes, std::vector<Stretch> stretches)
      : base_(base), bytes_(bytes), stretches_(std::move(stretches)) {
    if (stretches_.empty()) stretches_.push_back(Stretch{0, 0, 0});
    // Every lookup starts from a listed stretch at or below the byte it seeks.
    assert(stretches_.front().offset == 0);
    whole_ = stretches_.size() == 1 && stretches_[0].len >= bytes_;
  }

  const unsigned char* base() const { return base_; }
  std::uint64_t bytes() const { return bytes_; }
  // True when the whole array lies back to back from base().
  bool whole() const { return whole_; }

  // The `n` bytes from byte `from`: in the pages when they lie in one stretch,
  // else stitched into `scratch`, which must hold n bytes. The pointer stays
  // good while the array and the scratch buffer do.
  const unsigned char* range(std::uint64_t from, std::uint64_t n, unsigned char* scratch) const {
    if (whole_) return base_ + from;
    const Stretch r = find(from);
    if (from + n <= r.offset + r.len) return base_ + r.pos + (from - r.offset);
    stitch(r, from, n, scratch);
    return scratch;
  }

  // The stretch holding byte `x`.
  Stretch stretch_at(std::uint64_t x) const { return find(x); }

  // Copies the `n` bytes from byte `from` to `dst`.
  void copy(std::uint64_t from, std::uint64_t n, void* dst) const {
    if (n == 0) return;
    if (whole_) {
      std::memcpy(dst, base_ + from, n);
      return;
    }
    stitch(find(from), from, n, static_cast<unsigned char*>(dst));
  }

  // Calls fn(pointer, length) for the pieces of the `n` bytes from `from`,
  // in order, as they lie in the pages.
  template <class Fn>
  void each_stretch(std::uint64_t from, std::uint64_t n, Fn&& fn) const {
    if (n == 0) return;
    if (whole_) {
      fn(base_ + from, n);
      return;
    }
    for (Stretch r = find(from);; r = stretch_after(base_, r)) {
      if (from >= r.offset + r.len) continue;
      const std::uint64_t take = std::min(n, r.offset + r.len - from);
      fn(base_ + r.pos + (from - r.offset), take);
      from += take;
      n -= take;
      if (n == 0) return;
    }
  }

 private:
  // The stretch holding byte `x`.
  Stretch find(std::uint64_t x) const {
    auto it = std::upper_bound(stretches_.begin(), stretches_.end(), x,
                               [](std::uint64_t v, const Stretch& r) { return v < r.offset; });
    Stretch r = *(it - 1);
    while (x >= r.offset + r.len) r = stretch_after(base_, r);
    return r;
  }
  void stitch(Stretch r, std::uint64_t from, std::uint64_t n, unsigned char* out) const {
    for (;; r = stretch_after(base_, r)) {
      if (from >= r.offset + r.len) continue;
      const std::uint64_t take = std::min(n, r.offset + r.len - from);
      std::memcpy(out, base_ + r.pos + (from - r.offset), take);
      out += take;
      from += take;
      n -= take;
      if (n == 0) return;
    }
  }

  const unsigned char* base_ = nullptr;
  std::uint64_t bytes_ = 0;
  std::vector<Stretch> stretches_{Stretch{0, 0, 0}};
  bool whole_ = true;
};

}  // namespace zb
