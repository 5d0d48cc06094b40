// An array whose bytes lie in the pages of a record file, where the record's
// pieces cut it into runs: between two runs lie the trailing length word of
// one piece and the leading length word of the next. A reader asks for a
// range of the array (a row, say): when the range lies inside one run it gets
// a pointer into the pages, otherwise the range is stitched into a small
// buffer of the reader's. A piece may end inside an element; stitching takes
// care of that too. An array held whole in memory is the case of one run.
//
// The runs are found once, when the array is placed, and kept in a bounded
// list: beyond kMaxListedRuns only every k-th run is listed, and the runs in
// between are found from the length words in the pages themselves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zb::check {

// Bytes offset ... offset + len - 1 of the array lie back to back, `pos`
// bytes past where its first byte lies.
struct Run {
  std::uint64_t offset;
  std::uint64_t pos;
  std::uint64_t len;
};

inline constexpr std::size_t kMaxListedRuns = 4096;

// Collects the runs of an array in order, listing at most kMaxListedRuns of
// them (the first always among them).
class RunList {
 public:
  void add(const Run& r) {
    if (seen_++ % stride_ != 0) return;
    if (runs_.size() == kMaxListedRuns) {
      // Keep every other listed run; from now on list every 2k-th.
      std::size_t w = 0;
      for (std::size_t k = 0; k < runs_.size(); k += 2) runs_[w++] = runs_[k];
      runs_.resize(w);
      stride_ *= 2;
      if ((seen_ - 1) % stride_ != 0) return;
    }
    runs_.push_back(r);
  }
  std::vector<Run> take() { return std::move(runs_); }

 private:
  std::vector<Run> runs_;
  std::uint64_t seen_ = 0, stride_ = 1;
};

class Segmented {
 public:
  Segmented() = default;
  // `bytes` bytes back to back from `base`.
  Segmented(const unsigned char* base, std::uint64_t bytes)
      : base_(base), bytes_(bytes), runs_{Run{0, 0, bytes}}, whole_(true) {}
  // An array in record pieces: its first byte at `base`, `runs` as RunList
  // gives them (ascending, the first at offset 0).
  Segmented(const unsigned char* base, std::uint64_t bytes, std::vector<Run> runs)
      : base_(base), bytes_(bytes), runs_(std::move(runs)) {
    whole_ = runs_.size() == 1 && runs_[0].len >= bytes_;
  }

  const unsigned char* base() const { return base_; }
  std::uint64_t bytes() const { return bytes_; }
  // True when the whole array lies back to back from base().
  bool whole() const { return whole_; }

  // The `n` bytes from byte `from`: in the pages when they lie in one run,
  // else stitched into `scratch`, which must hold n bytes. The pointer stays
  // good while the array and the scratch buffer do.
  const unsigned char* range(std::uint64_t from, std::uint64_t n, unsigned char* scratch) const {
    if (whole_) return base_ + from;
    const Run r = find(from);
    if (from + n <= r.offset + r.len) return base_ + r.pos + (from - r.offset);
    stitch(r, from, n, scratch);
    return scratch;
  }

  // The run holding byte `x`.
  Run run_at(std::uint64_t x) const { return find(x); }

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
  void each_run(std::uint64_t from, std::uint64_t n, Fn&& fn) const {
    if (n == 0) return;
    if (whole_) {
      fn(base_ + from, n);
      return;
    }
    for (Run r = find(from);; r = next(r)) {
      if (from >= r.offset + r.len) continue;
      const std::uint64_t take = std::min(n, r.offset + r.len - from);
      fn(base_ + r.pos + (from - r.offset), take);
      from += take;
      n -= take;
      if (n == 0) return;
    }
  }

 private:
  // The run after `r`, from the leading length word of its piece.
  Run next(const Run& r) const {
    std::uint32_t lead;
    std::memcpy(&lead, base_ + r.pos + r.len + 4, 4);
    return Run{r.offset + r.len, r.pos + r.len + 8, lead & 0x7fffffffu};
  }
  // The run holding byte `x`.
  Run find(std::uint64_t x) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), x,
                               [](std::uint64_t v, const Run& r) { return v < r.offset; });
    Run r = *(it - 1);
    while (x >= r.offset + r.len) r = next(r);
    return r;
  }
  void stitch(Run r, std::uint64_t from, std::uint64_t n, unsigned char* out) const {
    for (;; r = next(r)) {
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
  std::vector<Run> runs_{Run{0, 0, 0}};
  bool whole_ = true;
};

}  // namespace zb::check
