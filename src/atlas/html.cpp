// The atlas as one HTML page: style and pictures inside the file (the
// pictures as data: URLs), no script, no link to anything outside it, so
// that it opens offline in any browser.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "atlas/atlas.h"
#include "check/records.h"

namespace zb::atlas {
namespace {

constexpr std::string_view kStyle = R"(
body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em;margin:0 0 .5em}
h2{font-size:1.15em;margin:1.2em 0 .4em}
table{border-collapse:collapse}
table.head td,table.head th{text-align:left;padding:.15em .8em .15em 0;vertical-align:top}
table.fields th,table.fields td{border:1px solid #ccc;padding:.25em .5em;vertical-align:top}
table.fields th{background:#eee;position:sticky;top:0}
td.num{text-align:right;font-family:monospace;white-space:nowrap}
td.name{font-weight:bold;font-family:monospace}
tr.attention td{background:#fff3cd}
tr.attention td.name::after{content:" \26A0";color:#b35900}
.bad{color:#b00020;font-weight:bold}
.ok{color:#1b6e20}
.note{font-size:.85em;color:#555;font-weight:normal;font-family:sans-serif}
td.pictures{white-space:nowrap}
table.fields td:not(.pictures){width:1%;white-space:nowrap}
figure{display:inline-block;margin:0 .4em .4em 0}
figure img{width:240px;height:auto;border:1px solid #ddd}
figcaption{font-size:.8em;color:#555}
ul.attention li{margin:.15em 0}
)";

void escape(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void base64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  out.reserve(out.size() + (n + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= n; k += 3) {
    const std::uint32_t v = (std::uint32_t{p[k]} << 16) | (std::uint32_t{p[k + 1]} << 8) | p[k + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (k < n) {
    const std::uint32_t v =
        (std::uint32_t{p[k]} << 16) | (k + 1 < n ? std::uint32_t{p[k + 1]} << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += k + 1 < n ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string number(double v, Elem e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, e == Elem::Real ? "%.7g" : "%.0f", v);
  return buf;
}

// The row's anchor: "field-" and the catalogue name.
std::string anchor(const Row& r) { return std::string("field-") + field_def(r.field).name; }

void head_row(std::string& out, std::string_view key, const std::string& value, bool raw = false) {
  out += "<tr><th>";
  out += key;
  out += "</th><td>";
  if (raw) {
    out += value;
  } else {
    escape(out, value);
  }
  out += "</td></tr>\n";
}

void count_cell(std::string& out, std::int64_t n) {
  out += n > 0 ? "<td class=\"num bad\">" : "<td class=\"num\">";
  out += check::grouped(static_cast<std::uint64_t>(n));
  out += "</td>";
}

}  // namespace

std::string render_html(const Atlas& a) {
  const bool tasks = a.from == gather::From::Tasks;
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  escape(out, "zelbrix atlas of " + a.dir);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>zelbrix atlas of ";
  escape(out, a.dir);
  out += "</h1>\n<table class=\"head\">\n";
  const Grid& g = a.grid;
  char grid[160];
  std::snprintf(grid, sizeof grid, "%d,%d,%d,%d,%d,%d,%d,%d (%d tasks)", g.im, g.jm, g.nm, g.lm,
                g.ilm, g.jlm, g.ixm, g.jym, g.tasks());
  head_row(out, "run directory", a.dir);
  head_row(out, "grid", grid);
  head_row(out, "start", a.start);
  head_row(out, "source", tasks ? "the per-task files, recombined" : "the input files");
  std::string files = check::grouped(static_cast<std::uint64_t>(a.file_count)) + ":";
  for (std::size_t k = 0; k < a.files.size(); ++k) files += (k > 0 ? ", " : " ") + a.files[k];
  head_row(out, "files", files);
  head_row(out, "fields", std::to_string(a.rows.size()));
  for (const Row& r : a.rows) {
    if (r.pictures.empty()) continue;
    const std::int32_t step = r.pictures.front().step;
    head_row(out, "pictures",
             step == 1 ? std::string("every point of each face")
                       : "every " + std::to_string(step) +
                             "th point along each face; a drawn point shows NaN or an infinity "
                             "when any point it stands for holds one");
    break;
  }
  if (tasks) {
    std::string check;
    if (a.disagreement_count == 0) {
      check = "<span class=\"ok\">every point held by several tiles agrees</span>";
    } else {
      check = "<span class=\"bad\">" + check::grouped(a.disagreement_count) + " disagreement" +
              (a.disagreement_count == 1 ? "" : "s") +
              " between tiles</span><ul class=\"disagreements\">";
      for (const std::string& line : a.disagreements) {
        check += "<li>";
        escape(check, line);
        check += "</li>";
      }
      if (a.disagreements.size() < a.disagreement_count) check += "<li>...</li>";
      check += "</ul>";
    }
    head_row(out, "recombination check", check, true);
  }
  out += "</table>\n";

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

  out +=
      "<h2 id=\"fields\">Fields</h2>\n<table class=\"fields\">\n<thead><tr><th>field</th>"
      "<th>shape</th><th>levels</th><th>minimum</th><th>mean</th><th>maximum</th>"
      "<th>NaN</th><th>+Inf</th><th>&minus;Inf</th><th>pictures</th></tr></thead>\n<tbody>\n";
  for (const Row& r : a.rows) {
    const FieldDef& d = field_def(r.field);
    const inspect::Stats& s = r.stats;
    out += "<tr id=\"" + anchor(r) + "\" class=\"field" +
           (r.attention().empty() ? "" : " attention") + "\"><td class=\"name\">" + d.name;
    if (!r.note.empty()) {
      out += "<div class=\"note\">";
      escape(out, r.note);
      out += "</div>";
    }
    out += "</td><td class=\"num\">" + r.shape + "</td><td class=\"num\">" +
           std::to_string(r.levels) + "</td>";
    if (s.counted > 0) {
      out += "<td class=\"num\">" + number(s.min, d.elem) + "</td><td class=\"num\">" +
             number(s.sum / static_cast<double>(s.counted), Elem::Real) +
             "</td><td class=\"num\">" + number(s.max, d.elem) + "</td>";
    } else {
      out +=
          "<td class=\"num\">&ndash;</td><td class=\"num\">&ndash;</td>"
          "<td class=\"num\">&ndash;</td>";
    }
    count_cell(out, s.nan);
    count_cell(out, s.inf - s.minus_inf);
    count_cell(out, s.minus_inf);
    out += "<td class=\"pictures\">";
    if (r.profile) out += "vertical profile";
    for (const Picture& p : r.pictures) {
      const std::string label = std::string(d.name) + " level " + std::to_string(p.level);
      out += "<figure><img class=\"level\" alt=\"" + label + "\" src=\"data:image/png;base64,";
      base64(out, p.png);
      out += "\"><figcaption>level " + std::to_string(p.level) + "</figcaption></figure>";
    }
    out += "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n</body>\n</html>\n";
  return out;
}

}  // namespace zb::atlas
