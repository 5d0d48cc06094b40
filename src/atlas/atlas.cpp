/*
 * Turns a run directory into the data of its atlas page. The level choice is parsed once from
 * text, then resolved against each field's own level count. make_atlas reads one slice at a time
 * from the field source, adds it to the row's statistics and, for a chosen level, thins it to a
 * thumbnail. A row's reasons for attention are worked out from its finished statistics when asked
 * for.
 */
#include "atlas/atlas.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "atlas/page.h"
#include "companion/error.h"

namespace zb::atlas {
namespace {

using companion::Error;

// Disagreement lines kept for the page; the count covers them all.
constexpr std::size_t kMaxDisagreementLines = 20;

}  // namespace

// An empty entry is refused like a bad one, so "", "1,,3" and "first," all throw.
LevelChoice LevelChoice::parse(const std::string& text) {
  LevelChoice c;
  std::size_t a = 0;
  while (true) {
    const std::size_t b = text.find(',', a);
    const std::string e = text.substr(a, b == std::string::npos ? std::string::npos : b - a);
    bool ok = e == "first" || e == "middle" || e == "last";
    // Nine digits at most, so stol cannot overflow even a 32-bit long.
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
    // The middle rounds down for an even count: level 25 of 50, level 3 of 5.
    const std::int64_t l = e == "first"    ? 1
                           : e == "middle" ? (levels + 1) / 2
                           : e == "last"   ? levels
                                           : std::stol(e);
    if (l <= levels) out.push_back(l);
  }
  // Words and numbers can meet on one level: with one level, "first,middle,last" gives 1, 1, 1 and
  // leaves a single 1.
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
  // The inf count covers both signs, so 5 with 2 negative means 3 of +Inf.
  if (stats.inf - stats.minus_inf > 0) why.push_back(count(stats.inf - stats.minus_inf, "+Inf"));
  if (stats.minus_inf > 0) why.push_back(count(stats.minus_inf, "-Inf"));
  return why;
}

Atlas make_atlas(const std::string& dir, gather::From from, const Grid& g,
                 const LevelChoice& levels, const companion::Progress& progress) {
  Atlas a{dir, g, from, page::start_text(dir, from, g), {}, 0, {}, {}, 0};
  const std::vector<F> fields = page::fields_of(from, g);
  // The callback holds a reference to `a`, which must therefore outlive `src`.
  auto src = gather::FieldSource::open(from, dir, g, fields, [&a](const std::string& line) {
    if (a.disagreements.size() < kMaxDisagreementLines) a.disagreements.push_back(line);
  });
  a.files = src->files();
  a.file_count = page::file_count(from, a.files, g);

  const std::int32_t step = picture_step(g, kMaxPicturePoints);
  const Grid pg = sampled_grid(g, step);
  std::vector<std::uint32_t> scratch;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const F f = fields[k];
    const FieldDef& d = field_def(f);
    Row r{f, page::shape_text(f, g), gather::slice_count(f, g), !gather::horizontal(f), {}, {}, {},
          {}};
    r.stats.elem = d.elem;
    r.note = src->note(f);
    const std::vector<std::int64_t> drawn =
        r.profile ? std::vector<std::int64_t>{} : levels.of(r.levels);
    const auto n = static_cast<std::size_t>(gather::slice_elements(f, g));
    for (std::int64_t s = 0; s < r.levels; ++s) {
      const std::uint32_t* w = src->load(f, s, 1, scratch);
      r.stats.add(w, n);
      if (r.profile) r.values.assign(w, w + n);
      // Slices count from 0 and levels from 1. The statistics above have already taken the slice
      // in, so levels that are not drawn count too.
      if (std::find(drawn.begin(), drawn.end(), s + 1) == drawn.end()) continue;
      const std::vector<std::uint32_t> p = sample(g, pg, step, d.elem, w);
      const std::vector<std::uint32_t>* one[] = {&p};
      // The colour range comes from this level's sampled points alone, so two levels of a field
      // may differ in scale.
      r.pictures.push_back(thumbnail(pg, step, s + 1, page::picture_title(f, s + 1, r.levels, step),
                                     d.elem, p, robust_range_of(pg, d.elem, one)));
    }
    a.rows.push_back(std::move(r));
    if (progress) progress(k + 1, fields.size());
  }
  // Read after the loop, because loading the slices is what finds disagreements.
  a.disagreement_count = src->disagreements();
  return a;
}

}  // namespace zb::atlas
