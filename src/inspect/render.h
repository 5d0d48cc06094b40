// How the inspector's findings are written: one renderer a run, text or
// JSON, chosen once; the walk over the records (inspect.cpp) tells it what
// it found in the order it is to be shown, and never asks which one it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "inspect/inspect.h"
#include "inspect/stats.h"
#include "layout/views.h"
#include "scan/scanner.h"

namespace zb::inspect {

class Renderer {
 public:
  virtual ~Renderer() = default;

  // A file that gave nothing else to show.
  virtual void unreadable(std::string_view file, const std::string& error) = 0;

  // The text dump of the sea-ice field: what it is, its size and lines.
  virtual void dump(std::string_view file, std::uint64_t bytes, std::uint64_t lines) = 0;

  // The listing: a head, every record with its items, an end saying what
  // went wrong, if anything, and whether the walk stopped at `max_listed`.
  virtual void listing_begin(std::string_view file, const FileLayout* layout, std::uint64_t bytes,
                             std::size_t records) = 0;
  // `rl` when the file's layout is known; `beyond`: payload bytes past its items.
  virtual void record_begin(std::size_t k, const scan::RecordSpan& r, const RecordLayout* rl,
                            std::uint64_t beyond) = 0;
  virtual void item(std::size_t index, const ItemLayout& it, const ItemStats& s) = 0;
  virtual void record_end(const RecordLayout* rl) = 0;
  virtual void listing_end(const Outcome& o, bool stopped, std::uint64_t max_listed) = 0;

  // The values of one level of an item: a list of values, or a grid of
  // rows on one face or on each face, handed over in runs of elements;
  // `first` is the position of the run's first element in its list or row.
  virtual void values_begin(std::string_view file, std::int64_t record, const ItemLayout& it,
                            std::int64_t level) = 0;
  virtual void list_begin() = 0;
  virtual void list_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t first) = 0;
  virtual void list_end() = 0;
  virtual void faces_begin() = 0;
  virtual void face_begin(const ItemLayout& it, std::int64_t face, bool first) = 0;
  virtual void row_begin(std::int64_t j) = 0;
  virtual void row_values(Elem e, const std::uint32_t* w, std::size_t n, std::int64_t first) = 0;
  virtual void row_end() = 0;
  virtual void face_end() = 0;
  virtual void faces_end() = 0;
};

// Appending to `out`.
std::unique_ptr<Renderer> text_renderer(std::string& out);
std::unique_ptr<Renderer> json_renderer(std::string& out);

// "input", "per-task" or "server".
const char* kind_text(FileKind k);

// printf-style formatting appended to `out`.
void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zb::inspect
