// The inspector's record walker on arbitrary bytes. The input's first byte
// chooses the name the bytes go by, and with it the record table they are
// held against: one of the nine inputs, a per-task file, the server file or
// a file of unknown name (its low seven bits pick the name, bit 7 puts it in
// a directory, which recognising the file must ignore). The rest is the
// file, on the small grid of this build. The inspector must list it, as
// text and as JSON with levels, and show the values of item 1 of record 1
// without a crash, an endless walk or a read
// outside the bytes; the sanitizers and libFuzzer's limits watch for those.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "inspect/inspect.h"
#include "zelbrix_config.h"

namespace {

constexpr const char* kNames[] = {
    "init_out.dat", "dynam.dat",    "ctlblk.dat",    "gridinit.dat",   "zeff.dat",   "hs.dat",
    "sfckiv2.dat",  "sfckiv.dat",   "qintc_2.dat",   "vrbls01.0000",   "const.0000", "hs.0000",
    "dgns.0000",    "sfckiv3.0000", "fcstdata.0000", "dgnsserver.dat", "records.bin"};

void inspect_all_ways(std::span<const unsigned char> file, std::string_view name) {
  static const zb::Grid kGrid{zb::cfg::im,  zb::cfg::jm,  zb::cfg::nm,  zb::cfg::lm,
                              zb::cfg::ilm, zb::cfg::jlm, zb::cfg::ixm, zb::cfg::jym};
  zb::inspect::Options listing;
  zb::inspect::Options json;
  json.json = true;
  json.levels = true;
  zb::inspect::Options values;
  values.record = 1;
  values.item = "1";
  for (const zb::inspect::Options* o : {&listing, &json, &values}) {
    std::string out;
    zb::inspect::inspect_bytes(file, name, kGrid, *o, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const unsigned choice = size > 0 ? data[0] : 0;
  std::string name = kNames[(choice & 0x7fu) % std::size(kNames)];
  if ((choice & 0x80u) != 0) name.insert(0, "run/");
  // The file is the tail of libFuzzer's own buffer, so a read past its end
  // leaves the allocation and is caught.
  const std::span<const unsigned char> file =
      size > 0 ? std::span(data + 1, size - 1) : std::span<const unsigned char>();
  inspect_all_ways(file, name);
  return 0;
}
