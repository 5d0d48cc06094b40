// The run's start date and hour as the tool keeps them (idat as month, day,
// year; ihrst as the hour), read from "ctlblk.dat" or from value record B of
// task 0's "const." file, or given on the command line. The export writes it
// as the time of its fields; the atlas shows it in its head.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "gather/field_source.h"
#include "layout/catalogue.h"

namespace zb::startdate {

struct StartDate {
  // "hours since YYYY-MM-DD 00:00:00"; the value is the start hour.
  std::string units;
  double hours = 0;
  // Where the date came from: "ctlblk.dat", "const.0000" or "--date".
  std::string origin;
  // The words as read (idat(1), idat(2), idat(3), ihrst); unset for --date.
  std::optional<std::array<std::int32_t, 4>> words;
  // False when the words form no date: the units then count from
  // 1970-01-01 and the value is 0.
  bool valid = true;
};

// From idat (month, day, year) and ihrst as read from `origin`.
StartDate start_date_from_words(const std::array<std::int32_t, 4>& words,
                                const std::string& origin);

// "YYYY-MM-DDTHH", or nothing when `text` is not a valid date and hour.
std::optional<StartDate> start_date_from_option(const std::string& text);

// Reads the words from the run directory. companion::Error with a one-line
// message when the file is missing or too short.
StartDate read_start_date(const std::string& dir, gather::From from, const Grid& g);

}  // namespace zb::startdate
