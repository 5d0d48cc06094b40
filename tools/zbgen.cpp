// zelbrix-gen: writes a complete, valid input set for a grid (by default
// the one this build was configured for): the nine global binary files,
// "cnstdata" and a two-line standard-input file "stdin.txt".
//
//   zelbrix-gen DIR [--mode plain|smooth|special|pieces|long] [--seed N] [-O] [--grid ...]
//
// plain    finite random values (a share of zeros in the mask field); the default
// special  NaN with varied payloads, +-Inf, subnormals, +-0.0, exact decimal
//          ties, negative integers and arbitrary logical words
// pieces   as plain, every record split into several pieces
// long     as plain, every record longer than its items
// smooth   every field a smooth function of its point's place on the sphere
//          and of its level, at plausible magnitudes, and a valid start date:
//          the set whose pictures show structure (the seed plays no part)
// Every mode writes the start date of its cnstdata into ctlblk.dat. The same
// seed and mode always give the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "layout/framing.h"
#include "layout/input_tables.h"

namespace {

enum class Mode { plain, special, pieces, long_records, smooth };

// A file or directory that cannot be written: the generator stops there.
[[noreturn]] void fail(const std::string& what) {
  const int err = errno;
  throw zb::companion::Error(what + ": cannot be written: " + zb::cli::system_text(err) +
                             "; give another directory, or free what is short");
}

// The start date every mode writes, in ctlblk.dat as in cnstdata: July 30,
// 2020, at 12 UTC in smooth mode and 0 UTC in the others. Other control
// words keep their mode's values.
std::optional<std::uint32_t> date_word(std::string_view name, std::int64_t k, bool smooth) {
  if (name == "idat") {
    const std::uint32_t idat[3] = {7, 30, 2020};
    return idat[k % 3];
  }
  if (name == "ihrst") return smooth ? 12u : 0u;
  return std::nullopt;
}

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

std::uint32_t f2u(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One 32-bit element of the given kind.
std::uint32_t make_value(Rng& rng, zb::Elem elem, bool mask, Mode mode) {
  const bool logical = elem == zb::Elem::Logical;
  const std::uint64_t r = rng.next();
  const auto lo = static_cast<std::uint32_t>(r);
  const auto hi = static_cast<std::uint32_t>(r >> 32);
  if (mode != Mode::special) {
    if (logical) return hi % 2;
    if (elem == zb::Elem::Integer) return hi % 64;
    if (mask && hi % 3 == 0) return 0;
    // Finite and normal, magnitudes from about 1e-6 to 1e6.
    const std::uint32_t ex = 127 - 20 + (hi % 40);
    return ((hi >> 8) & 1u) << 31 | ex << 23 | (lo & 0x7FFFFFu);
  }
  if (logical) return lo;  // any word
  if (elem == zb::Elem::Integer) return lo;
  switch (hi % 12) {
    case 0: return 0x7FC00000u | (lo & 0x3FFFFFu) | ((lo >> 31) << 31);  // quiet NaN
    case 1: return 0x7F800001u | (lo & 0x3FFFFFu) | (hi & 0x80000000u);  // signalling NaN
    case 2: return (hi & 0x80000000u) | 0x7F800000u;                     // +-Inf
    case 3: return (hi & 0x80000000u) | (lo & 0x7FFFFFu);                // subnormal or zero
    case 4: return 0x80000000u;                                          // -0.0
    case 5: return 0;                                                    // +0.0
    case 6: {  // an exact decimal tie: k / 2^p with a short expansion ending in 5
      const float v = static_cast<float>(lo % 4096 * 2 + 1) / static_cast<float>(1u << (hi % 24));
      return f2u(v);
    }
    default: return lo;  // any pattern
  }
}

// ---------------------------------------------------------------- smooth

constexpr double kPi = 3.14159265358979323846;

// Longitude and latitude (radians) of point (i, j) of face n (from 1): the
// face's points equally spaced in angle on a cube seen from its centre; the
// halo ring continues the face's own spacing.
void place(const zb::Grid& g, std::int64_t i, std::int64_t j, std::int64_t n, double& lon,
           double& lat) {
  const double a = std::tan(-kPi / 4 + (static_cast<double>(i) - 0.5) * (kPi / 2) / g.im);
  const double b = std::tan(-kPi / 4 + (static_cast<double>(j) - 0.5) * (kPi / 2) / g.jm);
  double x, y, z;
  switch (n) {
    case 1: x = 1, y = a, z = b; break;
    case 2: x = -a, y = 1, z = b; break;
    case 3: x = -1, y = -a, z = b; break;
    case 4: x = a, y = -1, z = b; break;
    case 5: x = -b, y = a, z = 1; break;
    default: x = b, y = a, z = -1; break;
  }
  lon = std::atan2(y, x);
  lat = std::atan2(z, std::sqrt(x * x + y * y));
}

// What the smooth functions need of a point, worked out once: its place
// and the sines and cosines the patterns take of it. Each is the very
// expression the pattern would evaluate, so a value is the same double
// whether it is looked up here or computed on the spot.
struct Point {
  double lon, lat, s, c;  // s, c: sine and cosine of the latitude
  double sin_lon, cos_lon, sin_2lon, cos_2lon, sin_3lon, cos_3lon, sin_2lat, sin_3lat, bands;
  bool land;  // where a few broad blobs lie
};

Point point_at(double lon, double lat) {
  Point p{};
  p.lon = lon;
  p.lat = lat;
  p.s = std::sin(lat);
  p.c = std::cos(lat);
  p.sin_lon = std::sin(lon);
  p.cos_lon = std::cos(lon);
  p.sin_2lon = std::sin(2 * lon);
  p.cos_2lon = std::cos(2 * lon);
  p.sin_3lon = std::sin(3 * lon);
  p.cos_3lon = std::cos(3 * lon);
  p.sin_2lat = std::sin(2 * lat);
  p.sin_3lat = std::sin(3 * lat);
  p.bands = std::sin(2 * lat + lon);
  p.land = p.sin_2lon * p.c + 0.5 * p.sin_3lat > 0.3;
  return p;
}

// The smooth patterns; a field's is chosen once, by its name.
enum class Pattern {
  hlam,
  hphi,
  t,
  q,
  u,
  v,
  pd,
  warm,
  stc,
  soil,
  sno,
  sice,
  sm,
  mask,
  fis,
  albedo,
  z0eff,
  layers,
  bands,
  other
};

Pattern pattern_of(std::string_view name, zb::Elem elem) {
  static constexpr struct {
    std::string_view name;
    Pattern pattern;
  } kByName[] = {
      {"hlam", Pattern::hlam},   {"hphi", Pattern::hphi},     {"t", Pattern::t},
      {"q", Pattern::q},         {"u", Pattern::u},           {"v", Pattern::v},
      {"pd", Pattern::pd},       {"tg", Pattern::warm},       {"sst", Pattern::warm},
      {"stc", Pattern::stc},     {"smc", Pattern::soil},      {"sh2o", Pattern::soil},
      {"sno", Pattern::sno},     {"sice", Pattern::sice},     {"sm", Pattern::sm},
      {"hbmsk", Pattern::mask},  {"htm", Pattern::mask},      {"vtm", Pattern::mask},
      {"fis", Pattern::fis},     {"albedo", Pattern::albedo}, {"albase", Pattern::albedo},
      {"z0eff", Pattern::z0eff}, {"lmh", Pattern::layers},    {"lmv", Pattern::layers}};
  for (const auto& e : kByName) {
    if (e.name == name && (e.pattern != Pattern::layers || elem == zb::Elem::Integer)) {
      return e.pattern;
    }
  }
  // Integer fields in areas: layer counts near lm (above), type numbers as bands.
  return elem == zb::Elem::Integer ? Pattern::bands : Pattern::other;
}

// A field's value at point p on level k (from 0) of K: plausible
// magnitudes for the fields a reader knows, a gentle pattern elsewhere.
double smooth_field(Pattern pattern, const Point& p, double k, double K, double lm) {
  const double s = p.s, c = p.c;
  const double up = K > 1 ? k / (K - 1) : 0;  // 0 at the bottom, 1 at the top
  switch (pattern) {
    case Pattern::hlam: return p.lon;
    case Pattern::hphi: return p.lat;
    case Pattern::t: return 300 - 45 * s * s - 80 * up + 3 * p.cos_lon * c;
    case Pattern::q: return 0.018 * c * c * std::exp(-4 * up);
    case Pattern::u: return 25 * p.sin_3lat * c * (0.5 + up) + 10 * up;
    case Pattern::v: return 6 * p.sin_2lon * p.sin_2lat;
    case Pattern::pd: return 98000 - 2500 * s * s + 800 * p.cos_2lon * c;
    case Pattern::warm: return 302 - 50 * s * s;
    case Pattern::stc: return 295 - 40 * s * s - 3 * k;
    case Pattern::soil: return 0.2 + 0.15 * c * (1 + p.sin_lon) - 0.01 * k;
    case Pattern::sno:
      return p.land && std::fabs(p.lat) > 0.9 ? 0.05 * (std::fabs(p.lat) - 0.9) : 0;
    case Pattern::sice: return std::fabs(p.lat) > 1.2 ? 1 : 0;
    case Pattern::sm: return p.land ? 0 : 1;
    case Pattern::mask: return p.land && k > K - 2 ? 0 : 1;
    case Pattern::fis: return p.land ? 9.81 * 800 * (1 + p.sin_3lon * c) : 0;
    case Pattern::albedo: return 0.08 + 0.5 * s * s;
    case Pattern::z0eff: return 0.01 + 0.2 * c * (1 + p.cos_3lon) * (k + 1) / 4;
    case Pattern::layers: return p.land ? lm - 2 : lm;
    case Pattern::bands: return 1 + std::floor(4 * (0.5 + 0.5 * p.bands));
    case Pattern::other: break;
  }
  // sin(lon + 0) is sin(lon): only the upper levels need a sine of their own.
  return (1 + 0.3 * k) * (1 + 0.5 * (k == 0 ? p.sin_lon : std::sin(p.lon + k)) * c);
}

// Every point of a single-level field, worked out once: every field in
// smooth mode is a function of them.
struct Places {
  std::vector<Point> at;
  explicit Places(const zb::Grid& g) : at(static_cast<std::size_t>(g.h())) {
    for (std::int64_t p = 0; p < g.h(); ++p) {
      const std::int64_t i = p % (g.im + 2), j = p / (g.im + 2) % (g.jm + 2);
      const std::int64_t n = p / ((g.im + 2) * (g.jm + 2)) + 1;
      double lon, lat;
      place(g, i, j, n, lon, lat);
      at[static_cast<std::size_t>(p)] = point_at(lon, lat);
    }
  }
};

// Elements [from, to) of item `it` in smooth mode, into out[0 ...].
void smooth_values(const zb::ItemDef& it, std::int64_t from, std::int64_t to, const zb::Grid& g,
                   const Places& places, std::uint32_t* out) {
  if (it.source != zb::Source::Field) {
    // Control words: a valid start date (July 30, 2020, 12 UTC) and small counts.
    for (std::int64_t k = from; k < to; ++k) {
      const std::uint32_t w = it.elem == zb::Elem::Logical   ? 0
                              : it.elem == zb::Elem::Integer ? 1
                                                             : f2u(1.0f);
      out[k - from] = date_word(it.name, k, true).value_or(w);
    }
    return;
  }
  const zb::FieldDef& d = zb::field_def(it.field);
  const bool integer = d.elem == zb::Elem::Integer;
  if (d.shape == zb::Shape::L || d.shape == zb::Shape::L1) {
    // A profile: smooth in the level.
    for (std::int64_t k = from; k < to; ++k) {
      out[k - from] =
          f2u(static_cast<float>(0.1 + static_cast<double>(k + 1) / static_cast<double>(g.lm + 1)));
    }
    return;
  }
  const Pattern pattern = pattern_of(d.name, d.elem);
  const std::int64_t h = g.h();
  const double levels = static_cast<double>(zb::shape_elements(d.shape, g) / h);
  for (std::int64_t k = from; k < to; ++k) {
    const double v = smooth_field(pattern, places.at[static_cast<std::size_t>(k % h)],
                                  static_cast<double>(k / h), levels, g.lm);
    out[k - from] = integer ? static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v)))
                            : f2u(static_cast<float>(v));
  }
}

// A file written through a buffer; close() finishes it, and a Writer
// dropped on the way (the generator stopped) only lets go of its descriptor.
struct Writer {
  int fd = -1;
  std::string path;
  std::vector<char> buf;
  std::size_t len = 0;
  explicit Writer(const std::string& p) : path(p), buf(std::size_t{4} << 20) {
    fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(p);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  void flush() {
    std::size_t done = 0;
    while (done < len) {
      ssize_t n = ::write(fd, buf.data() + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      // A write that takes nothing would be asked again for ever.
      if (n == 0) errno = EIO;
      if (n <= 0) fail(path);
      done += static_cast<std::size_t>(n);
    }
    len = 0;
  }
  void put(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      if (len == buf.size()) flush();
      const std::size_t take = std::min(n, buf.size() - len);
      std::memcpy(buf.data() + len, c, take);
      len += take;
      c += take;
      n -= take;
    }
  }
  void word(std::uint32_t w) { put(&w, 4); }
  void close() {
    flush();
    const int f = fd;
    fd = -1;
    if (::close(f) != 0) fail(path);
  }
  ~Writer() {
    if (fd >= 0) ::close(fd);
  }
};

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
    for (; len > zb::kMaxPiece; len -= zb::kMaxPiece) pieces.push_back(zb::kMaxPiece);
    pieces.push_back(len);
  }
  return pieces;
}

// Elements of a smooth item computed at a time.
constexpr std::int64_t kSmoothBlock = std::int64_t{1} << 22;

// Elements [from, to) of a smooth item into `out`.
void smooth_block(const zb::ItemDef& it, std::int64_t from, std::int64_t to, const zb::Grid& g,
                  const Places& places, std::vector<std::uint32_t>& out) {
  out.resize(static_cast<std::size_t>(to - from));
  smooth_values(it, from, to, g, places, out.data());
}

void write_input(const std::string& dir, const zb::InputFile& f, const zb::Grid& g,
                 std::uint64_t seed, Mode mode, int file_no, const Places* places) {
  Writer w(dir + "/" + f.name);
  std::vector<std::uint32_t> block;
  Rng rng{seed * 1000003u + static_cast<std::uint64_t>(file_no) * 7919u};
  for (const zb::InputRecord& rec : f.records) {
    std::uint64_t items = 0;
    for (const auto& it : rec.items) items += static_cast<std::uint64_t>(zb::item_elements(it, g));
    const std::uint64_t extra = mode == Mode::long_records ? 4 * (1 + rng.next() % 5) + 2 : 0;
    const std::uint64_t total = items * 4 + extra;
    const auto pieces = piece_lengths(total, mode, rng);
    // Payload as a stream of bytes, cut into pieces as it goes.
    std::size_t piece = 0;
    std::uint64_t left = pieces[0];
    auto start_piece = [&] { w.word(zb::leading_word(pieces[piece], piece + 1 < pieces.size())); };
    auto end_piece = [&] { w.word(zb::trailing_word(pieces[piece], piece > 0)); };
    start_piece();
    auto emit = [&](const unsigned char* p, std::uint64_t n) {
      while (n > 0) {
        if (left == 0) {
          end_piece();
          ++piece;
          left = pieces[piece];
          start_piece();
        }
        const std::uint64_t take = n < left ? n : left;
        w.put(p, take);
        p += take;
        n -= take;
        left -= take;
      }
    };
    for (const auto& it : rec.items) {
      const std::int64_t n = zb::item_elements(it, g);
      if (mode == Mode::smooth) {
        // In blocks, each computed and then written whole.
        for (std::int64_t k = 0; k < n; k += kSmoothBlock) {
          const std::int64_t end = std::min(n, k + kSmoothBlock);
          smooth_block(it, k, end, g, *places, block);
          emit(reinterpret_cast<const unsigned char*>(block.data()),
               static_cast<std::uint64_t>(end - k) * 4);
        }
        continue;
      }
      const bool mask = it.source == zb::Source::Field && it.field == zb::F::hbmsk;
      const bool control = it.source != zb::Source::Field;
      for (std::int64_t k = 0; k < n; ++k) {
        std::uint32_t v = make_value(rng, it.elem, mask, mode);
        if (control) v = date_word(it.name, k, false).value_or(v);
        emit(reinterpret_cast<const unsigned char*>(&v), 4);
      }
    }
    for (std::uint64_t k = 0; k < extra; ++k) {
      const unsigned char b = static_cast<unsigned char>(0xA5 ^ k);
      emit(&b, 1);
    }
    end_piece();
  }
  w.close();
}

void write_text(const std::string& path, const std::string& text) {
  Writer w(path);
  w.put(text.data(), text.size());
  w.close();
}

}  // namespace

int main(int argc, char** argv) {
  zb::cli::Program prog("zelbrix-gen",
                        "Writes a complete input set for zelbrix: the nine global binary files, "
                        "cnstdata and a two-line stdin.txt. The same seed and mode always give "
                        "the same bytes.",
                        "DIR [--mode plain|smooth|special|pieces|long] [--seed N] [-O] "
                        "[OPTIONS]");
  CLI::App& app = prog.app();
  std::string dir;
  std::uint64_t seed = 1;
  std::string mode_name = "plain";
  app.add_option("DIR", dir, "directory to write into (created when missing)")->required();
  bool overwrite = false;
  app.add_flag("-O,--overwrite", overwrite, "write over the files of an earlier set in DIR");
  app.add_option("--seed", seed, "seed of the values (default 1)");
  const std::map<std::string, Mode> modes{{"plain", Mode::plain},
                                          {"special", Mode::special},
                                          {"pieces", Mode::pieces},
                                          {"long", Mode::long_records},
                                          {"smooth", Mode::smooth}};
  app.add_option("--mode", mode_name,
                 "plain (the default): finite random values; smooth: fields that vary "
                 "smoothly over the sphere and the levels, at plausible magnitudes, the set "
                 "whose pictures show structure (the seed plays no part); special: NaN, "
                 "infinities, subnormals, signed zeros, "
                 "decimal ties, any logical words; pieces: records in several pieces; long: "
                 "records longer than their items. Every mode writes the start date of its "
                 "cnstdata into ctlblk.dat")
      ->check(CLI::IsMember({"plain", "special", "pieces", "long", "smooth"}));
  return zb::cli::guarded(prog, [&] {
    prog.parse(argc, argv);
    const Mode mode = modes.at(mode_name);
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      throw zb::companion::Error(dir + ": not a directory; give a directory to write the set into");
    }
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) fail(dir);
    // The set replaces an earlier one only when asked to.
    std::vector<std::string> names{"cnstdata", "stdin.txt"};
    for (const zb::InputFile& f : zb::input_files()) names.emplace_back(f.name);
    for (const std::string& name : names) {
      struct stat fs {};
      if (!overwrite && ::stat((dir + "/" + name).c_str(), &fs) == 0) {
        throw zb::companion::Error(dir + "/" + name +
                                   " exists; give -O to write a new set over it, or another DIR");
      }
    }
    const zb::Grid& g = prog.grid();
    int file_no = 0;
    std::optional<Places> places;
    if (mode == Mode::smooth) places.emplace(g);
    for (const zb::InputFile& f : zb::input_files()) {
      write_input(dir, f, g, seed, mode, file_no++, places ? &*places : nullptr);
    }
    write_text(dir + "/cnstdata",
               std::string("&cnstdata inday=1, ihrst=") + (mode == Mode::smooth ? "12" : "0") +
                   ", idat=7,30,2020, ioutnum=24, iiout=" + std::to_string(seed % 97) + " /\n");
    write_text(dir + "/stdin.txt", "./\n./\n");
    return 0;
  });
}
