// The comparison of two runs as one HTML page, made as the atlas's is:
// style and pictures inside the file, no script, nothing outside it.
#include <cstdio>
#include <string_view>

#include "atlas/compare.h"
#include "atlas/page.h"
#include "map/picture.h"
#include "scan/scanner.h"

namespace zb::atlas {
namespace {

using page::escape;

// Curve colours of a vertical profile. A and B share one plot, so their two colours must stay easy
// to tell apart; the difference has a plot of its own.
constexpr map::Rgb kColourA{31, 119, 180}, kColourB{230, 97, 1}, kColourDiff{60, 60, 60};

// Returns a std::string so that the name can be joined to string literals with +, as identical()
// does.
std::string name_of(F f) { return field_def(f).name; }

// Counts here must not be negative: the cast would wrap -1 to a number near 2^64.
std::string grouped(std::int64_t n) { return companion::grouped(static_cast<std::uint64_t>(n)); }

// A value and under it the point that has it; a dash when no point where
// both runs hold a number differs.
std::string largest_cell(const Largest& l, Elem elem, const char* cls) {
  // Only a value below zero means that nothing was found. Zero is a result to print: +0 against -0
  // differs in its words and has |A - B| = 0.
  if (l.value < 0) return "<td class=\"num\">&ndash;</td>";
  return std::string("<td class=\"num\"><span class=\"") + cls + "\">" +
         map::number(l.value, elem) + "</span><div class=\"where\"><span class=\"" + cls +
         "-at\">" + point_text(l.at) + "</span></div></td>";
}

// From 0.1 % up one decimal is enough: 1 of 243 gives "0.4 %". A smaller share takes two
// significant digits, so that 3 of 100,000 reads "0.003 %" and not "0.0 %", which is kept for a
// share of exactly zero.
std::string share_text(const FieldChange& ch) {
  char buf[32];
  const double pc = 100.0 * ch.share();
  std::snprintf(buf, sizeof buf, pc >= 0.1 || pc == 0 ? "%.1f %%" : "%.2g %%", pc);
  return buf;
}

// Writes the verdict and, when something differs, a table with a row for each changed field. The
// rows follow c.changed as it stands, so it must arrive already sorted for the sentence about the
// order to hold.
void attention(std::string& out, const Comparison& c) {
  out += "<h2 id=\"attention\">Attention</h2>\n";
  if (c.changed.empty()) {
    out += "<p class=\"ok\" id=\"verdict\">The runs are identical: all " + grouped(c.fields) +
           " fields are the same, bit for bit.</p>\n";
    return;
  }
  out += "<p id=\"verdict\">" + grouped(static_cast<std::int64_t>(c.changed.size())) + " of " +
         grouped(c.fields) + " field" + (c.fields == 1 ? "" : "s") +
         " differ, the most changed first: by the share of their points that differ, then by "
         "the largest relative difference.</p>\n"
         "<table class=\"changes\">\n<thead><tr><th>field</th><th>points that differ</th>"
         "<th>largest |A &minus; B|</th><th>largest relative difference</th>"
         "<th>number, NaN, infinity swapped</th></tr></thead>\n<tbody>\n";
  for (const FieldChange& ch : c.changed) {
    const std::string name = name_of(ch.field);
    // The element type formats only |A - B|. The relative difference is a fraction even in an
    // integer field (3 against 4 gives 0.25), so it is printed as Real.
    const Elem elem = field_def(ch.field).elem;
    // The link leads to the "field-" id that field_rows() gives the same field, so the two must
    // build it alike. The name goes in unescaped and has to be free of markup characters.
    out += "<tr class=\"change\" id=\"change-" + name + "\"><td class=\"name\"><a href=\"#field-" +
           name + "\">" + name + "</a></td><td class=\"num\"><span class=\"differ\">" +
           grouped(ch.differ) + "</span> of " + grouped(ch.points) + "<div class=\"where\">" +
           share_text(ch) + "; first at " + point_text(ch.first) + "</div></td>" +
           largest_cell(ch.abs, elem, "abs") + largest_cell(ch.rel, Elem::Real, "rel") +
           "<td class=\"num" + (ch.pattern > 0 ? " bad" : "") + "\"><span class=\"pattern\">" +
           grouped(ch.pattern) + "</span></td></tr>\n";
  }
  out +=
      "</tbody>\n</table>\n<p class=\"sub\">Points are compared word for word: a NaN's payload "
      "and the sign of a zero count. The relative difference is |A &minus; B| / max(|A|, |B|) "
      "(1 where one of them is zero, 2 where the sign flips); both sizes are taken where both "
      "runs hold a number. The last column counts the points that are a number in one run and "
      "NaN or an infinity in the other, or NaN in one and an infinity in the other.</p>\n";
}

// The names carry no links, because field_rows() writes rows for changed fields only.
void identical(std::string& out, const Comparison& c) {
  out += "<h2 id=\"identical\">Identical fields</h2>\n<p class=\"identical\">";
  if (c.identical.empty()) {
    out += "None.</p>\n";
    return;
  }
  out += grouped(static_cast<std::int64_t>(c.identical.size())) +
         (c.identical.size() == 1 ? " field is" : " fields are") + " identical, bit for bit: ";
  for (std::size_t k = 0; k < c.identical.size(); ++k) {
    out += (k > 0 ? ", " : "") + name_of(c.identical[k]);
  }
  out += ".</p>\n";
}

// Draws A and B together in one plot and their difference in a second one beside it. The values
// are kept as 32-bit words, so the element type goes with them to say how they are read.
void profile_plots(std::string& out, const FieldChange& ch) {
  const FieldDef& d = field_def(ch.field);
  const Series both[] = {{"A", values_of(ch.a_values, d.elem), kColourA},
                         {"B", values_of(ch.b_values, d.elem), kColourB}};
  std::vector<double> diff;
  // Stops at the shorter of the two, so that vectors of unequal length are not read past their
  // end.
  for (std::size_t k = 0; k < ch.a_values.size() && k < ch.b_values.size(); ++k) {
    diff.push_back(difference(ch.a_values[k], ch.b_values[k], d.elem));
  }
  // diff is moved into the series and must not be used after this. Its plot is labelled as Real
  // whatever the field's own type.
  const Series one[] = {{"A - B", std::move(diff), kColourDiff}};
  out += "<div class=\"level\">" + profile_svg(both, d.elem, d.name) +
         profile_svg(one, Elem::Real, std::string(d.name) + ": A - B") + "</div>";
}

// With nothing changed even the heading is left out, as attention() has already given the verdict.
void field_rows(std::string& out, const Comparison& c) {
  if (c.changed.empty()) return;
  out +=
      "<h2 id=\"fields\">Fields that differ</h2>\n<table class=\"fields\">\n<thead><tr>"
      "<th>field</th><th>A, B and A &minus; B at the chosen levels (A and B on one colour scale; "
      "A &minus; B blue below zero, red above, NaN where a number turned NaN or infinite or "
      "back)</th></tr></thead>\n<tbody>\n";
  for (const FieldChange& ch : c.changed) {
    const FieldDef& d = field_def(ch.field);
    // The two plural endings go opposite ways: 1 gives "1 point differs", 2 gives "2 points
    // differ".
    out += "<tr id=\"field-" + name_of(ch.field) + "\" class=\"field\"><td class=\"name\">" +
           d.name + "<div class=\"sub\"><span class=\"num\">" + ch.shape +
           "</span><br><span class=\"num\">" + std::to_string(ch.levels) + "</span>" +
           (ch.profile       ? " vertical profile"
            : ch.levels == 1 ? " level"
                             : " levels") +
           "<br>" + grouped(ch.differ) + " point" + (ch.differ == 1 ? "" : "s") + " differ" +
           (ch.differ == 1 ? "s" : "") + "</div>";
    // The note is free text and is escaped, unlike the catalogue name and the shape beside it.
    if (!ch.note.empty()) {
      out += "<div class=\"note\">";
      escape(out, ch.note);
      out += "</div>";
    }
    out += "</td><td class=\"pictures\">";
    if (ch.profile) profile_plots(out, ch);
    for (const LevelPictures& p : ch.pictures) {
      // The level is taken from A's picture and captions all three, so the pictures of one entry
      // must be of the same level.
      const std::string level = "level " + std::to_string(p.a.level);
      out += "<div class=\"level\">";
      page::figure(out, p.a, std::string(d.name) + " A " + level, "A, " + level, d.elem);
      page::figure(out, p.b, std::string(d.name) + " B " + level, "B, " + level, d.elem);
      // Drawn as Real so that the ends of the range keep their decimals, which an integer field's
      // own type would round away.
      page::figure(out, p.diff, std::string(d.name) + " A-B " + level, "A \u2212 B, " + level,
                   Elem::Real);
      out += "</div>";
    }
    out += "</td></tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

}  // namespace

std::string render_comparison_html(const Comparison& c) {
  std::string out;
  page::start(out, "zelbrix comparison of " + c.dir_a + " and " + c.dir_b);
  out += "<table class=\"head\">\n";
  page::head_row(out, "run A", c.dir_a);
  page::head_row(out, "run B", c.dir_b);
  page::head_row(out, "start of A", c.start_a);
  // The dates without where they were read: marked when they differ.
  const auto date = [](const std::string& s) { return s.substr(0, s.find(" (read from")); };
  // Without the marker find() gives npos and the whole text is compared, as for a start that could
  // not be read. The marker has to match the wording in page::start_text, or the same date read
  // from two different files would be marked as a difference.
  if (date(c.start_a) == date(c.start_b)) {
    page::head_row(out, "start of B", c.start_b);
  } else {
    // The row is written raw to keep the span, so the text inside it has to be escaped here first.
    std::string b = "<span class=\"bad\">";
    escape(b, c.start_b);
    page::head_row(out, "start of B", b + "</span>", true);
  }
  page::run_rows(out, c.grid, c.from, c.files, c.file_count);
  page::head_row(out, "fields compared", grouped(c.fields));
  page::head_row(out, "fields that differ",
                 std::string(c.changed.empty() ? "<span class=\"ok\">" : "<span class=\"bad\">") +
                     grouped(static_cast<std::int64_t>(c.changed.size())) + "</span>",
                 true);
  // The step of the first field that has pictures speaks for the whole page; fields without any
  // are passed over, and if none has pictures the row is left out.
  for (const FieldChange& ch : c.changed) {
    if (ch.pictures.empty()) continue;
    page::pictures_row(out, ch.pictures.front().a.step);
    break;
  }
  // Left out for the input files, because a count of zero would make the row claim that tiles were
  // checked and agree.
  if (c.from == gather::From::Tasks) {
    page::head_row(out, "recombination check",
                   page::recombination_check(c.disagreements, c.disagreement_count), true);
  }
  out += "</table>\n";
  attention(out, c);
  identical(out, c);
  field_rows(out, c);
  page::end(out);
  return out;
}

}  // namespace zb::atlas
