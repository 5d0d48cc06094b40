// Input files of the small grid cut into record pieces where a test wants a
// piece boundary: the records are read back and written again through the
// record layer with its piece limit lowered.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "layout/input_tables.h"
#include "recio/connection.h"
#include "tool_run.h"
#include "zelbrix_config.h"

namespace zbtest {

// The payloads of the records of a valid record file, pieces joined.
inline std::vector<std::string> record_payloads(const std::string& bytes) {
  std::vector<std::string> out;
  std::string rec;
  for (std::size_t at = 0; at + 4 <= bytes.size();) {
    std::uint32_t lead;
    std::memcpy(&lead, bytes.data() + at, 4);
    const std::size_t len = lead & 0x7fffffffu;
    rec.append(bytes, at + 4, len);
    at += len + 8;
    if ((lead & 0x80000000u) == 0) out.push_back(std::move(rec)), rec.clear();
  }
  return out;
}

// Rewrites the record file `path` with every record in pieces of at most
// `max_piece` payload bytes.
inline void reframe(const std::string& path, std::uint64_t max_piece) {
  const std::vector<std::string> records = record_payloads(read_file(path));
  const zb::Site site{"reframe", 1};
  zb::open_stream(77, path, "unformatted", "", site);
  for (const std::string& r : records) {
    const zb::CItem item{r.data(), r.size()};
    zb::detail::put_record_pieces(77, {&item, 1}, site, max_piece);
  }
  zb::close_stream(77, site);
}

// Byte offset of the array `item` in the payload of its record of the input
// file `file`, on the grid this test is built for.
inline std::uint64_t item_offset(const std::string& file, const std::string& item) {
  const zb::Grid g{zb::cfg::im,  zb::cfg::jm,  zb::cfg::nm,  zb::cfg::lm,
                   zb::cfg::ilm, zb::cfg::jlm, zb::cfg::ixm, zb::cfg::jym};
  for (const zb::InputFile& f : zb::input_files()) {
    if (file != f.name) continue;
    for (const zb::InputRecord& r : f.records) {
      std::uint64_t at = 0;
      for (const zb::ItemDef& it : r.items) {
        if (item == it.name) return at;
        at += static_cast<std::uint64_t>(zb::item_elements(it, g)) * 4u;
      }
    }
  }
  throw std::invalid_argument(file + " holds no " + item);
}

}  // namespace zbtest
