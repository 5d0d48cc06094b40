// Independent checker of a finished run: it reads the input files with its
// own record reader, rebuilds every expected output byte for byte from the
// grid values alone, and compares.
#include "verify.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

namespace zbtest {
namespace {

using Bytes = std::vector<unsigned char>;

// Throws when the file can't be opened or comes up short, so callers get either the whole file or
// an exception. An empty file is not an error and gives an empty vector.
Bytes slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::size_t>(in.tellg());
  in.seekg(0);
  Bytes b(size);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(size));
  if (!in) throw std::runtime_error("cannot read " + path);
  return b;
}

// Goes through memcpy because p may stand at any byte offset and need not be aligned for a 32-bit
// load. The word is taken in the byte order of the machine.
std::uint32_t word_at(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// An array of 32-bit words inside a loaded record.
struct View {
  // Borrowed from a record held in Inputs::files, so a View is good just as long as that Inputs
  // object lives. at() does no bounds check; k must stay below n.
  const unsigned char* p = nullptr;
  std::int64_t n = 0;
  std::uint32_t at(std::int64_t k) const { return word_at(p + 4 * k); }
};

// H counts the points of one horizontal plane over the whole grid, with all faces and their border
// points; L is the number of levels.
struct Layout {
  std::int64_t H, L;
};

// Item sizes in elements, by kind letter: h = H, l = H*lm, 4 = H*4,
// x = H*16, a = H*52, b = H*4, z = lm, y = lm+1, 1 = scalar, 3 = three words.
std::int64_t size_of(char kind, const Layout& g) {
  switch (kind) {
    case 'h': return g.H;
    case 'l': return g.H * g.L;
    case '4': case 'b': return g.H * 4;
    case 'x': return g.H * 16;
    case 'a': return g.H * 52;
    case 'z': return g.L;
    case 'y': return g.L + 1;
    case '1': return 1;
    case '3': return 3;
  }
  // Reached for a letter that has no case, which means a mistake in the table below and not a bad
  // input file.
  throw std::logic_error("kind");
}

// The items stand in the order in which they lie in the record. Their offsets are not stored: each
// item starts where the sizes of those before it end, so a missing or misplaced entry shifts
// everything after it.
struct InSpec {
  const char* file;
  int record;  // 0-based
  std::vector<std::pair<const char*, char>> items;
};

// Item names share one map across all files, and a repeated name would replace the earlier entry.
// That is why the dynam.dat pair carries the prefix dyn_: hsinp and hcosp in gridinit.dat are the
// ones the const files are checked against. The items of dynam.dat also show how offsets arise:
// f4q2 follows five scalars and so begins at byte 20.
const std::vector<InSpec>& input_specs() {
  static const std::vector<InSpec> s = {
      {"init_out.dat", 0,
       {{"pd", 'h'}, {"t", 'l'}, {"q", 'l'}, {"u", 'l'}, {"v", 'l'}, {"tg", 'h'}, {"smc", '4'},
        {"stc", '4'}}},
      {"dynam.dat", 0,
       {{"fadv", '1'},  {"fadv2", '1'}, {"fadt", '1'},   {"rd", '1'},    {"f4d", '1'},
        {"f4q2", 'z'},  {"ef4t", '1'},  {"fkin", '1'},   {"dkiv", 'z'},  {"rdkiv", 'z'},
        {"akiv", 'z'},  {"kiv", 'y'},   {"dfl", 'y'},    {"dakiv", 'z'}, {"wpdar", 'h'},
        {"f11", 'h'},   {"f12", 'h'},   {"f21", 'h'},    {"f22", 'h'},   {"p11", 'h'},
        {"p12", 'h'},   {"p21", 'h'},   {"p22", 'h'},    {"fcp", '1'},   {"fdiv", 'h'},
        {"fddmp", 'h'}, {"dyn_hsinp", 'h'}, {"dyn_hcosp", 'h'}, {"delty", '1'}, {"delthz", '1'},
        {"kappa", '1'}, {"p0", '1'},    {"rtdf", '1'},   {"fvdiff", 'h'}, {"hbmsk", 'h'}}},
      {"ctlblk.dat", 0,
       {{"run", '1'},  {"idat", '3'},   {"ihrst", '1'}, {"first", '1'},  {"restrt", '1'},
        {"nfcst", '1'}, {"nbc", '1'},   {"list", '1'},  {"ntsd", '1'},   {"nddamp", '1'},
        {"nprec", '1'}, {"nboco", '1'}, {"nshde", '1'}, {"ncp", '1'},    {"subpost", '1'},
        {"ntddmp", '1'}}},
      {"gridinit.dat", 0,
       {{"sqv", 'h'},   {"sqh", 'h'},   {"q11", 'h'},   {"q12", 'h'},   {"q22", 'h'},
        {"dxvdx", 'h'}, {"dxvdy", 'h'}, {"dyvdx", 'h'}, {"dyvdy", 'h'}, {"dzvdx", 'h'},
        {"dzvdy", 'h'}, {"rsqv", 'h'},  {"vcosp", 'h'}, {"vsinp", 'h'}, {"vlam", 'h'},
        {"vphi", 'h'},  {"rsqh", 'h'},  {"hcosp", 'h'}, {"hsinp", 'h'}, {"hlam", 'h'},
        {"hphi", 'h'},  {"qd11", '4'},  {"qd12", '4'},  {"qd21", '4'},  {"qd22", '4'},
        {"qvh", 'x'},   {"qhv", 'x'},   {"qbv11", 'h'}, {"qbv12", 'h'}, {"qbv22", 'h'},
        {"qvh2", 'x'},  {"qhv2", 'x'},  {"qh11", 'h'},  {"qh12", 'h'},  {"qh22", 'h'},
        {"sqv_norm", 'h'}}},
      {"zeff.dat", 0, {{"z0eff", '4'}}},
      {"hs.dat", 0, {{"kvdt", 'z'}, {"ktdt", 'l'}}},
      {"sfckiv2.dat", 0,
       {{"sst", 'h'}, {"epsr", 'h'}, {"sm", 'h'}, {"sice", 'h'}, {"si", 'h'}, {"sno", 'h'},
        {"vegfrc", 'h'}, {"ivgtyp", 'h'}, {"isltyp", 'h'}, {"islope", 'h'}, {"sh2o", '4'},
        {"albedo", 'h'}, {"albase", 'h'}, {"mxsnal", 'h'}}},
      {"sfckiv.dat", 0,
       {{"fis", 'h'}, {"res", 'h'}, {"htm", 'l'}, {"vtm", 'l'}, {"lmh", 'h'}, {"lmv", 'h'}}},
      {"qintc_2.dat", 0, {{"qa", 'a'}}},
      {"qintc_2.dat", 1, {{"qb", 'b'}}},
  };
  return s;
}

// Owns the loaded records together with the views into them. Moving the object keeps the views
// valid, since the record buffers stay where they are; the views of a copy would still point into
// the source object.
struct Inputs {
  std::map<std::string, std::vector<Bytes>> files;
  std::map<std::string, View> vars;
  // Throws on an unknown name, where the map's own operator[] would quietly add an empty view with
  // a null pointer.
  const View& operator[](const std::string& n) const {
    auto it = vars.find(n);
    if (it == vars.end()) throw std::logic_error("no variable " + n);
    return it->second;
  }
};

Inputs load_inputs(const std::string& dir, const Layout& g) {
  Inputs in;
  for (const InSpec& s : input_specs()) {
    auto& recs = in.files[s.file];
    // A file listed more than once, such as qintc_2.dat, is read the first time and reused after
    // that. Reading it again would replace the buffers that earlier views point into.
    if (recs.empty()) recs = read_records(dir + "/" + s.file);
    if (static_cast<int>(recs.size()) <= s.record) throw std::runtime_error("short input");
    const Bytes& r = recs[static_cast<std::size_t>(s.record)];
    std::int64_t off = 0;
    for (auto [name, kind] : s.items) {
      const std::int64_t n = size_of(kind, g);
      // Checked before the view is made, so each index below n lies inside the record. Bytes left
      // over after the last item are accepted.
      if ((off + n) * 4 > static_cast<std::int64_t>(r.size())) throw std::runtime_error("short record");
      in.vars[name] = View{r.data() + 4 * off, n};
      off += n;
    }
  }
  return in;
}

void put_word(Bytes& out, std::uint32_t w) {
  unsigned char b[4];
  std::memcpy(b, &w, 4);
  out.insert(out.end(), b, b + 4);
}

// Expected values are compared as bit patterns, so a float option has to enter the output as its
// exact 32 bits and not as a converted integer.
std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Expected bytes of one output file, built record by record.
struct FileBuilder {
  // A record is a length word, the payload and the same length word again. Four words of payload
  // thus take 24 bytes: 16, the data, 16.
  Bytes bytes;
  // Kept as an offset and not a pointer, because the vector may move its storage while the record
  // grows.
  std::size_t start = 0;
  // Writes a placeholder that end() fills in once the length is known. There is one start for the
  // whole builder, so records can't be nested and each begin() needs its end() before the next.
  void begin() {
    start = bytes.size();
    put_word(bytes, 0);
  }
  void end() {
    // Takes off the 4 bytes of the leading word, so the length covers the payload alone.
    const auto len = static_cast<std::uint32_t>(bytes.size() - start - 4);
    std::memcpy(bytes.data() + start, &len, 4);
    put_word(bytes, len);
  }
  void values(std::initializer_list<std::uint32_t> ws) {
    for (auto w : ws) put_word(bytes, w);
  }
  void view(const View& v) {
    for (std::int64_t k = 0; k < v.n; ++k) put_word(bytes, v.at(k));
  }
};

}  // namespace

// Splits the file into logical records. A record may be stored in several pieces, each between its
// own length words; the pieces are joined here, so callers see one continuous payload. An empty
// file gives no records, and a damaged one throws with the path in the message.
std::vector<Bytes> read_records(const std::string& path) {
  const Bytes b = slurp(path);
  std::vector<Bytes> out;
  std::size_t pos = 0;
  auto word = [&] {
    if (pos + 4 > b.size()) throw std::runtime_error(path + ": truncated length word");
    std::uint32_t w = word_at(&b[pos]);
    pos += 4;
    return w;
  };
  while (pos < b.size()) {
    Bytes rec;
    bool more = true;
    while (more) {
      const std::uint32_t lead = word();
      const std::size_t len = lead & 0x7fffffffu;
      // The top bit of the leading word says that another piece of the same record follows; the
      // other 31 bits are the length of this piece.
      more = (lead >> 31) != 0;
      if (pos + len > b.size()) throw std::runtime_error(path + ": truncated record");
      rec.insert(rec.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                 b.begin() + static_cast<std::ptrdiff_t>(pos + len));
      pos += len;
      // The top bit of the closing word is masked out and has no effect; just the lengths must
      // agree.
      if ((word() & 0x7fffffffu) != len) throw std::runtime_error(path + ": length words differ");
    }
    out.push_back(std::move(rec));
  }
  return out;
}

// Gives the 15-character text expected for one value. Numbers with 0 to 7 digits before the point
// are written in fixed form, with seven digits in 11 columns and four blanks behind; others get
// eight digits and an exponent. So 1.5 becomes 1.500000, 0.5 becomes 0.5000000 and 0.0625 becomes
// 6.2500000E-02.
std::string reference_real_field(std::uint32_t bits) {
  const bool neg = (bits >> 31) != 0;
  std::string text;
  if ((bits & 0x7f800000u) == 0x7f800000u) {
    text = (bits & 0x7fffffu) != 0 ? "NaN" : (neg ? "-Inf" : "Inf");
    return std::string(15 - text.size(), ' ') + text;
  }
  float f;
  std::memcpy(&f, &bits, 4);
  // The C library prints the exact decimal expansion when asked for enough
  // digits; every binary32 value has fewer than 120 significant digits.
  char buf[200];
  // The sign is taken off here and put back from the bits at the end, so the rounding below works
  // on the magnitude.
  std::snprintf(buf, sizeof buf, "%.130e", static_cast<double>(f < 0 ? -f : f));
  std::string digits;
  for (const char* p = buf; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  const int e10 = std::atoi(std::strchr(buf, 'e') + 1);  // value = d.ddd x 10^e10
  const bool zero = (bits & 0x7fffffffu) == 0;

  // Rounds the exact value to `keep` leading digits (halves away from zero);
  // returns the digit string, which may be one longer after a carry.
  auto round_digits = [&](long keep) -> std::string {
    // Each call starts from the exact digits and not from an already rounded string, which would
    // round twice and could push a value just under a half upwards.
    if (keep < 0) return "0";
    std::string r = digits.substr(0, static_cast<std::size_t>(keep));
    if (r.empty()) r = "0";
    if (static_cast<std::size_t>(keep) < digits.size() && digits[static_cast<std::size_t>(keep)] >= '5') {
      // Carries through trailing nines. If all kept digits are nines, a 1 goes in front and the
      // result is one digit longer: 99999995 cut to seven digits gives 10000000.
      int k = static_cast<int>(r.size()) - 1;
      while (k >= 0 && r[static_cast<std::size_t>(k)] == '9') r[static_cast<std::size_t>(k--)] = '0';
      if (k < 0) r.insert(r.begin(), '1');
      else ++r[static_cast<std::size_t>(k)];
    }
    return r;
  };

  // x is the number of digits before the decimal point, 0 for values from 0.1 up to 1. Zero has no
  // leading digit to derive it from and keeps x = 1, which prints as 0.000000.
  int x = 1;
  std::string sig = "00000000";
  if (!zero) {
    sig = round_digits(8);
    x = e10 + 1;
    // A carry made nine digits. The last one is a zero and can go, and the value now has one more
    // digit before the point.
    if (sig.size() > 8) {
      sig.resize(8);
      ++x;
    }
  }
  // The choice of form rests on x after rounding to eight digits, so a value that rounds up to the
  // next power of ten is judged by the rounded figure.
  if (zero || (x >= 0 && x <= 7)) {
    std::string r;
    int dec = 0;
    for (;;) {
      dec = 7 - x;
      // Digits kept: those down to 10^-dec.
      r = zero ? std::string("0") : round_digits(e10 + dec + 1);
      // Strip leading zeros for the count of integer digits.
      std::size_t nz = r.find_first_not_of('0');
      std::string sigr = nz == std::string::npos ? "0" : r.substr(nz);
      // Rounding to dec places carried into an eighth digit. One more digit before the point means
      // one place fewer after it, so the exact value is rounded again with the new dec. At x = 7
      // there are no places left to give up.
      if (!zero && static_cast<int>(sigr.size()) > 7 && x < 7) {
        ++x;
        continue;
      }
      r = sigr;
      break;
    }
    // Pads on the left so that at least one digit stands before the point: for 0.5 the digits
    // 5000000 with dec = 7 become 05000000.
    if (static_cast<int>(r.size()) <= dec) r.insert(0, static_cast<std::size_t>(dec) + 1 - r.size(), '0');
    std::string t = r.substr(0, r.size() - static_cast<std::size_t>(dec)) + "." +
                    r.substr(r.size() - static_cast<std::size_t>(dec));
    // Negative zero is written without a sign.
    if (neg && r.find_first_not_of('0') != std::string::npos) t = "-" + t;
    // The longest text is a negative value below one, ten characters, so the unsigned subtraction
    // can't wrap.
    return std::string(11 - t.size(), ' ') + t + "    ";
  }
  const int ex = x - 1;
  char eb[16];
  std::snprintf(eb, sizeof eb, "%c%02d", ex < 0 ? '-' : '+', ex < 0 ? -ex : ex);
  text = std::string(neg ? "-" : "") + sig[0] + "." + sig.substr(1) + "E" + eb;
  return std::string(15 - text.size(), ' ') + text;
}

// Rebuilds each task's files in memory from the inputs and compares whole files, then checks the
// two files written once per run. The result is empty when everything agrees. Differences are
// collected, not thrown, so one call can report many.
std::vector<std::string> verify_run(const std::string& dir, const GridSpec& gs,
                                    const VerifyOptions& opt) {
  std::vector<std::string> problems;
  // One border point on each side of a face, and likewise for the task tiles below.
  const std::int64_t GI = gs.im + 2, GJ = gs.jm + 2;
  const Layout g{GI * GJ * gs.nm, gs.lm};
  Inputs in;
  try {
    in = load_inputs(dir, g);
  } catch (const std::exception& e) {
    // Without inputs nothing can be rebuilt, so this is the sole problem reported.
    return {std::string("inputs: ") + e.what()};
  }
  const std::int64_t BI = gs.ilm + 2, BJ = gs.jlm + 2;
  // A working copy, since points are struck out of it as tasks claim them; the loaded input stays
  // as it was.
  std::vector<std::uint32_t> mask(static_cast<std::size_t>(g.H));
  for (std::int64_t k = 0; k < g.H; ++k) mask[static_cast<std::size_t>(k)] = in["hbmsk"].at(k);

  auto compare = [&](const std::string& name, const Bytes& want) {
    Bytes got;
    try {
      got = slurp(dir + "/" + name);
    } catch (const std::exception& e) {
      problems.push_back(e.what());
      return;
    }
    if (got == want) return;
    // Finds the first differing byte. If one file is merely the start of the other, this is the
    // length of the shorter one.
    std::size_t k = 0;
    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
    problems.push_back(name + ": differs at byte " + std::to_string(k) + " (size " +
                       std::to_string(got.size()) + ", expected " + std::to_string(want.size()) + ")");
  };

  const auto fv = [](float f) { return bits_of(f); };
  const auto iv = [](std::int32_t i) { return static_cast<std::uint32_t>(i); };
  int mype = 0;
  char tag[16];
  // Task numbers rise fastest in x, then y, then face. The loop order fixes both the file suffix
  // and which task claims a shared mask point first, so it can't be changed freely.
  for (int n = 1; n <= gs.nm; ++n) {
    for (int y = 1; y <= gs.jym; ++y) {
      for (int x = 1; x <= gs.ixm; ++x, ++mype) {
        // The step is one less than the tile width, so neighbours share a row of own points. With
        // ilm = 5, the first tile owns columns 1 to 5 and the second 5 to 9.
        const std::int64_t i1 = (x - 1) * (gs.ilm - 1), j1 = (y - 1) * (gs.jlm - 1);
        const std::int64_t face = (n - 1) * GI * GJ + j1 * GI + i1;
        std::snprintf(tag, sizeof tag, "%04d", mype);
        FileBuilder fb;
        // Appends one complete record: this task's window, border included, from `levels`
        // consecutive planes starting at plane `slice`. As it calls begin() and end() itself, it
        // must not be used inside an open record. It writes to whatever fb holds at the time, so
        // assigning a fresh FileBuilder starts the next file.
        auto tile = [&](const std::string& name, std::int64_t slice, std::int64_t levels) {
          const View& a = in[name];
          fb.begin();
          for (std::int64_t l = 0; l < levels; ++l) {
            for (std::int64_t jl = 0; jl < BJ; ++jl) {
              for (std::int64_t il = 0; il < BI; ++il) {
                put_word(fb.bytes, a.at((slice + l) * g.H + face + jl * GI + il));
              }
            }
          }
          fb.end();
        };
        // Returns the raw word, so integers, flags and floats all pass through unchanged.
        auto sc = [&](const char* name) { return in[name].at(0); };

        for (auto [nm, lv] : {std::pair{"pd", 1L}, {"t", g.L}, {"q", g.L}, {"u", g.L},
                              {"v", g.L}, {"tg", 1L}}) {
          tile(nm, 0, lv);
        }
        compare(std::string("vrbls01.") + tag, fb.bytes);

        fb = FileBuilder{};
        for (const char* nm : {"sqv", "sqh", "q11", "q12", "q22", "qh11", "qh12", "qh22", "sqv_norm"})
          tile(nm, 0, 1);
        // One record per plane, and the fields alternate: plane 0 of all four names comes before
        // plane 1 of any.
        for (int k = 0; k < 4; ++k)
          for (const char* nm : {"qd11", "qd12", "qd21", "qd22"}) tile(nm, k, 1);
        for (int k = 0; k < 4; ++k)
          for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
              for (const char* nm : {"qvh", "qhv", "qvh2", "qhv2"}) tile(nm, k + 4 * a + 8 * b, 1);
        // b runs fastest in the file but slowest in the arrays, so planes are not written in
        // storage order: qa goes out as planes 0-12, 26-38, 13-25, 39-51, and qb as 0, 2, 1, 3.
        for (int a = 0; a < 2; ++a)
          for (int b = 0; b < 2; ++b) {
            for (int k = 0; k < 13; ++k) tile("qa", k + 13 * a + 26 * b, 1);
            tile("qb", a + 2 * b, 1);
          }
        for (const char* nm : {"qbv11", "qbv12", "qbv22", "wpdar", "f11", "f12", "f21", "f22",
                               "p11", "p12", "p21", "p22", "fdiv", "fddmp", "hsinp", "hcosp",
                               "hlam", "hphi", "fvdiff"})
          tile(nm, 0, 1);
        // The mask: own points handed to the first task that covers them.
        fb.begin();
        for (std::int64_t jl = 0; jl < BJ; ++jl) {
          for (std::int64_t il = 0; il < BI; ++il) {
            // Border points are written as zero and left in the mask, because they are own points
            // of another tile or none.
            if (jl == 0 || il == 0 || jl == BJ - 1 || il == BI - 1) {
              put_word(fb.bytes, 0);
              continue;
            }
            // A reference into the shared copy: clearing it below makes later tasks that cover the
            // same point expect zero. The value is written out before it is cleared. The sign bit
            // is ignored in the test, so a negative zero counts as unset.
            std::uint32_t& m = mask[static_cast<std::size_t>(face + jl * GI + il)];
            put_word(fb.bytes, m);
            if ((m & 0x7fffffffu) != 0) m = 0;
          }
        }
        fb.end();
        // Vertical arrays and scalars share one record, so their order here is part of the
        // expected format.
        fb.begin();
        for (const char* nm : {"dkiv", "rdkiv", "akiv", "dakiv", "kiv", "dfl"}) fb.view(in[nm]);
        fb.values({sc("fadv"), sc("fadv2"), sc("fadt"), sc("rd"), fv(opt.pt), sc("f4d")});
        fb.view(in["f4q2"]);
        fb.values({sc("ef4t"), sc("fkin"), sc("fcp"), sc("delty"), sc("delthz"), sc("kappa"),
                   sc("p0"), sc("rtdf")});
        fb.end();
        fb.begin();
        const View& idat = in["idat"];
        // Mixes words copied from ctlblk.dat with values from the options and fixed numbers. Each
        // takes one word whatever its type.
        fb.values({fv(opt.dt), idat.at(0), idat.at(1), idat.at(2), sc("ihrst"), sc("nfcst"),
                   sc("nbc"), sc("list"), iv(opt.iiout), sc("ntsd"), iv(21600), sc("nddamp"),
                   sc("nprec"), iv(opt.idtad), sc("nboco"), sc("nshde"), sc("ncp"), iv(6), iv(6),
                   iv(opt.nrads), iv(opt.nradl), sc("ntddmp"), sc("run"), sc("first"),
                   sc("restrt"), 0, sc("subpost"), 0, iv(0), iv(opt.ndassim), iv(0)});
        fb.end();
        compare(std::string("const.") + tag, fb.bytes);

        fb = FileBuilder{};
        fb.begin();
        fb.view(in["kvdt"]);
        fb.end();
        tile("ktdt", 0, g.L);
        compare(std::string("hs.") + tag, fb.bytes);

        fb = FileBuilder{};
        fb.begin();
        fb.values({iv(opt.dgnnum), iv(opt.dgnstr), iv(10), iv(1)});
        fb.end();
        compare(std::string("dgns.") + tag, fb.bytes);

        fb = FileBuilder{};
        for (auto [nm, lv] : {std::pair{"fis", 1L}, {"res", 1L}, {"htm", g.L}, {"vtm", g.L},
                              {"lmh", 1L}, {"lmv", 1L}, {"sst", 1L}, {"epsr", 1L}, {"sm", 1L},
                              {"sice", 1L}, {"si", 1L}, {"sno", 1L}, {"vegfrc", 1L},
                              {"ivgtyp", 1L}, {"isltyp", 1L}, {"islope", 1L}, {"sh2o", 4L},
                              {"albedo", 1L}, {"albase", 1L}, {"mxsnal", 1L}, {"smc", 4L},
                              {"stc", 4L}, {"z0eff", 4L}}) {
          tile(nm, 0, lv);
        }
        compare(std::string("sfckiv3.") + tag, fb.bytes);

        fb = FileBuilder{};
        fb.begin();
        for (int k = 0; k < 6; ++k) put_word(fb.bytes, fv(opt.tfcst));
        fb.end();
        compare(std::string("fcstdata.") + tag, fb.bytes);
        // Stops a thoroughly broken run from flooding the report. The test comes after a task's
        // last file, so the list can exceed 50 by a few.
        if (problems.size() > 50) return problems;
      }
    }
  }

  FileBuilder server;
  server.begin();
  server.values({iv(21600), iv(opt.dgnnum), iv(opt.dgnstr), iv(10)});
  server.end();
  compare("dgnsserver.dat", server.bytes);

  // The sea-ice dump: four fields a line.
  const View& sice = in["sice"];
  // Each field is a blank and 15 characters. Lines before the last carry one more blank ahead of
  // the newline, which makes 4 * 16 + 2 = 66 bytes; the last has no such blank.
  auto line_of = [&](std::int64_t first) {
    std::string line;
    const std::int64_t last = std::min(first + 4, sice.n);
    for (std::int64_t k = first; k < last; ++k) line += " " + reference_real_field(sice.at(k));
    if (last < sice.n) line += " ";
    return line + "\n";
  };
  const std::int64_t lines = (sice.n + 3) / 4;
  Bytes dump;
  try {
    dump = slurp(dir + "/SICE_ZELBRIX.txt");
  } catch (const std::exception& e) {
    problems.push_back(e.what());
    return problems;
  }
  const std::int64_t full_lines = sice.n / 4;
  // Eight values give 2 * 66 - 1 = 131 bytes, as the last full line lacks its extra blank. Ten
  // give 2 * 66 + 2 * 16 + 1 = 165.
  const std::int64_t want_size =
      full_lines * 66 - (sice.n % 4 == 0 ? 1 : 0) + (sice.n % 4 == 0 ? 0 : 16 * (sice.n % 4) + 1);
  // Must come before any line is checked: check_line takes its bytes straight from the buffer at
  // 66 * l, and the exact size is what keeps that inside it.
  if (static_cast<std::int64_t>(dump.size()) != want_size) {
    problems.push_back("SICE_ZELBRIX.txt: size " + std::to_string(dump.size()) + ", expected " +
                       std::to_string(want_size));
    return problems;
  }
  auto check_line = [&](std::int64_t l) {
    // Every line but the last is 66 bytes long.
    const std::string want = line_of(4 * l);
    const std::string got(reinterpret_cast<const char*>(dump.data()) + 66 * l, want.size());
    if (got != want) {
      problems.push_back("SICE_ZELBRIX.txt line " + std::to_string(l + 1) + ": \"" + got +
                         "\" expected \"" + want + "\"");
    }
  };
  if (opt.full_dump) {
    for (std::int64_t l = 0; l < lines && problems.size() < 50; ++l) check_line(l);
  } else {
    // For large grids a sample stands in for the full dump: the first 2000 lines, 2000 picked at
    // random and the last 10. The fixed seed picks the same lines on every run, so a failure can
    // be repeated. A line hit more than once may be reported more than once.
    std::mt19937_64 rng(7);
    for (std::int64_t l = 0; l < std::min<std::int64_t>(lines, 2000); ++l) check_line(l);
    for (int k = 0; k < 2000; ++k) check_line(static_cast<std::int64_t>(rng() % lines));
    for (std::int64_t l = std::max<std::int64_t>(0, lines - 10); l < lines; ++l) check_line(l);
  }
  return problems;
}

}  // namespace zbtest
