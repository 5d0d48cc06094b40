// Shared by the tests of zelbrix-atlas: the rows of a page (as written, or
// as a browser's DOM gives them back) cut out by field, with their numbers,
// pictures and plots.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zbtest {

struct PageRow {
  std::string cls;                // the row's class attribute
  std::vector<std::string> nums;  // shape, levels, min, mean, max, NaN, +Inf, -Inf
  std::vector<std::string> svgs;  // the line plots of a vertical profile
  std::vector<std::string> alts;  // the pictures' alt texts
  std::vector<std::string> srcs;  // and their sources
  std::string text;               // the whole row
};

// The text between `open` and the next `close` after each `open`.
inline std::vector<std::string> between(const std::string& text, const std::string& open,
                                        const std::string& close) {
  std::vector<std::string> out;
  for (std::size_t a = text.find(open); a != std::string::npos; a = text.find(open, a)) {
    a += open.size();
    const std::size_t b = text.find(close, a);
    if (b == std::string::npos) break;
    out.push_back(text.substr(a, b - a));
    a = b;
  }
  return out;
}

// Rows by field name, from `<tr id="field-NAME" class="...">` to `</tr>`.
inline std::map<std::string, PageRow> page_rows(const std::string& page) {
  std::map<std::string, PageRow> rows;
  const std::string open = "<tr id=\"field-";
  for (std::size_t a = page.find(open); a != std::string::npos; a = page.find(open, a + 1)) {
    const std::size_t to = page.find("</tr>", a);
    PageRow r;
    r.text = page.substr(a, to == std::string::npos ? std::string::npos : to - a);
    const std::size_t name_end = r.text.find('"', open.size());
    const std::string name = r.text.substr(open.size(), name_end - open.size());
    r.cls = between(r.text, "class=\"", "\"").front();
    for (const std::string& cell : between(r.text, " class=\"num", "</")) {
      r.nums.push_back(cell.substr(cell.find('>') + 1));
    }
    r.svgs = between(r.text, "<svg class=\"profile\"", "</svg>");
    r.alts = between(r.text, "<img class=\"level\" alt=\"", "\"");
    r.srcs = between(r.text, " src=\"", "\"");
    rows[name] = r;
  }
  return rows;
}

}  // namespace zbtest
