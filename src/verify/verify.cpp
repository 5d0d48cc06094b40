#include "verify/verify.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "check/records.h"

namespace zb::verify {
namespace {

using Bytes = std::vector<unsigned char>;
using check::grouped;

std::uint32_t word_at(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// An array of 32-bit words inside an input record.
struct View {
  const unsigned char* p = nullptr;
  std::int64_t n = 0;
  std::uint32_t at(std::int64_t k) const { return word_at(p + 4 * k); }
};

// Item sizes in elements, by kind letter: h = H, l = H*lm, 4 = H*4,
// x = H*16, a = H*52, b = H*4, z = lm, y = lm+1, 1 = scalar, 3 = three words.
std::int64_t size_of(char kind, std::int64_t H, std::int64_t L) {
  switch (kind) {
    case 'h': return H;
    case 'l': return H * L;
    case '4': case 'b': return H * 4;
    case 'x': return H * 16;
    case 'a': return H * 52;
    case 'z': return L;
    case 'y': return L + 1;
    case '1': return 1;
    case '3': return 3;
  }
  throw std::logic_error("kind");
}

struct InSpec {
  const char* file;
  int record;  // 0-based
  std::vector<std::pair<const char*, char>> items;
};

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

bool integer_field(const std::string& name) {
  return name == "lmh" || name == "lmv" || name == "ivgtyp" || name == "isltyp" || name == "islope";
}

// The input files mapped, and every array and value of them as a view
// into the mapping (or into a joined copy when a record came in pieces).
struct Inputs {
  std::vector<std::unique_ptr<check::MappedFile>> maps;
  std::vector<std::unique_ptr<Bytes>> joined;
  std::map<std::string, View> vars;
  const View& operator[](const std::string& n) const {
    auto it = vars.find(n);
    if (it == vars.end()) throw std::logic_error("no variable " + n);
    return it->second;
  }
};

// Loads the inputs; "" when all is well, else one line naming the file.
std::string load_inputs(const std::string& dir, std::int64_t H, std::int64_t L, Inputs& in) {
  std::map<std::string, std::pair<const check::MappedFile*, check::Scan>> files;
  for (const InSpec& s : input_specs()) {
    const std::string path = dir + "/" + s.file;
    auto found = files.find(s.file);
    if (found == files.end()) {
      in.maps.push_back(std::make_unique<check::MappedFile>(path, true));
      const check::MappedFile& m = *in.maps.back();
      if (!m.ok()) return path + ": " + m.error();
      if (m.bytes().empty()) return path + ": empty file";
      // Only the records the tool reads are walked.
      int records = 0;
      for (const InSpec& t : input_specs()) {
        if (std::strcmp(t.file, s.file) == 0) records = std::max(records, t.record + 1);
      }
      found = files.emplace(s.file, std::make_pair(&m, check::scan_records(m.bytes(), records))).first;
    }
    const auto& [map, scan] = found->second;
    const auto k = static_cast<std::size_t>(s.record);
    if (k >= scan.records.size()) {
      if (scan.damage) return path + ": " + scan.damage->message();
      return path + ": record " + std::to_string(k + 1) + " missing, the file holds " +
             std::to_string(scan.records.size());
    }
    const check::RecordSpan& r = scan.records[k];
    std::int64_t need = 0;
    for (auto [name, kind] : s.items) need += size_of(kind, H, L);
    if (static_cast<std::int64_t>(r.length) < 4 * need) {
      return path + ": record " + std::to_string(k + 1) + " at byte " + grouped(r.offset) +
             ": record too short for its items: length " + grouped(r.length) + ", the items need " +
             grouped(static_cast<std::uint64_t>(4 * need));
    }
    const unsigned char* base = map->bytes().data() + (r.pieces.empty() ? 0 : r.pieces[0].offset);
    if (r.pieces.size() > 1) {
      in.joined.push_back(std::make_unique<Bytes>(r.length));
      check::copy_payload(map->bytes(), r, 0, r.length, in.joined.back()->data());
      base = in.joined.back()->data();
    }
    std::int64_t off = 0;
    for (auto [name, kind] : s.items) {
      const std::int64_t n = size_of(kind, H, L);
      in.vars[name] = View{base + 4 * off, n};
      off += n;
    }
  }
  return {};
}

std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// One element for a difference line: kind 'r' real, 'i' integer, 'l' logical.
std::string show(std::uint32_t w, char kind) {
  char b[64];
  if (kind == 'r') {
    float f;
    std::memcpy(&f, &w, 4);
    std::snprintf(b, sizeof b, "%.9g (0x%08x)", static_cast<double>(f), w);
  } else if (kind == 'i') {
    std::snprintf(b, sizeof b, "%d", static_cast<std::int32_t>(w));
  } else {
    std::snprintf(b, sizeof b, "0x%08x", w);
  }
  return b;
}

// One record of a per-task file as the checker expects it.
struct Expect {
  enum Kind { Tile, Mask, Words };
  Expect(Kind k, std::string l) : kind(k), label(std::move(l)) {}
  Kind kind;
  std::string label;         // the field, with slice indices: "qvh(2,1,1)"
  const View* src = nullptr; // Tile: the global array
  std::int64_t slice = 0, levels = 1;
  char elem = 'r';
  // Words: the values, and the items they belong to (name, count, kind).
  std::vector<std::uint32_t> words;
  struct Item {
    std::string name;
    std::int64_t count;
    char elem;
  };
  std::vector<Item> items;
};

struct OutFile {
  std::string stem;
  std::vector<Expect> records;
};

class Checker {
 public:
  Checker(const std::string& dir, const GridSpec& g, const VerifyOptions& opt, Result& res)
      : dir_(dir), g_(g), opt_(opt), res_(res) {
    GI = g.im + 2;
    GJ = g.jm + 2;
    H = GI * GJ * g.nm;
    BI = g.ilm + 2;
    BJ = g.jlm + 2;
  }

  void run(const Progress& progress) {
    res_.input_error = load_inputs(dir_, H, g_.lm, in_);
    if (!res_.input_error.empty()) return;
    build_files();
    hand_out_mask();

    // Runs of tasks on as many threads, the server file and the dump on this
    // one; their findings are joined in task order.
    const int tasks = g_.nm * g_.jym * g_.ixm;
    unsigned threads = opt_.threads != 0 ? opt_.threads : std::thread::hardware_concurrency();
    threads = std::clamp(threads, 1u, 8u);
    std::vector<Worker> parts(threads + 1);
    const std::uint64_t total = static_cast<std::uint64_t>(tasks) + 1;
    std::atomic<std::uint64_t> done{0};
    std::mutex progress_lock;
    auto tick = [&] {
      const std::uint64_t d = ++done;
      if (progress) {
        const std::lock_guard<std::mutex> hold(progress_lock);
        progress(d, total);
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        const int first = static_cast<int>(static_cast<std::int64_t>(tasks) * t / threads);
        const int last = static_cast<int>(static_cast<std::int64_t>(tasks) * (t + 1) / threads);
        for (int mype = first; mype < last; ++mype) {
          check_task(parts[t], mype);
          tick();
        }
      });
    }
    Worker& rest = parts[threads];
    check_file(rest, "dgnsserver.dat", server_);
    check_dump(rest);
    tick();
    for (std::thread& t : pool) t.join();
    for (const Worker& p : parts) {
      res_.difference_count += p.found.difference_count;
      res_.files_checked += p.found.files_checked;
      res_.bytes_checked += p.found.bytes_checked;
      for (const std::string& d : p.found.differences) {
        if (res_.differences.size() < opt_.max_listed) res_.differences.push_back(d);
      }
    }
  }

 private:
  // What one thread checks: the task in hand, and what it found.
  struct Worker {
    Result found;
    std::int64_t i1 = 0, j1 = 0, face = 0;  // tile origin; first element of the tile on its face
    int n = 1;
    const std::uint32_t* mask_tile = nullptr;
  };

  // Counts a difference; `line` makes its description, only for those listed.
  template <class Line>
  void differ(Worker& p, Line&& line) const {
    ++p.found.difference_count;
    if (p.found.differences.size() < opt_.max_listed) p.found.differences.push_back(line());
  }

  void check_task(Worker& p, int mype) const {
    const int per_face = g_.jym * g_.ixm;
    p.n = mype / per_face + 1;
    p.j1 = static_cast<std::int64_t>(mype % per_face / g_.ixm) * (g_.jlm - 1);
    p.i1 = static_cast<std::int64_t>(mype % g_.ixm) * (g_.ilm - 1);
    p.face = (p.n - 1) * GI * GJ + p.j1 * GI + p.i1;
    p.mask_tile = mask_tiles_.data() + static_cast<std::size_t>(mype) * static_cast<std::size_t>(BI * BJ);
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04d", mype);
    for (const OutFile& f : files_) check_file(p, f.stem + tag, f.records);
  }

  Expect tile(const std::string& name, std::int64_t slice, std::int64_t levels,
              const std::string& indices = "") {
    Expect e(Expect::Tile, name + indices);
    e.src = &in_[name];
    e.slice = slice;
    e.levels = levels;
    e.elem = integer_field(name) ? 'i' : 'r';
    return e;
  }

  // A value record from (name, count, kind, values) pieces.
  struct Part {
    const char* name;
    char elem;
    std::vector<std::uint32_t> values;
  };
  static Expect words(std::initializer_list<Part> parts) {
    Expect e(Expect::Words, "");
    for (const Part& p : parts) {
      e.items.push_back({p.name, static_cast<std::int64_t>(p.values.size()), p.elem});
      e.words.insert(e.words.end(), p.values.begin(), p.values.end());
    }
    return e;
  }
  std::vector<std::uint32_t> all(const char* name) const {
    const View& v = in_[name];
    std::vector<std::uint32_t> w(static_cast<std::size_t>(v.n));
    for (std::int64_t k = 0; k < v.n; ++k) w[static_cast<std::size_t>(k)] = v.at(k);
    return w;
  }
  std::vector<std::uint32_t> one(const char* name) const { return {in_[name].at(0)}; }

  void build_files() {
    const std::int64_t L = g_.lm;
    const auto fv = [](float f) { return std::vector<std::uint32_t>{bits_of(f)}; };
    const auto iv = [](std::int32_t i) { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(i)}; };
    auto idx = [](std::initializer_list<int> ks) {
      std::string s = "(";
      for (int k : ks) {
        if (s.size() > 1) s += ',';
        s += std::to_string(k);
      }
      return s + ")";
    };

    OutFile vr{"vrbls01.", {}};
    for (auto [nm, lv] : {std::pair{"pd", 1L}, {"t", L}, {"q", L}, {"u", L}, {"v", L}, {"tg", 1L}})
      vr.records.push_back(tile(nm, 0, lv));

    OutFile c{"const.", {}};
    auto& r = c.records;
    for (const char* nm : {"sqv", "sqh", "q11", "q12", "q22", "qh11", "qh12", "qh22", "sqv_norm"})
      r.push_back(tile(nm, 0, 1));
    for (int k = 0; k < 4; ++k)
      for (const char* nm : {"qd11", "qd12", "qd21", "qd22"}) r.push_back(tile(nm, k, 1, idx({k + 1})));
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (const char* nm : {"qvh", "qhv", "qvh2", "qhv2"})
            r.push_back(tile(nm, k + 4 * a + 8 * b, 1, idx({k + 1, a + 1, b + 1})));
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        for (int k = 0; k < 13; ++k) r.push_back(tile("qa", k + 13 * a + 26 * b, 1, idx({k + 1, a + 1, b + 1})));
        r.push_back(tile("qb", a + 2 * b, 1, idx({a + 1, b + 1})));
      }
    for (const char* nm : {"qbv11", "qbv12", "qbv22", "wpdar", "f11", "f12", "f21", "f22", "p11",
                           "p12", "p21", "p22", "fdiv", "fddmp", "hsinp", "hcosp", "hlam", "hphi",
                           "fvdiff"})
      r.push_back(tile(nm, 0, 1));
    r.push_back(Expect(Expect::Mask, "hbmsk"));
    r.push_back(words({{"dkiv", 'r', all("dkiv")}, {"rdkiv", 'r', all("rdkiv")},
                       {"akiv", 'r', all("akiv")}, {"dakiv", 'r', all("dakiv")},
                       {"kiv", 'r', all("kiv")}, {"dfl", 'r', all("dfl")},
                       {"fadv", 'r', one("fadv")}, {"fadv2", 'r', one("fadv2")},
                       {"fadt", 'r', one("fadt")}, {"rd", 'r', one("rd")}, {"pt", 'r', fv(opt_.pt)},
                       {"f4d", 'r', one("f4d")}, {"f4q2", 'r', all("f4q2")},
                       {"ef4t", 'r', one("ef4t")}, {"fkin", 'r', one("fkin")},
                       {"fcp", 'r', one("fcp")}, {"delty", 'r', one("delty")},
                       {"delthz", 'r', one("delthz")}, {"kappa", 'r', one("kappa")},
                       {"p0", 'r', one("p0")}, {"rtdf", 'r', one("rtdf")}}));
    r.push_back(words({{"dt", 'r', fv(opt_.dt)}, {"idat", 'i', all("idat")},
                       {"ihrst", 'i', one("ihrst")}, {"nfcst", 'i', one("nfcst")},
                       {"nbc", 'i', one("nbc")}, {"list", 'i', one("list")},
                       {"iiout", 'i', iv(opt_.iiout)}, {"ntsd", 'i', one("ntsd")},
                       {"21600", 'i', iv(21600)}, {"nddamp", 'i', one("nddamp")},
                       {"nprec", 'i', one("nprec")}, {"idtad", 'i', iv(opt_.idtad)},
                       {"nboco", 'i', one("nboco")}, {"nshde", 'i', one("nshde")},
                       {"ncp", 'i', one("ncp")}, {"6", 'i', iv(6)}, {"6", 'i', iv(6)},
                       {"nrads", 'i', iv(opt_.nrads)}, {"nradl", 'i', iv(opt_.nradl)},
                       {"ntddmp", 'i', one("ntddmp")}, {"run", 'l', one("run")},
                       {"first", 'l', one("first")}, {"restrt", 'l', one("restrt")},
                       {"false", 'l', iv(0)}, {"subpost", 'l', one("subpost")},
                       {"false", 'l', iv(0)}, {"0", 'i', iv(0)},
                       {"ndassim", 'i', iv(opt_.ndassim)}, {"0", 'i', iv(0)}}));

    OutFile hs{"hs.", {}};
    hs.records.push_back(words({{"kvdt", 'r', all("kvdt")}}));
    hs.records.push_back(tile("ktdt", 0, L));

    OutFile dg{"dgns.", {}};
    dg.records.push_back(words({{"dgnnum", 'i', iv(opt_.dgnnum)}, {"dgnstr", 'i', iv(opt_.dgnstr)},
                                {"10", 'i', iv(10)}, {"1", 'i', iv(1)}}));

    OutFile sf{"sfckiv3.", {}};
    for (auto [nm, lv] : {std::pair{"fis", 1L}, {"res", 1L}, {"htm", L}, {"vtm", L}, {"lmh", 1L},
                          {"lmv", 1L}, {"sst", 1L}, {"epsr", 1L}, {"sm", 1L}, {"sice", 1L},
                          {"si", 1L}, {"sno", 1L}, {"vegfrc", 1L}, {"ivgtyp", 1L}, {"isltyp", 1L},
                          {"islope", 1L}, {"sh2o", 4L}, {"albedo", 1L}, {"albase", 1L},
                          {"mxsnal", 1L}, {"smc", 4L}, {"stc", 4L}, {"z0eff", 4L}})
      sf.records.push_back(tile(nm, 0, lv));

    OutFile fc{"fcstdata.", {}};
    const std::uint32_t t = bits_of(opt_.tfcst);
    fc.records.push_back(words({{"tprec", 'r', {t}}, {"theat", 'r', {t}}, {"tclod", 'r', {t}},
                                {"trdsw", 'r', {t}}, {"trdlw", 'r', {t}}, {"tsrfc", 'r', {t}}}));

    files_ = {std::move(vr), std::move(c), std::move(hs), std::move(dg), std::move(sf), std::move(fc)};
    server_ = {words({{"21600", 'i', iv(21600)}, {"dgnnum", 'i', iv(opt_.dgnnum)},
                      {"dgnstr", 'i', iv(opt_.dgnstr)}, {"10", 'i', iv(10)}})};
  }

  // The mask tile of every task, in task order: own points handed to the
  // first task that covers them, the ring +0.0.
  void hand_out_mask() {
    const View& hb = in_["hbmsk"];
    std::vector<std::uint32_t> mask(static_cast<std::size_t>(H));
    for (std::int64_t k = 0; k < H; ++k) mask[static_cast<std::size_t>(k)] = hb.at(k);
    const std::size_t tile = static_cast<std::size_t>(BI * BJ);
    mask_tiles_.assign(tile * static_cast<std::size_t>(g_.nm * g_.jym * g_.ixm), 0u);
    std::uint32_t* out = mask_tiles_.data();
    for (int n = 1; n <= g_.nm; ++n) {
      for (int y = 1; y <= g_.jym; ++y) {
        for (int x = 1; x <= g_.ixm; ++x, out += tile) {
          const std::int64_t face = (n - 1) * GI * GJ + static_cast<std::int64_t>(y - 1) * (g_.jlm - 1) * GI +
                                    static_cast<std::int64_t>(x - 1) * (g_.ilm - 1);
          for (std::int64_t jl = 1; jl < BJ - 1; ++jl) {
            for (std::int64_t il = 1; il < BI - 1; ++il) {
              std::uint32_t& m = mask[static_cast<std::size_t>(face + jl * GI + il)];
              out[jl * BI + il] = m;
              if ((m & 0x7fffffffu) != 0) m = 0;
            }
          }
        }
      }
    }
  }

  std::int64_t payload_bytes(const Expect& e) const {
    switch (e.kind) {
      case Expect::Tile: return 4 * BI * BJ * e.levels;
      case Expect::Mask: return 4 * BI * BJ;
      case Expect::Words: return 4 * static_cast<std::int64_t>(e.words.size());
    }
    return 0;
  }

  void check_file(Worker& p, const std::string& name, const std::vector<Expect>& recs) const {
    const check::MappedFile m(dir_ + "/" + name, true);
    if (!m.ok()) {
      differ(p, [&] { return name + ": " + m.error(); });
      return;
    }
    ++p.found.files_checked;
    const auto bytes = m.bytes();
    p.found.bytes_checked += bytes.size();
    std::uint64_t want_size = 0;
    for (const Expect& e : recs) want_size += 8 + static_cast<std::uint64_t>(payload_bytes(e));
    if (bytes.size() != want_size) {
      differ(p, [&] { return name + ": " + grouped(bytes.size()) + " bytes, expected " + grouped(want_size); });
      return;
    }
    std::uint64_t off = 0;
    for (std::size_t k = 0; k < recs.size(); ++k) {
      const Expect& e = recs[k];
      const auto len = static_cast<std::uint32_t>(payload_bytes(e));
      const std::uint32_t lead = word_at(bytes.data() + off);
      const std::uint32_t trail = word_at(bytes.data() + off + 4 + len);
      if (lead != len || trail != len) {
        differ(p, [&] { return name + " record " + std::to_string(k + 1) + ": length words " + grouped(lead) + " and " + grouped(trail) +
               ", expected " + grouped(len); });
      } else {
        compare_record(p, bytes.data() + off + 4, e, name, k + 1);
      }
      off += 8 + len;
    }
  }

  void compare_record(Worker& p, const unsigned char* got, const Expect& e, const std::string& name,
                      std::size_t record) const {
    auto where = [&] { return name + " record " + std::to_string(record); };
    if (e.kind == Expect::Words) {
      if (std::memcmp(got, e.words.data(), 4 * e.words.size()) == 0) return;
      std::size_t k = 0;
      for (const Expect::Item& it : e.items) {
        for (std::int64_t j = 0; j < it.count; ++j, ++k) {
          const std::uint32_t g = word_at(got + 4 * k), w = e.words[k];
          if (g == w) continue;
          differ(p, [&] { return where() + " (" + it.name + (it.count > 1 ? ", element " + std::to_string(j + 1) : "") +
                 "): " + show(g, it.elem) + " in the file, " + show(w, it.elem) + " expected"; });
        }
      }
      return;
    }
    for (std::int64_t l = 0; l < e.levels; ++l) {
      for (std::int64_t jl = 0; jl < BJ; ++jl) {
        const unsigned char* row = got + 4 * ((l * BJ + jl) * BI);
        const unsigned char* want =
            e.kind == Expect::Mask
                ? reinterpret_cast<const unsigned char*>(p.mask_tile + jl * BI)
                : e.src->p + 4 * ((e.slice + l) * H + p.face + jl * GI);
        if (std::memcmp(row, want, static_cast<std::size_t>(4 * BI)) == 0) continue;
        for (std::int64_t il = 0; il < BI; ++il) {
          const std::uint32_t g = word_at(row + 4 * il), w = word_at(want + 4 * il);
          if (g == w) continue;
          differ(p, [&] { return where() + " (" + e.label + ") element (" + std::to_string(p.i1 + il) + ", " +
                 std::to_string(p.j1 + jl) + ", " + std::to_string(p.n) + ", " +
                 std::to_string(l + 1) + "): " + show(g, e.elem) + " in the file, " +
                 show(w, e.elem) + " expected"; });
        }
      }
    }
  }

  // The sea-ice dump: four fields a line, 66 bytes a full line.
  void check_dump(Worker& p) const {
    const View& sice = in_["sice"];
    const std::string name = "SICE_ZELBRIX.txt";
    const check::MappedFile m(dir_ + "/" + name, true);
    if (!m.ok()) {
      differ(p, [&] { return name + ": " + m.error(); });
      return;
    }
    ++p.found.files_checked;
    const auto dump = m.bytes();
    p.found.bytes_checked += dump.size();
    const std::int64_t lines = (sice.n + 3) / 4;
    const std::int64_t rest = sice.n % 4;
    const std::int64_t want_size = (sice.n / 4) * 66 + (rest == 0 ? -1 : 16 * rest + 1);
    if (static_cast<std::int64_t>(dump.size()) != want_size) {
      differ(p, [&] { return name + ": " + grouped(dump.size()) + " bytes, expected " +
             grouped(static_cast<std::uint64_t>(want_size)); });
      return;
    }
    auto check_line = [&](std::int64_t l) {
      std::string want;
      const std::int64_t first = 4 * l, last = std::min(first + 4, sice.n);
      for (std::int64_t k = first; k < last; ++k) {
        want += ' ';
        want += reference_real_field(sice.at(k));
      }
      if (last < sice.n) want += " ";
      want += "\n";
      const std::string got(reinterpret_cast<const char*>(dump.data()) + 66 * l, want.size());
      if (got != want) {
        differ(p, [&] { return name + " line " + std::to_string(l + 1) + ": \"" + got.substr(0, got.size() - 1) +
               "\" in the file, \"" + want.substr(0, want.size() - 1) + "\" expected"; });
      }
    };
    if (opt_.full_dump) {
      for (std::int64_t l = 0; l < lines; ++l) check_line(l);
    } else {
      std::mt19937_64 rng(7);
      for (std::int64_t l = 0; l < std::min<std::int64_t>(lines, 2000); ++l) check_line(l);
      for (int k = 0; k < 2000; ++k) check_line(static_cast<std::int64_t>(rng() % lines));
      for (std::int64_t l = std::max<std::int64_t>(0, lines - 10); l < lines; ++l) check_line(l);
    }
  }

  std::string dir_;
  GridSpec g_;
  const VerifyOptions& opt_;
  Result& res_;
  std::int64_t GI, GJ, H, BI, BJ;
  Inputs in_;
  std::vector<OutFile> files_;
  std::vector<Expect> server_;
  std::vector<std::uint32_t> mask_tiles_;
};

}  // namespace

Result check_run(const std::string& dir, const GridSpec& g, const VerifyOptions& opt,
                 const Progress& progress) {
  Result res;
  Checker(dir, g, opt, res).run(progress);
  return res;
}

std::vector<std::string> verify_run(const std::string& dir, const GridSpec& g,
                                    const VerifyOptions& opt) {
  VerifyOptions o = opt;
  o.max_listed = 50;
  Result r = check_run(dir, g, o);
  if (!r.input_error.empty()) return {"inputs: " + r.input_error};
  return r.differences;
}

std::optional<std::int32_t> namelist_iiout(const std::string& dir, std::string& error) {
  const std::string path = dir + "/cnstdata";
  const check::MappedFile m(path);
  if (!m.ok()) {
    error = path + ": " + m.error();
    return std::nullopt;
  }
  std::string text(reinterpret_cast<const char*>(m.bytes().data()), m.bytes().size());
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The group's assignments run from "&cnstdata" to its closing slash; the
  // last assignment of iiout counts. A repeat count "1*5" gives its value.
  std::size_t at = text.find("&cnstdata");
  if (at == std::string::npos) at = text.find("$cnstdata");
  if (at == std::string::npos) return 0;
  const std::size_t end = std::min(text.size(), text.find('/', at));
  std::int32_t value = 0;
  for (std::size_t p = text.find("iiout", at); p < end; p = text.find("iiout", p + 1)) {
    const bool starts = p == 0 || !(std::isalnum(static_cast<unsigned char>(text[p - 1])) || text[p - 1] == '_');
    std::size_t q = p + 5;
    while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
    if (!starts || q >= end || text[q] != '=') continue;
    ++q;
    while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
    std::size_t star = q;
    while (star < end && std::isdigit(static_cast<unsigned char>(text[star]))) ++star;
    if (star < end && star > q && text[star] == '*') q = star + 1;
    value = static_cast<std::int32_t>(std::strtol(text.c_str() + q, nullptr, 10));
  }
  return value;
}

std::vector<Bytes> read_records(const std::string& path) {
  const check::MappedFile m(path);
  if (!m.ok()) throw std::runtime_error(path + ": " + m.error());
  const check::Scan s = check::scan_records(m.bytes());
  if (s.damage) throw std::runtime_error(path + ": " + s.damage->message());
  std::vector<Bytes> out;
  for (const check::RecordSpan& r : s.records) {
    Bytes b(r.length);
    check::copy_payload(m.bytes(), r, 0, r.length, b.data());
    out.push_back(std::move(b));
  }
  return out;
}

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
  // digits. A binary32 value is M * 2^k with M < 2^24: for k < 0 it has at
  // most 9 + 0.7 * -k significant digits (those of M * 5^-k), never more than
  // 120, and for k >= 0 at most 39. Asking for no more than that keeps the
  // check of a large dump quick; the digits are then padded with zeros.
  const int biased = static_cast<int>((bits >> 23) & 0xffu);
  const int k = (biased == 0 ? 1 : biased) - 150;
  const int precision = k >= 0 ? 40 : std::min(130, 9 + (7 * -k + 9) / 10);
  char buf[200];
  std::snprintf(buf, sizeof buf, "%.*e", precision, static_cast<double>(f < 0 ? -f : f));
  std::string digits;
  digits.reserve(140);
  for (const char* p = buf; *p != 'e'; ++p) {
    if (*p >= '0' && *p <= '9') digits += *p;
  }
  digits.resize(131, '0');
  const int e10 = std::atoi(std::strchr(buf, 'e') + 1);  // value = d.ddd x 10^e10
  const bool zero = (bits & 0x7fffffffu) == 0;

  // Rounds the exact value to `keep` leading digits (halves away from zero);
  // returns the digit string, which may be one longer after a carry.
  auto round_digits = [&](long keep) -> std::string {
    if (keep < 0) return "0";
    std::string r = digits.substr(0, static_cast<std::size_t>(keep));
    if (r.empty()) r = "0";
    if (static_cast<std::size_t>(keep) < digits.size() && digits[static_cast<std::size_t>(keep)] >= '5') {
      int k = static_cast<int>(r.size()) - 1;
      while (k >= 0 && r[static_cast<std::size_t>(k)] == '9') r[static_cast<std::size_t>(k--)] = '0';
      if (k < 0) r.insert(r.begin(), '1');
      else ++r[static_cast<std::size_t>(k)];
    }
    return r;
  };

  int x = 1;
  std::string sig = "00000000";
  if (!zero) {
    sig = round_digits(8);
    x = e10 + 1;
    if (sig.size() > 8) {
      sig.resize(8);
      ++x;
    }
  }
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
      if (!zero && static_cast<int>(sigr.size()) > 7 && x < 7) {
        ++x;
        continue;
      }
      r = sigr;
      break;
    }
    if (static_cast<int>(r.size()) <= dec) r.insert(0, static_cast<std::size_t>(dec) + 1 - r.size(), '0');
    std::string t = r.substr(0, r.size() - static_cast<std::size_t>(dec)) + "." +
                    r.substr(r.size() - static_cast<std::size_t>(dec));
    if (neg && r.find_first_not_of('0') != std::string::npos) t = "-" + t;
    return std::string(11 - t.size(), ' ') + t + "    ";
  }
  const int ex = x - 1;
  char eb[16];
  std::snprintf(eb, sizeof eb, "%c%02d", ex < 0 ? '-' : '+', ex < 0 ? -ex : ex);
  text = std::string(neg ? "-" : "") + sig[0] + "." + sig.substr(1) + "E" + eb;
  return std::string(15 - text.size(), ' ') + text;
}

}  // namespace zb::verify
