// The atlas as one HTML page: style and pictures inside the file (the
// pictures as data: URLs, the profiles as inline SVG), no script, no link
// to anything outside it, so that it opens offline in any browser.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "atlas/atlas.h"
#include "atlas/page.h"
#include "map/picture.h"
#include "scan/scanner.h"

namespace zb::atlas {
namespace {

using page::escape;

// The row's anchor: "field-" and the catalogue name.
std::string anchor(const Row& r) { return std::string("field-") + field_def(r.field).name; }

void count_entry(std::string& out, std::string_view what, std::int64_t n) {
  out += "<dt>";
  out += what;
  out += n > 0 ? "</dt><dd class=\"num bad\">" : "</dt><dd class=\"num\">";
  out += companion::grouped(static_cast<std::uint64_t>(n));
  out += "</dd>";
}

// The run, its source and, from the per-task files, whether the tiles agree.
void head_table(std::string& out, const Atlas& a) {
  out += "<table class=\"head\">\n";
  page::head_row(out, "run directory", a.dir);
  page::run_rows(out, a.grid, a.from, a.files, a.file_count);
  page::head_row(out, "start", a.start);
  page::head_row(out, "fields", std::to_string(a.rows.size()));
  for (const Row& r : a.rows) {
    if (r.pictures.empty()) continue;
    page::pictures_row(out, r.pictures.front().step);
    break;
  }
  if (a.from == gather::From::Tasks) {
    page::head_row(out, "recombination check",
                   page::recombination_check(a.disagreements, a.disagreement_count), true);
  }
  out += "</table>\n";
}

// The fields a reader should look at first, each linked to its row.
void attention_list(std::string& out, const Atlas& a) {
  out += "<h2 id=\"attention\">Attention</h2>\n";
  std::string list;
  std::size_t flagged = 0;
  for (const Row& r : a.rows) {
    const std::vector<std::string> why = r.attention();
    if (why.empty()) continue;
    ++flagged;
    list += "<li><a href=\"#" + anchor(r) + "\">" + field_def(r.field).name + "</a>: ";
    for (std::size_t k = 0; k < why.size(); ++k) {
      if (k > 0) list += ", ";
      escape(list, why[k]);
    }
    list += "</li>\n";
  }
  if (flagged == 0) {
    out += "<p class=\"ok\">No field is constant or holds NaN or infinities.</p>\n";
  } else {
    out += "<p>" + std::to_string(flagged) + " field" + (flagged == 1 ? "" : "s") +
           " with every finite value the same, or with NaN or infinities:</p>\n"
           "<ul class=\"attention\">\n" +
           list + "</ul>\n";
  }
}

// A field's row: its name and shape, its statistics, its pictures.
void field_row(std::string& out, const Row& r) {
  const FieldDef& d = field_def(r.field);
  const inspect::Stats& s = r.stats;
  out += "<tr id=\"" + anchor(r) + "\" class=\"field" +
         (r.attention().empty() ? "" : " attention") + "\"><td class=\"name\">" + d.name +
         "<div class=\"sub\"><span class=\"num\">" + r.shape + "</span><br><span class=\"num\">" +
         std::to_string(r.levels) + "</span>" +
         (r.profile       ? " vertical profile"
          : r.levels == 1 ? " level"
                          : " levels") +
         "</div>";
  if (!r.note.empty()) {
    out += "<div class=\"note\">";
    escape(out, r.note);
    out += "</div>";
  }
  out += "</td><td><dl class=\"kv\">";
  const char* keys[] = {"min", "mean", "max"};
  const double values[] = {s.min, s.counted > 0 ? s.sum / static_cast<double>(s.counted) : 0,
                           s.max};
  for (int k = 0; k < 3; ++k) {
    out += std::string("<dt>") + keys[k] + "</dt><dd class=\"num\">" +
           (s.counted > 0 ? map::number(values[k], k == 1 ? Elem::Real : d.elem) : "&ndash;") +
           "</dd>";
  }
  out += "</dl></td><td><dl class=\"kv\">";
  count_entry(out, "NaN", s.nan);
  count_entry(out, "+Inf", s.inf - s.minus_inf);
  count_entry(out, "&minus;Inf", s.minus_inf);
  out += "</dl></td><td class=\"pictures\">";
  if (r.profile) {
    const Series one[] = {{d.name, values_of(r.values, d.elem), map::viridis(0.15)}};
    out += profile_svg(one, d.elem, d.name);
  }
  for (const Picture& p : r.pictures) {
    page::figure(out, p, std::string(d.name) + " level " + std::to_string(p.level),
                 "level " + std::to_string(p.level), d.elem);
  }
  out += "</td></tr>\n";
}

// A row for each field.
void field_table(std::string& out, const Atlas& a) {
  out +=
      "<h2 id=\"fields\">Fields</h2>\n<table class=\"fields\">\n<thead><tr><th>field</th>"
      "<th>finite values</th><th>NaN and infinities</th><th>pictures</th></tr></thead>\n"
      "<tbody>\n";
  for (const Row& r : a.rows) field_row(out, r);
  out += "</tbody>\n</table>\n";
}

}  // namespace

std::string render_html(const Atlas& a) {
  std::string out;
  page::start(out, "zelbrix atlas of " + a.dir);
  head_table(out, a);
  attention_list(out, a);
  field_table(out, a);
  page::end(out);
  return out;
}

}  // namespace zb::atlas
