/*
 * Builds the shared pieces of HTML by appending text to a string that the caller owns, so the
 * order of the calls is the order of the page. The caller begins with start, which leaves the body
 * open, and finishes with end, which closes it; table rows from head_row and its users must stand
 * inside a table the caller opens. Plain text passes through escape on its way into the markup,
 * while strings that are already markup, such as the one from recombination_check, need the raw
 * form of head_row. The remaining functions turn a grid, a field or a list of files into the words
 * and counts shown.
 */
#include "atlas/page.h"

#include <cstdio>

#include "companion/error.h"
#include "scan/scanner.h"
#include "startdate/startdate.h"

namespace zb::atlas::page {
namespace {

// The rows fit a window 1,280 pixels wide: the pictures show at their own
// size (a pixel a point on the sampled grid), three to a line, and the
// columns beside them keep to a few short words and numbers each.
constexpr std::string_view kStyle = R"(
body{font-family:sans-serif;margin:1em;color:#222;background:#fff}
h1{font-size:1.5em;margin:0 0 .5em;overflow-wrap:anywhere}
h2{font-size:1.15em;margin:1.2em 0 .4em}
table{border-collapse:collapse}
table.head td,table.head th{text-align:left;padding:.15em .8em .15em 0;vertical-align:top}
table.head td{overflow-wrap:anywhere}
table.fields th,table.fields td,table.changes th,table.changes td{border:1px solid #ccc;padding:.25em .45em;vertical-align:top}
table.fields th,table.changes th{background:#eee;position:sticky;top:0;text-align:left}
table.fields td:not(.pictures){width:1%}
.num{font-family:monospace;white-space:nowrap}
td.num{text-align:right}
td.name{font-weight:bold;font-family:monospace;white-space:nowrap}
tr.attention td{background:#fff3cd}
tr.attention td.name::after{content:" \26A0";color:#b35900}
.bad{color:#b00020;font-weight:bold}
.ok{color:#1b6e20}
.sub{font-weight:normal;font-size:.8em;color:#555;font-family:sans-serif}
.note{font-size:.8em;color:#555;font-weight:normal;font-family:sans-serif;white-space:normal;max-width:15em}
dl.kv{display:grid;grid-template-columns:auto auto;gap:0 .6em;margin:0;font-size:.9em}
dl.kv dt{color:#555}
dl.kv dd{margin:0;text-align:right}
div.level{white-space:nowrap}
figure{display:inline-block;margin:0 .4em .4em 0;vertical-align:top;white-space:normal}
figure img{display:block;border:1px solid #ddd;image-rendering:pixelated}
figcaption{font-size:.8em;color:#555}
.bar{display:inline-block;width:4em;height:.75em;vertical-align:middle;border:1px solid #999}
.where{font-size:.85em;color:#555;white-space:nowrap}
svg.profile{display:inline-block;vertical-align:top;margin:0 .4em .4em 0}
svg.profile text.axis{font-style:italic}
p.identical{overflow-wrap:anywhere}
ul.attention li{margin:.15em 0}
)";

// A CSS gradient through the colours of a scale, left to right.
template <typename Scale>
std::string gradient(const char* name, Scale scale) {
  // The class name must match the one that figure puts on its bar, or the bar shows no colours.
  std::string s = std::string(".") + name + "{background:linear-gradient(to right";
  // Nine stops at eighths of the scale. The percentage is a whole-number division, so k = 1 takes
  // the colour at 0.125 and stands at 12%, and k = 8 takes the colour at 1 and stands at 100%.
  for (int k = 0; k <= 8; ++k) {
    const map::Rgb c = scale(k / 8.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, ",rgb(%d,%d,%d) %d%%", c.r, c.g, c.b, k * 100 / 8);
    s += buf;
  }
  return s + ")}\n";
}

// Appends the bytes in base64, three bytes to four digits of six bits, on one line without breaks.
void base64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Read as unsigned, so that a byte of 0x80 or more is not a negative number when it is shifted
  // into place.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Rounds up to whole groups of four digits: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (n + 2) / 3 * 4);
  std::size_t k = 0;
  for (; k + 3 <= n; k += 3) {
    const std::uint32_t v = (std::uint32_t{p[k]} << 16) | (std::uint32_t{p[k + 1]} << 8) | p[k + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One or two bytes are left over; the missing ones count as zero and padding fills the group.
  // The single byte 0x4D gives digits 19 and 16, hence "TQ==", while two bytes give three digits
  // and one "=".
  if (k < n) {
    const std::uint32_t v =
        (std::uint32_t{p[k]} << 16) | (k + 1 < n ? std::uint32_t{p[k + 1]} << 8 : 0);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += k + 1 < n ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
}

std::string ordinal(std::int32_t n) {
  // The last two digits are tested before the last one, since 11, 12 and 13 break the pattern: 21
  // gives "21st", but 11 and 111 give "11th" and "111th".
  const char* suffix = (n % 100 >= 11 && n % 100 <= 13) ? "th"
                       : n % 10 == 1                    ? "st"
                       : n % 10 == 2                    ? "nd"
                       : n % 10 == 3                    ? "rd"
                                                        : "th";
  return std::to_string(n) + suffix;
}

}  // namespace

// Goes through the text once, so the ampersands it writes are not escaped again. The double quote
// is included because figure puts text inside a double-quoted attribute. The text must not be a
// view of out itself, whose storage can move as it grows.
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

std::string short_number(double v, Elem e) {
  char buf[64];
  // As a real, 123456 becomes "1.235e+05"; as any other element it keeps all its digits.
  std::snprintf(buf, sizeof buf, e == Elem::Real ? "%.4g" : "%.0f", v);
  return buf;
}

void start(std::string& out, const std::string& title) {
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  escape(out, title);
  out += "</title>\n<style>";
  out += kStyle;
  out += gradient("viridis", map::viridis);
  out += gradient("diverging", map::diverging);
  out += "</style>\n</head>\n<body>\n<h1>";
  escape(out, title);
  out += "</h1>\n";
}

void end(std::string& out) { out += "</body>\n</html>\n"; }

void head_row(std::string& out, std::string_view key, const std::string& value, bool raw) {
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

void run_rows(std::string& out, const Grid& g, gather::From from,
              const std::vector<std::string>& files, std::int64_t file_count) {
  char grid[160];
  std::snprintf(grid, sizeof grid, "%d,%d,%d,%d,%d,%d,%d,%d (%d tasks)", g.im, g.jm, g.nm, g.lm,
                g.ilm, g.jlm, g.ixm, g.jym, g.tasks());
  head_row(out, "grid", grid);
  head_row(out, "source",
           from == gather::From::Tasks ? "the per-task files, recombined" : "the input files");
  std::string text = companion::grouped(static_cast<std::uint64_t>(file_count)) + ":";
  // The count before the colon may exceed the names listed, because a name from the per-task files
  // stands for one file per task.
  for (std::size_t k = 0; k < files.size(); ++k) text += (k > 0 ? ", " : " ") + files[k];
  head_row(out, "files", text);
}

void pictures_row(std::string& out, std::int32_t step) {
  head_row(out, "pictures",
           step == 1 ? std::string("every point of each face")
                     : "every " + std::to_string(step) +
                           "th point along each face; a drawn point shows NaN or an infinity "
                           "when any point it stands for holds one");
}

// Returns markup, so each line is escaped here and the result has to go into head_row as raw.
// Count covers all disagreements and lines may hold only the first of them: with 20 lines and a
// count of 50, the list ends in "...".
std::string recombination_check(const std::vector<std::string>& lines, std::uint64_t count) {
  if (count == 0) return "<span class=\"ok\">every point held by several tiles agrees</span>";
  std::string check = "<span class=\"bad\">" + gather::disagreements_between(count, "tiles") +
                      "</span><ul class=\"disagreements\">";
  for (const std::string& line : lines) {
    check += "<li>";
    escape(check, line);
    check += "</li>";
  }
  if (lines.size() < count) check += "<li>...</li>";
  return check + "</ul>";
}

void figure(std::string& out, const Picture& p, const std::string& alt, const std::string& caption,
            Elem elem) {
  out += "<figure><img class=\"level\" alt=\"";
  escape(out, alt);
  out += "\" src=\"data:image/png;base64,";
  base64(out, p.png);
  out += "\"><figcaption>";
  escape(out, caption);
  out += "<br>";
  // The range is missing when there was nothing to scale by. On a difference that means no number
  // differs, yet points where a number became NaN or an infinity can still be drawn.
  if (p.range) {
    const char* bar = p.palette == map::Palette::Diverging ? "diverging" : "viridis";
    out += "<span class=\"range\">" + short_number(p.range->first, elem) + " <span class=\"bar " +
           bar + "\"></span> " + short_number(p.range->second, elem) + "</span>";
  } else {
    out += p.palette == map::Palette::Diverging ? "no number differs" : "no finite value";
  }
  out += "</figcaption></figure>";
}

std::string shape_text(F f, const Grid& g) {
  const Extents e = shape_extents(field_def(f).shape, g);
  std::string s;
  for (std::int32_t k = 0; k < e.rank; ++k) {
    s += (k > 0 ? " x " : "") + std::to_string(e.dims[static_cast<std::size_t>(k)]);
  }
  return s;
}

std::string start_text(const std::string& dir, gather::From from, const Grid& g) {
  try {
    const startdate::StartDate t = startdate::read_start_date(dir, from, g);
    // The words are month, day, year and hour, so 1, 15, 2000, 6 reads "2000-01-15, hour 06". An
    // invalid date is shown word for word in stored order.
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
  } catch (const companion::Error& e) {
    return std::string("not read: ") + e.what();
  }
}

std::string picture_title(F f, std::int64_t level, std::int64_t levels, std::int32_t step) {
  std::string title = std::string(field_def(f).name) + " level " + std::to_string(level) + " of " +
                      std::to_string(levels);
  if (step > 1) title += ", every " + ordinal(step) + " point";
  return title;
}

std::vector<F> fields_of(gather::From from, const Grid& g) {
  std::vector<F> fields;
  for (int k = 0; k < kFieldCount; ++k) {
    // Relies on the values of F running from 0 to kFieldCount - 1; the result keeps that order.
    const F f = static_cast<F>(k);
    if (from == gather::From::Inputs || gather::in_task_files(f, g)) fields.push_back(f);
  }
  return fields;
}

std::int64_t file_count(gather::From from, const std::vector<std::string>& files, const Grid& g) {
  const auto n = static_cast<std::int64_t>(files.size());
  // Three names and 24 tasks make 72 files.
  return from == gather::From::Inputs ? n : n * g.tasks();
}

}  // namespace zb::atlas::page
