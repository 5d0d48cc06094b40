/*
 * Finds a run's start date and hour in its files or in an option text, checks them against the
 * calendar and turns them into a units string and an hour count. For files, read_start_date picks
 * file and record from the layout tables, words_of takes four words out of that record, and
 * start_date_from_words interprets them. Words that form no date give a marked fallback, whereas a
 * bad option text gives no result at all. A file that cannot supply the words ends in
 * companion::Error.
 */
#include "startdate/startdate.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "companion/paths.h"
#include "companion/platform.h"
#include "layout/input_tables.h"
#include "layout/task_tables.h"
#include "scan/scanner.h"

namespace zb::startdate {
namespace {

using companion::Error;

// 2024 and 2000 are leap years, 1900 is not.
bool leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A day of the standard calendar since it took its present form (from
// 1583, after the days dropped in October 1582), and an hour of it.
bool valid_date(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) {
  static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be checked before it is used as an index into kDays.
  if (year < 1583 || year > 9999 || month < 1 || month > 12 || hour < 0 || hour > 23) return false;
  const std::int32_t days = kDays[month - 1] + (month == 2 && leap(year) ? 1 : 0);
  return day >= 1 && day <= days;
}

std::string units_of(std::int32_t year, std::int32_t month, std::int32_t day) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "hours since %04d-%02d-%02d 00:00:00", static_cast<int>(year),
                static_cast<int>(month), static_cast<int>(day));
  return buf;
}

// The byte offset of item `name` in a record of `items`.
std::uint64_t offset_of(const std::vector<ItemDef>& items, std::string_view name, const Grid& g) {
  std::uint64_t at = 0;
  for (const ItemDef& it : items) {
    if (name == it.name) return at;
    at += static_cast<std::uint64_t>(item_elements(it, g)) * 4u;
  }
  throw Error("no item " + std::string(name) + " in the record");
}

// idat(1 ... 3) and ihrst from record `record` (from 0) of `path`, whose
// items are `items`.
std::array<std::int32_t, 4> words_of(const std::string& path, std::size_t record,
                                     const std::vector<ItemDef>& items, const Grid& g) {
  const companion::WholeFile map(path);
  if (!map.ok()) throw Error(path + ": " + map.error() + " (give the date with --date)");
  // The walk ends with the wanted record, so damage further on does not prevent reading the date.
  const scan::Scan scan = scan::scan_records(map.bytes(), record + 1);
  if (scan.records.size() <= record) {
    throw Error(path + ": no record " + std::to_string(record + 1) + " with the run's date" +
                (scan.damage ? ": " + scan.damage->message() : std::string()));
  }
  const scan::RecordSpan& r = scan.records[record];
  const std::uint64_t idat = offset_of(items, "idat", g), ihrst = offset_of(items, "ihrst", g);
  // idat takes three words and ihrst one. Without this test a short record would leave zeros in
  // `w`, which would pass for words read from the file.
  if (r.length < idat + 12 || r.length < ihrst + 4) {
    throw Error(path + ": record " + std::to_string(record + 1) +
                " is too short for idat and ihrst");
  }
  std::array<std::int32_t, 4> w{};
  scan::copy_payload(map.bytes(), r, idat, 12, w.data());
  scan::copy_payload(map.bytes(), r, ihrst, 4, w.data() + 3);
  return w;
}

}  // namespace

// The words come as month, day, year, hour, while valid_date and units_of want the year first. {7,
// 15, 1995, 12} gives "hours since 1995-07-15 00:00:00" with the value 12. The words are kept even
// when they form no date, so the caller can still show them.
StartDate start_date_from_words(const std::array<std::int32_t, 4>& w, const std::string& origin) {
  StartDate t;
  t.origin = origin;
  t.words = w;
  t.valid = valid_date(w[2], w[0], w[1], w[3]);
  t.units = t.valid ? units_of(w[2], w[0], w[1]) : units_of(1970, 1, 1);
  t.hours = t.valid ? w[3] : 0;
  return t;
}

std::optional<StartDate> start_date_from_option(const std::string& text) {
  // YYYY-MM-DDTHH: digits everywhere but at 4, 7 and 10.
  if (text.size() != 13 || text[4] != '-' || text[7] != '-' || text[10] != 'T') return std::nullopt;
  // After this check std::stoi sees nothing but digits, at most four of them, so it cannot throw.
  for (std::size_t k : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12}) {
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::stoi(text.substr(at, n)); };
  const std::int32_t y = num(0, 4), m = num(5, 2), d = num(8, 2), h = num(11, 2);
  // "1996-02-29T06" passes, "1995-02-29T06" does not. `words` stays unset and `valid` keeps its
  // default of true.
  if (!valid_date(y, m, d, h)) return std::nullopt;
  StartDate t;
  t.origin = "--date";
  t.units = units_of(y, m, d);
  t.hours = h;
  return t;
}

StartDate read_start_date(const std::string& dir, gather::From from, const Grid& g) {
  if (from == gather::From::Inputs) {
    for (const InputFile& f : input_files()) {
      if (std::string_view(f.name) != "ctlblk.dat") continue;
      const std::string path = companion::path_in(dir, f.name);
      return start_date_from_words(words_of(path, 0, f.records.at(0).items, g), f.name);
    }
    throw Error("no control block among the input files");
  }
  // Value record B of task 0's "const." file carries the same words.
  for (const TaskFile& f : task_files(g)) {
    if (std::string_view(f.stem) != "const.") continue;
    // `r` counts tile records too, because it is also the record's position in the file that
    // words_of has to reach. The record is found by its item name, so it may move within the table
    // without a change here.
    for (std::size_t r = 0; r < f.records.size(); ++r) {
      const RecordEntry& e = f.records[r];
      if (e.is_tile) continue;
      for (const ItemDef& it : e.items) {
        if (std::string_view(it.name) != "idat") continue;
        const std::string name = task_file_name(f.stem, 0);
        return start_date_from_words(words_of(companion::path_in(dir, name), r, e.items, g), name);
      }
    }
  }
  throw Error("no record of the per-task files carries idat");
}

}  // namespace zb::startdate
