#include "atlas/atlas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "check/error.h"
#include "export/runtime.h"
#include "map/picture.h"
#include "map/png.h"

namespace zb::atlas {
namespace {

using check::Error;

// Points along a face in a picture: enough to see the field, few enough
// that the pictures of all levels of a run stay a page, not a data set.
constexpr std::int32_t kMaxPicturePoints = 64;
// Disagreement lines kept for the page; the count covers them all.
constexpr std::size_t kMaxDisagreementLines = 20;

std::string shape_text(F f, const Grid& g) {
  const Extents e = shape_extents(field_def(f).shape, g);
  std::string s;
  for (std::int32_t k = 0; k < e.rank; ++k) {
    s += (k > 0 ? " x " : "") + std::to_string(e.dims[static_cast<std::size_t>(k)]);
  }
  return s;
}

std::string ordinal(std::int32_t n) {
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

std::string start_text(const std::string& dir, gather::From from, const Grid& g) {
  try {
    const nc::RunTime t = nc::read_run_time(dir, from, g);
    const auto& w = *t.words;
    char buf[160];
    if (t.valid) {
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d, hour %02d (read from %s)", w[2], w[0], w[1],
                    w[3], t.origin.c_str());
    } else {
      std::snprintf(buf, sizeof buf,
                    "no valid date: idat = %d, %d, %d and ihrst = %d (read from %s)", w[0], w[1],
                    w[2], w[3], t.origin.c_str());
    }
    return buf;
  } catch (const Error& e) {
    return std::string("not read: ") + e.what();
  }
}

// One slice on the picture's grid `p` (every `step`-th point of `g`): a
// drawn point shows its own value, unless a point of the block it stands
// for is NaN or infinite; then it shows the first such, so that no such
// point drops out of the picture. The halo ring is left at zero (not drawn).
std::vector<std::uint32_t> sample(const Grid& g, const Grid& p, std::int32_t step, Elem elem,
                                  const std::uint32_t* w) {
  std::vector<std::uint32_t> out(static_cast<std::size_t>(p.h()), 0u);
  const std::int64_t gi = g.im + 2, gf = gi * (g.jm + 2);
  const std::int64_t pi = p.im + 2, pf = pi * (p.jm + 2);
  for (std::int32_t n = 0; n < g.nm; ++n) {
    for (std::int32_t pj = 1; pj <= p.jm; ++pj) {
      const std::int32_t j0 = 1 + (pj - 1) * step, j1 = std::min(j0 + step - 1, g.jm);
      for (std::int32_t pi1 = 1; pi1 <= p.im; ++pi1) {
        const std::int32_t i0 = 1 + (pi1 - 1) * step, i1 = std::min(i0 + step - 1, g.im);
        std::uint32_t v = w[n * gf + j0 * gi + i0];
        if (elem == Elem::Real && step > 1) {
          for (std::int32_t j = j0; j <= j1 && (v & 0x7f800000u) != 0x7f800000u; ++j) {
            for (std::int32_t i = i0; i <= i1; ++i) {
              const std::uint32_t u = w[n * gf + j * gi + i];
              if ((u & 0x7f800000u) == 0x7f800000u) {
                v = u;
                break;
              }
            }
          }
        }
        out[static_cast<std::size_t>(n * pf + pj * pi + pi1)] = v;
      }
    }
  }
  return out;
}

}  // namespace

LevelChoice LevelChoice::parse(const std::string& text) {
  LevelChoice c;
  std::size_t a = 0;
  while (true) {
    const std::size_t b = text.find(',', a);
    const std::string e = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    bool ok = e == "first" || e == "middle" || e == "last";
    if (!ok && !e.empty() && e.size() <= 9 &&
        std::all_of(e.begin(), e.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
      ok = std::stol(e) >= 1;
    }
    if (!ok) {
      throw Error("--levels " + text + ": \"" + e +
                  "\" is no level; give level numbers from 1 or first, middle, last, "
                  "separated by commas");
    }
    c.entries.push_back(e);
    if (b == std::string::npos) break;
    a = b + 1;
  }
  return c;
}

std::vector<std::int64_t> LevelChoice::of(std::int64_t levels) const {
  std::vector<std::int64_t> out;
  for (const std::string& e : entries) {
    const std::int64_t l = e == "first"    ? 1
                           : e == "middle" ? (levels + 1) / 2
                           : e == "last"   ? levels
                                           : std::stol(e);
    if (l <= levels) out.push_back(l);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> Row::attention() const {
  std::vector<std::string> why;
  const auto count = [](std::int64_t n, const char* what) {
    return std::to_string(n) + " " + what;
  };
  if (stats.counted == 0) {
    why.push_back("no finite value");
  } else if (stats.min == stats.max) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.9g", stats.min);
    why.push_back(std::string("every finite value is ") + buf);
  }
  if (stats.nan > 0) why.push_back(count(stats.nan, "NaN"));
  if (stats.inf - stats.minus_inf > 0) why.push_back(count(stats.inf - stats.minus_inf, "+Inf"));
  if (stats.minus_inf > 0) why.push_back(count(stats.minus_inf, "-Inf"));
  return why;
}

std::int32_t picture_step(const Grid& g, std::int32_t max_points) {
  const std::int32_t common = std::gcd(g.ilm - 1, g.jlm - 1);
  for (std::int32_t d = 1; d <= common; ++d) {
    if (common % d != 0) continue;
    if ((std::max(g.im, g.jm) - 1) / d + 1 <= max_points) return d;
  }
  return common;
}

Atlas make_atlas(const std::string& dir, gather::From from, const Grid& g,
                 const LevelChoice& levels) {
  Atlas a{dir, g, from, start_text(dir, from, g), {}, 0, {}, {}, 0};
  std::vector<F> fields;
  for (int k = 0; k < kFieldCount; ++k) {
    const F f = static_cast<F>(k);
    if (from == gather::From::Inputs || gather::in_task_files(f, g)) fields.push_back(f);
  }
  auto src = gather::FieldSource::open(from, dir, g, fields, [&a](const std::string& line) {
    if (a.disagreements.size() < kMaxDisagreementLines) a.disagreements.push_back(line);
  });
  a.files = src->files();
  a.file_count = from == gather::From::Inputs
                     ? static_cast<std::int64_t>(a.files.size())
                     : static_cast<std::int64_t>(a.files.size()) * g.tasks();

  const std::int32_t step = picture_step(g, kMaxPicturePoints);
  const Grid pg{(g.im - 1) / step + 1,  (g.jm - 1) / step + 1,  g.nm,  g.lm,
                (g.ilm - 1) / step + 1, (g.jlm - 1) / step + 1, g.ixm, g.jym};
  std::vector<std::uint32_t> scratch;
  for (const F f : fields) {
    const FieldDef& d = field_def(f);
    Row r{f, shape_text(f, g), gather::slice_count(f, g), !gather::horizontal(f), {}, {}, {}};
    r.stats.elem = d.elem;
    r.note = src->note(f);
    const std::vector<std::int64_t> drawn =
        r.profile ? std::vector<std::int64_t>{} : levels.of(r.levels);
    const auto n = static_cast<std::size_t>(gather::slice_elements(f, g));
    for (std::int64_t s = 0; s < r.levels; ++s) {
      const std::uint32_t* w = src->load(f, s, 1, scratch);
      r.stats.add(w, n);
      if (std::find(drawn.begin(), drawn.end(), s + 1) == drawn.end()) continue;
      const std::vector<std::uint32_t> p = sample(g, pg, step, d.elem, w);
      std::string title = std::string(d.name) + " level " + std::to_string(s + 1) + " of " +
                          std::to_string(r.levels);
      if (step > 1) title += ", every " + ordinal(step) + " point";
      const map::Image img = map::draw_field(
          pg, {title, d.elem, p.data(), std::nullopt, /*task_numbers=*/false, kFacePixels});
      r.pictures.push_back({s + 1, map::encode_png(img), step});
    }
    a.rows.push_back(std::move(r));
  }
  a.disagreement_count = src->disagreements();
  return a;
}

}  // namespace zb::atlas
