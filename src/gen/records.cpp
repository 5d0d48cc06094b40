// The records of an input file: their pieces, their length words and the
// stream of their payload.
#include "gen/records.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "gen/random.h"
#include "gen/smooth.h"
#include "gen/values.h"
#include "gen/writer.h"
#include "layout/framing.h"

namespace zb::gen {

namespace {

// Byte lengths of the pieces of one record of `total` payload bytes. No
// piece holds more than a length word can say: longer ones are cut at the
// piece limit, as the tool's own writes are, in every mode.
std::vector<std::uint64_t> piece_lengths(std::uint64_t total, Mode mode, Rng& rng) {
  std::vector<std::uint64_t> chosen{total};
  if (mode == Mode::pieces && total >= 3) {
    // Three pieces, cut at odd places so pieces split elements too.
    std::uint64_t a = 1 + rng.next() % (total / 2);
    std::uint64_t b = 1 + rng.next() % (total - a - 1);
    chosen = {a, b, total - a - b};
  }
  std::vector<std::uint64_t> pieces;
  for (std::uint64_t len : chosen) {
    for (; len > kMaxPiece; len -= kMaxPiece) pieces.push_back(kMaxPiece);
    pieces.push_back(len);
  }
  return pieces;
}

// A record's payload as a stream of bytes, cut into its pieces as it
// goes, each piece between its length words.
class RecordStream {
 public:
  RecordStream(Writer& w, std::vector<std::uint64_t> pieces)
      : w_(w), pieces_(std::move(pieces)), left_(pieces_[0]) {
    start_piece();
  }
  void emit(const unsigned char* p, std::uint64_t n) {
    while (n > 0) {
      if (left_ == 0) {
        end_piece();
        ++piece_;
        left_ = pieces_[piece_];
        start_piece();
      }
      const std::uint64_t take = n < left_ ? n : left_;
      w_.put(p, take);
      p += take;
      n -= take;
      left_ -= take;
    }
  }
  // Ends the last piece.
  void finish() { end_piece(); }

 private:
  void start_piece() { w_.word(leading_word(pieces_[piece_], piece_ + 1 < pieces_.size())); }
  void end_piece() { w_.word(trailing_word(pieces_[piece_], piece_ > 0)); }

  Writer& w_;
  std::vector<std::uint64_t> pieces_;
  std::size_t piece_ = 0;
  std::uint64_t left_;
};

}  // namespace

void write_input(const std::string& dir, const InputFile& f, const Grid& g, std::uint64_t seed,
                 Mode mode, int file_no, const Places* places) {
  Writer w(dir + "/" + f.name);
  std::vector<std::uint32_t> block;
  Rng rng{seed * 1000003u + static_cast<std::uint64_t>(file_no) * 7919u};
  for (const InputRecord& rec : f.records) {
    std::uint64_t items = 0;
    for (const auto& it : rec.items) items += static_cast<std::uint64_t>(item_elements(it, g));
    const std::uint64_t extra = mode == Mode::long_records ? 4 * (1 + rng.next() % 5) + 2 : 0;
    RecordStream out(w, piece_lengths(items * 4 + extra, mode, rng));
    for (const auto& it : rec.items) {
      const std::int64_t n = item_elements(it, g);
      if (mode == Mode::smooth) {
        // In blocks, each computed and then written whole.
        for (std::int64_t k = 0; k < n; k += kSmoothBlock) {
          const std::int64_t end = std::min(n, k + kSmoothBlock);
          smooth_block(it, k, end, g, *places, block);
          out.emit(reinterpret_cast<const unsigned char*>(block.data()),
                   static_cast<std::uint64_t>(end - k) * 4);
        }
        continue;
      }
      const bool mask = it.source == Source::Field && it.field == F::hbmsk;
      const bool control = it.source != Source::Field;
      for (std::int64_t k = 0; k < n; ++k) {
        std::uint32_t v = make_value(rng, it.elem, mask, mode);
        if (control) v = date_word(it.name, k, false).value_or(v);
        out.emit(reinterpret_cast<const unsigned char*>(&v), 4);
      }
    }
    for (std::uint64_t k = 0; k < extra; ++k) {
      const unsigned char b = static_cast<unsigned char>(0xA5 ^ k);
      out.emit(&b, 1);
    }
    out.finish();
  }
  w.close();
}

}  // namespace zb::gen
