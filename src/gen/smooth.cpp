// The smooth patterns, chosen once a field by its name, and the values of
// a block of an item.
#include "gen/smooth.h"

#include <cmath>
#include <cstddef>
#include <string_view>

#include "gen/values.h"
#include "layout/catalogue.h"

namespace zb::gen {

namespace {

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

Pattern pattern_of(std::string_view name, Elem elem) {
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
    if (e.name == name && (e.pattern != Pattern::layers || elem == Elem::Integer)) {
      return e.pattern;
    }
  }
  // Integer fields in areas: layer counts near lm (above), type numbers as bands.
  return elem == Elem::Integer ? Pattern::bands : Pattern::other;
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

// Elements [from, to) of item `it` in smooth mode, into out[0 ...].
void smooth_values(const ItemDef& it, std::int64_t from, std::int64_t to, const Grid& g,
                   const Places& places, std::uint32_t* out) {
  if (it.source != Source::Field) {
    // Control words: a valid start date (July 30, 2020, 12 UTC) and small counts.
    for (std::int64_t k = from; k < to; ++k) {
      const std::uint32_t w = it.elem == Elem::Logical   ? 0
                              : it.elem == Elem::Integer ? 1
                                                         : f2u(1.0f);
      out[k - from] = date_word(it.name, k, true).value_or(w);
    }
    return;
  }
  const FieldDef& d = field_def(it.field);
  const bool integer = d.elem == Elem::Integer;
  if (d.shape == Shape::L || d.shape == Shape::L1) {
    // A profile: smooth in the level.
    for (std::int64_t k = from; k < to; ++k) {
      out[k - from] =
          f2u(static_cast<float>(0.1 + static_cast<double>(k + 1) / static_cast<double>(g.lm + 1)));
    }
    return;
  }
  const Pattern pattern = pattern_of(d.name, d.elem);
  const std::int64_t h = g.h();
  const double levels = static_cast<double>(shape_elements(d.shape, g) / h);
  for (std::int64_t k = from; k < to; ++k) {
    const double v = smooth_field(pattern, places.at[static_cast<std::size_t>(k % h)],
                                  static_cast<double>(k / h), levels, g.lm);
    out[k - from] = integer ? static_cast<std::uint32_t>(static_cast<std::int32_t>(std::lround(v)))
                            : f2u(static_cast<float>(v));
  }
}

}  // namespace

void smooth_block(const ItemDef& it, std::int64_t from, std::int64_t to, const Grid& g,
                  const Places& places, std::vector<std::uint32_t>& out) {
  out.resize(static_cast<std::size_t>(to - from));
  smooth_values(it, from, to, g, places, out.data());
}

}  // namespace zb::gen
