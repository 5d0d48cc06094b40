// The parts that the atlas's page and the comparison's page share: the
// style, the head of the page, escaping, pictures as data: URLs with their
// colour range in words, and what both say about a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "atlas/pictures.h"
#include "gather/field_source.h"
#include "layout/catalogue.h"

namespace zb::atlas::page {

void escape(std::string& out, std::string_view s);
// A value where there is room for a few characters only (a picture's colour
// range, a profile's axis): four significant digits, a whole number as one.
std::string short_number(double v, Elem e);

// From the doctype to the heading, with the style inside.
void start(std::string& out, const std::string& title);
void end(std::string& out);

void head_row(std::string& out, std::string_view key, const std::string& value, bool raw = false);
// The grid, the source and the files read.
void run_rows(std::string& out, const Grid& g, gather::From from,
              const std::vector<std::string>& files, std::int64_t file_count);
// How the pictures sample the faces, when they do not show every point.
void pictures_row(std::string& out, std::int32_t step);
// From the per-task files: whether every point held by several tiles agrees.
std::string recombination_check(const std::vector<std::string>& lines, std::uint64_t count);

// A picture and under it what it shows and its colour range in words.
void figure(std::string& out, const Picture& p, const std::string& alt, const std::string& caption,
            Elem elem);

// What both pages say about a run and its fields.
std::string shape_text(F f, const Grid& g);
std::string start_text(const std::string& dir, gather::From from, const Grid& g);
std::string picture_title(F f, std::int64_t level, std::int64_t levels, std::int32_t step);
// The fields of a page: every one from the input files, those the per-task
// files carry from the tasks.
std::vector<F> fields_of(gather::From from, const Grid& g);
std::int64_t file_count(gather::From from, const std::vector<std::string>& files, const Grid& g);

}  // namespace zb::atlas::page
