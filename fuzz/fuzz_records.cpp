// Reading records from arbitrary bytes. The input's first bytes choose the
// read statements (how many, and the item sizes of each); the rest is the
// file. Every statement must end as the framing rules say, checked against
// a reader of the same rules over the bytes in memory: the items filled
// with the right bytes, or the exact report of 217 or 219 with the number
// of the record in progress.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz_io.h"

namespace {

constexpr std::uint32_t kMore = 0x80000000u;
constexpr std::size_t kSizes[] = {0, 1, 3, 4, 5, 8, 12, 16, 20, 64, 100, 4096, 5000};

struct Shape {
  int reads;
  std::vector<std::vector<std::size_t>> items;  // per read statement
};

// Consumes the head of the input: reads = 1 + b0 % 4, then per read one
// byte for the item count (0 to 3) and one byte per item size.
Shape shape_of(const std::uint8_t*& p, std::size_t& n) {
  Shape s{};
  auto take = [&]() -> std::uint8_t {
    if (n == 0) return 0;
    --n;
    return *p++;
  };
  s.reads = 1 + take() % 4;
  for (int r = 0; r < s.reads; ++r) {
    std::vector<std::size_t> items(take() % 4);
    for (auto& size : items) size = kSizes[take() % std::size(kSizes)];
    s.items.push_back(std::move(items));
  }
  return s;
}

// The framing rules over bytes in memory: 0 when the statement completes,
// else its failure number. `pos` moves to the next record.
int model_read(const std::string& f, std::size_t& pos, const std::vector<std::size_t>& sizes,
               std::vector<std::string>& out) {
  auto word = [&](std::uint32_t& w) {
    if (f.size() - pos < 4) return false;
    std::memcpy(&w, f.data() + pos, 4);
    pos += 4;
    return true;
  };
  std::uint32_t lead = 0;
  if (!word(lead)) return zb::fail::past_eof;
  std::uint64_t left = lead & ~kMore;
  bool more = (lead & kMore) != 0;
  // Over the rest of the piece and its trailing word, onto the next piece.
  auto past_piece = [&] {
    if (f.size() - pos < left + 4) return false;
    pos += left + 4;
    return true;
  };
  auto next_piece = [&] {
    if (!past_piece() || !word(lead)) return false;
    left = lead & ~kMore;
    more = (lead & kMore) != 0;
    return true;
  };
  for (std::size_t size : sizes) {
    std::string item;
    while (item.size() < size) {
      const std::size_t need = size - item.size();
      if (left == 0) {
        if (!more) return zb::fail::past_eor;
        if (!next_piece()) return zb::fail::past_eof;
        continue;
      }
      if (left < need && !more) return zb::fail::past_eor;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, need));
      if (f.size() - pos < take) return zb::fail::past_eof;
      item.append(f, pos, take);
      pos += take;
      left -= take;
    }
    out.push_back(std::move(item));
  }
  while (more) {
    if (!next_piece()) return zb::fail::past_eof;
  }
  return past_piece() ? 0 : zb::fail::past_eof;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static zbfuzz::MemFile file("records");
  const Shape shape = shape_of(data, size);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  file.set(bytes.data(), bytes.size());

  const zb::Site site{"fuzz", 1};
  std::size_t pos = 0;
  int expected = 0;
  int statement = 0;
  std::vector<std::string> want;
  std::vector<std::vector<char>> got;
  const std::string report = zbfuzz::report_of([&] {
    zb::open_stream(20, file.name(), "unformatted", "old", site);
    for (const auto& sizes : shape.items) {
      ++statement;
      want.clear();
      expected = model_read(bytes, pos, sizes, want);
      // Each item in a block of its own size, so a byte written past it is
      // caught.
      got.clear();
      std::vector<zb::Item> items;
      for (std::size_t s : sizes) {
        got.emplace_back(s);
        items.push_back({got.back().data(), s});
      }
      zb::get_record(20, items, site);
      zbfuzz::require(expected == 0,
                      "read succeeded where it must fail with " + std::to_string(expected));
      for (std::size_t k = 0; k < sizes.size(); ++k) {
        zbfuzz::require(
            std::string(got[k].begin(), got[k].end()) == want[k],
            "item " + std::to_string(k) + " of read " + std::to_string(statement) + " differs");
      }
    }
  });
  zb::close_stream(20, site);
  if (report.empty()) return 0;
  const std::string text(zb::failure_text(expected));
  zbfuzz::require(expected != 0, "unexpected failure:\n" + report);
  const std::string head =
      "PGFIO-F-" + std::to_string(expected) + "/unformatted read/unit=20/" + text +
      ".\n File name = " + file.name() +
      "    unformatted, sequential access   record = " + std::to_string(statement) +
      "\n In source file fuzz, at line number 1\n";
  zbfuzz::require(report == head, "report:\n" + report + "expected:\n" + head);
  return 0;
}
