/*
 * Rebuilds, from the loaded inputs and the options, the records that a run's output files should
 * hold. Builder::build lists them file by file: tile entries point at the input arrays, while word
 * records carry their own copies of the values. The order of the push_back calls and of the parts
 * inside a record is itself part of the expectation, so moving one changes what is expected.
 * Nothing is read from the outputs here.
 */
#include "verify/expect.h"

#include <utility>

namespace zb::verify {
namespace {

// Gives the float's bit pattern unchanged, so that values are kept as words and 0.0 and -0.0 stay
// different.
std::uint32_t bits_of(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Lives just for one call of build(); it holds references to the inputs and options, not copies.
class Builder {
 public:
  Builder(const Inputs& in, const VerifyOptions& opt, std::int64_t lm)
      : in_(in), opt_(opt), lm_(lm) {}

  // The indices go into the label alone; the input lookup and the element kind use the bare name.
  // `slice` counts from 0, while the indices in labels count from 1.
  Expect tile(const std::string& name, std::int64_t slice, std::int64_t levels,
              const std::string& indices = "") {
    Expect e(Expect::Tile, name + indices);
    e.src = &in_[name];
    e.slice = slice;
    e.levels = levels;
    e.elem = integer_field(name) ? Elem::Integer : Elem::Real;
    return e;
  }

  // A value record from (name, count, kind, values) pieces.
  struct Part {
    const char* name;
    Elem elem;
    std::vector<std::uint32_t> values;
  };
  // Joins the parts into one run of words and notes each part's name, count and kind, so a
  // position can be traced back to its item. After a single word dt, the three words of idat are
  // words 1 to 3, counted from 0.
  static Expect words(std::initializer_list<Part> parts) {
    Expect e(Expect::Words, "");
    for (const Part& p : parts) {
      e.items.push_back({p.name, static_cast<std::int64_t>(p.values.size()), p.elem});
      e.words.insert(e.words.end(), p.values.begin(), p.values.end());
    }
    return e;
  }
  // Fetches the words one at a time through the view, since the payload behind it may lie in
  // several pieces of the file.
  std::vector<std::uint32_t> all(const char* name) const {
    const View& v = in_[name];
    std::vector<std::uint32_t> w(static_cast<std::size_t>(v.n));
    for (std::int64_t k = 0; k < v.n; ++k) w[static_cast<std::size_t>(k)] = v.at(k);
    return w;
  }
  // Takes the first word and ignores any others, so it suits single-element fields.
  std::vector<std::uint32_t> one(const char* name) const { return {in_[name].at(0)}; }

  // The tables of what every file holds, laid out as tables.
  // clang-format off
  Expectations build() {
    const std::int64_t L = lm_;
    const auto fv = [](float f) { return std::vector<std::uint32_t>{bits_of(f)}; };
    const auto iv = [](std::int32_t i) {
      return std::vector<std::uint32_t>{static_cast<std::uint32_t>(i)};
    };
    // {2, 1, 1} becomes "(2,1,1)". The opening parenthesis makes the size 1, so a comma is added
    // from the second number on.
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
    // A reference into `c`, which may be moved from only after the last record has been added.
    auto& r = c.records;
    for (const char* nm : {"sqv", "sqh", "q11", "q12", "q22", "qh11", "qh12", "qh22", "sqv_norm"})
      r.push_back(tile(nm, 0, 1));
    // The four fields alternate within each k: first the first slice of each, then the second. The
    // second qd12 record is slice 1 and is labelled "qd12(2)".
    for (int k = 0; k < 4; ++k)
      for (const char* nm : {"qd11", "qd12", "qd21", "qd22"})
        r.push_back(tile(nm, k, 1, idx({k + 1})));
    // The records run with b faster than a and a faster than k, but in the array the first index
    // runs fastest, so the slice is computed rather than counted up. For k = 1, a = 0, b = 1 it is
    // 1 + 0 + 8 = 9, labelled "(2,1,2)". The slices run from 0 to 15, matching the 16 levels of
    // kind 'x'.
    for (int k = 0; k < 4; ++k)
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (const char* nm : {"qvh", "qhv", "qvh2", "qhv2"})
            r.push_back(tile(nm, k + 4 * a + 8 * b, 1, idx({k + 1, a + 1, b + 1})));
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) {
        // Here k is the innermost loop: 13 slices of qa, then one of qb, for each pair of a and b.
        // With a = 1 and b = 0, qa starts at slice 13 and the qb record is slice 1, "qb(2,1)". The
        // last qa slice is 12 + 13 + 26 = 51, the end of its 52 levels.
        for (int k = 0; k < 13; ++k)
          r.push_back(tile("qa", k + 13 * a + 26 * b, 1, idx({k + 1, a + 1, b + 1})));
        r.push_back(tile("qb", a + 2 * b, 1, idx({a + 1, b + 1})));
      }
    for (const char* nm : {"qbv11", "qbv12", "qbv22", "wpdar", "f11", "f12", "f21", "f22", "p11",
                           "p12", "p21", "p22", "fdiv", "fddmp", "hsinp", "hcosp", "hlam", "hphi",
                           "fvdiff"})
      r.push_back(tile(nm, 0, 1));
    // Expected as a mask rather than a tile, so no source array is attached and `src` stays null.
    r.push_back(Expect(Expect::Mask, "hbmsk"));
    // `all` takes whole per-level arrays, `one` single values, and pt comes from the options. With
    // kiv and dfl one element longer than the other arrays, L levels give 7 * L + 16 words, for
    // example 331 words for 45 levels.
    r.push_back(words({{"dkiv", Elem::Real, all("dkiv")}, {"rdkiv", Elem::Real, all("rdkiv")},
                       {"akiv", Elem::Real, all("akiv")}, {"dakiv", Elem::Real, all("dakiv")},
                       {"kiv", Elem::Real, all("kiv")}, {"dfl", Elem::Real, all("dfl")},
                       {"fadv", Elem::Real, one("fadv")}, {"fadv2", Elem::Real, one("fadv2")},
                       {"fadt", Elem::Real, one("fadt")}, {"rd", Elem::Real, one("rd")}, {"pt", Elem::Real, fv(opt_.pt)},
                       {"f4d", Elem::Real, one("f4d")}, {"f4q2", Elem::Real, all("f4q2")},
                       {"ef4t", Elem::Real, one("ef4t")}, {"fkin", Elem::Real, one("fkin")},
                       {"fcp", Elem::Real, one("fcp")}, {"delty", Elem::Real, one("delty")},
                       {"delthz", Elem::Real, one("delthz")}, {"kappa", Elem::Real, one("kappa")},
                       {"p0", Elem::Real, one("p0")}, {"rtdf", Elem::Real, one("rtdf")}}));
    // Control words from the inputs are mixed with option values and constants; a constant is
    // labelled with its own value. Labels such as "6", "0" and "false" occur more than once, so an
    // item is told apart by its position and not by its name. idat makes this 31 words in 29
    // items.
    r.push_back(words({{"dt", Elem::Real, fv(opt_.dt)}, {"idat", Elem::Integer, all("idat")},
                       {"ihrst", Elem::Integer, one("ihrst")}, {"nfcst", Elem::Integer, one("nfcst")},
                       {"nbc", Elem::Integer, one("nbc")}, {"list", Elem::Integer, one("list")},
                       {"iiout", Elem::Integer, iv(opt_.iiout)}, {"ntsd", Elem::Integer, one("ntsd")},
                       {"21600", Elem::Integer, iv(21600)}, {"nddamp", Elem::Integer, one("nddamp")},
                       {"nprec", Elem::Integer, one("nprec")}, {"idtad", Elem::Integer, iv(opt_.idtad)},
                       {"nboco", Elem::Integer, one("nboco")}, {"nshde", Elem::Integer, one("nshde")},
                       {"ncp", Elem::Integer, one("ncp")}, {"6", Elem::Integer, iv(6)}, {"6", Elem::Integer, iv(6)},
                       {"nrads", Elem::Integer, iv(opt_.nrads)}, {"nradl", Elem::Integer, iv(opt_.nradl)},
                       {"ntddmp", Elem::Integer, one("ntddmp")}, {"run", Elem::Logical, one("run")},
                       {"first", Elem::Logical, one("first")}, {"restrt", Elem::Logical, one("restrt")},
                       {"false", Elem::Logical, iv(0)}, {"subpost", Elem::Logical, one("subpost")},
                       {"false", Elem::Logical, iv(0)}, {"0", Elem::Integer, iv(0)},
                       {"ndassim", Elem::Integer, iv(opt_.ndassim)}, {"0", Elem::Integer, iv(0)}}));

    OutFile hs{"hs.", {}};
    hs.records.push_back(words({{"kvdt", Elem::Real, all("kvdt")}}));
    hs.records.push_back(tile("ktdt", 0, L));

    OutFile dg{"dgns.", {}};
    dg.records.push_back(words({{"dgnnum", Elem::Integer, iv(opt_.dgnnum)}, {"dgnstr", Elem::Integer, iv(opt_.dgnstr)},
                                {"10", Elem::Integer, iv(10)}, {"1", Elem::Integer, iv(1)}}));

    OutFile sf{"sfckiv3.", {}};
    // The number is the level count of the field and has to agree with its kind letter in
    // input_specs, such as 4 for smc and L for htm. The fields come from several input files but
    // share one output file.
    for (auto [nm, lv] : {std::pair{"fis", 1L}, {"res", 1L}, {"htm", L}, {"vtm", L}, {"lmh", 1L},
                          {"lmv", 1L}, {"sst", 1L}, {"epsr", 1L}, {"sm", 1L}, {"sice", 1L},
                          {"si", 1L}, {"sno", 1L}, {"vegfrc", 1L}, {"ivgtyp", 1L}, {"isltyp", 1L},
                          {"islope", 1L}, {"sh2o", 4L}, {"albedo", 1L}, {"albase", 1L},
                          {"mxsnal", 1L}, {"smc", 4L}, {"stc", 4L}, {"z0eff", 4L}})
      sf.records.push_back(tile(nm, 0, lv));

    OutFile fc{"fcstdata.", {}};
    // One option value fills the six words of the record.
    const std::uint32_t t = bits_of(opt_.tfcst);
    fc.records.push_back(words({{"tprec", Elem::Real, {t}}, {"theat", Elem::Real, {t}}, {"tclod", Elem::Real, {t}},
                                {"trdsw", Elem::Real, {t}}, {"trdlw", Elem::Real, {t}}, {"tsrfc", Elem::Real, {t}}}));

    Expectations out;
    out.files = {std::move(vr), std::move(c),  std::move(hs),
                 std::move(dg), std::move(sf), std::move(fc)};
    // A single record of four words. Unlike the "dgns." record it starts with 21600 and has no
    // closing 1.
    out.server = {words({{"21600", Elem::Integer, iv(21600)}, {"dgnnum", Elem::Integer, iv(opt_.dgnnum)},
                      {"dgnstr", Elem::Integer, iv(opt_.dgnstr)}, {"10", Elem::Integer, iv(10)}})};
    return out;
  }
  // clang-format on

 private:
  const Inputs& in_;
  const VerifyOptions& opt_;
  std::int64_t lm_;
};

}  // namespace

// The options are needed just during the call, because their values are copied into the word
// records.
Expectations expected_outputs(const Inputs& in, const VerifyOptions& opt, std::int64_t lm) {
  return Builder(in, opt, lm).build();
}

}  // namespace zb::verify
