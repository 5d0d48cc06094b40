// Global fields recombined from the per-task files: every tile put back in
// its place, and every point that more than one tile holds checked against
// the first task that gave it.
#include <algorithm>
#include <array>
#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "companion/error.h"
#include "companion/paths.h"
#include "companion/platform.h"
#include "gather/sources.h"
#include "layout/grid.h"
#include "layout/masked.h"
#include "layout/task_tables.h"
#include "layout/views.h"
#include "scan/scanner.h"

namespace zb::gather {
namespace {

using companion::grouped;

// A file mapped and its framing walked.
struct OpenFile {
  std::string path;
  std::unique_ptr<companion::WholeFile> map;
  scan::Scan scan;
};

// "" when `path` could be mapped and walked, else why not; whether it is
// there at all the mapping tells (f.map->missing()).
std::string try_open(const std::string& path, OpenFile& f) {
  f.path = path;
  f.map = std::make_unique<companion::WholeFile>(path);
  if (!f.map->ok()) return f.map->error();
  f.scan = scan::scan_records(f.map->bytes());
  if (f.scan.damage) return f.scan.damage->message();
  return {};
}

// `bytes` payload bytes of record `record` from payload byte `from` on, as
// 32-bit words: a pointer into the mapping when they lie in one piece on a
// 4-byte boundary, else a copy in `scratch`.
const std::uint32_t* words_at(const OpenFile& f, std::size_t record, std::uint64_t from,
                              std::uint64_t bytes, std::vector<std::uint32_t>& scratch) {
  // check_sizes has held every record to the length of its items: a read
  // never leaves its record.
  assert(record < f.scan.records.size() && bytes % 4 == 0 &&
         from + bytes <= f.scan.records[record].length);
  scratch.resize(bytes / 4);
  const scan::Segmented view = scan::payload_view(f.map->bytes(), f.scan.records[record]);
  auto* into = reinterpret_cast<unsigned char*>(scratch.data());
  const unsigned char* q = view.range(from, bytes, into);
  if (q != into && reinterpret_cast<std::uintptr_t>(q) % 4 != 0) {
    std::memcpy(into, q, bytes);
    q = into;
  }
  return reinterpret_cast<const std::uint32_t*>(q);
}

// A logical shows as the integer it is stored as, like the other words the
// tiles disagree on.
std::string show(std::uint32_t w, Elem e) {
  return companion::show_word(w, e == Elem::Real ? Elem::Real : Elem::Integer);
}

// A real compares unequal to 0.0 unless it is +0.0 or -0.0 (a NaN does).
std::string bad_grid_hint() { return " (a different grid? see --grid)"; }

// A tile record: slices [slice, slice + levels) of a field.
struct TilePart {
  std::size_t file, record;
  std::int64_t slice;
  std::int32_t levels;
  bool masked;
};
// A whole array inside a value record.
struct WholePart {
  std::size_t file, record;
  std::uint64_t offset;
};

struct TaskPlaces {
  std::vector<TaskFile> files;
  std::array<std::vector<TilePart>, kFieldCount> tiles;
  std::array<std::optional<WholePart>, kFieldCount> whole;
};

// A field cut by a masked operation recombines by the hand-out rule.
TaskPlaces task_places(const Grid& g) {
  TaskPlaces p{task_files(g), {}, {}};
  for (std::size_t fi = 0; fi < p.files.size(); ++fi) {
    const auto& recs = p.files[fi].records;
    for (std::size_t ri = 0; ri < recs.size(); ++ri) {
      const RecordEntry& e = recs[ri];
      if (e.is_tile) {
        p.tiles[static_cast<int>(e.field)].push_back(
            {fi, ri, e.slice, e.lmax, changes_field(e.extractor)});
        continue;
      }
      std::uint64_t offset = 0;
      for (const ItemDef& it : e.items) {
        auto& slot = p.whole[static_cast<int>(it.field)];
        if (it.source == Source::Field && !slot) slot = WholePart{fi, ri, offset};
        offset += static_cast<std::uint64_t>(item_elements(it, g)) * 4u;
      }
    }
  }
  return p;
}

bool covered(const TaskPlaces& p, F f, const Grid& g) {
  if (p.whole[static_cast<int>(f)]) return true;
  std::vector<bool> have(static_cast<std::size_t>(slice_count(f, g)), false);
  for (const TilePart& t : p.tiles[static_cast<int>(f)]) {
    for (std::int64_t s = t.slice; s < t.slice + t.levels && s < std::ssize(have); ++s) {
      have[static_cast<std::size_t>(s)] = true;
    }
  }
  return std::all_of(have.begin(), have.end(), [](bool b) { return b; });
}

std::string note_of(const TaskPlaces& p, F f) {
  for (const TilePart& t : p.tiles[static_cast<int>(f)]) {
    if (t.masked) {
      return "Each own point has the value of the first task that took it; the per-task files "
             "do not carry the halo ring of this field, which reads +0.0 here.";
    }
  }
  return {};
}

class TaskSource final : public FieldSource {
 public:
  TaskSource(const std::string& dir, const Grid& g, std::span<const F> fields, Report report)
      : FieldSource(g, std::move(report)), places_(task_places(g)) {
    std::vector<bool> needed(places_.files.size(), false);
    for (F f : fields) {
      if (!covered(places_, f, g)) {
        throw companion::Error(
            std::string(field_def(f).name) +
            " is only in the input files, not in the per-task files (use --from inputs)");
      }
      const int k = static_cast<int>(f);
      if (places_.whole[k]) needed[places_.whole[k]->file] = true;
      for (const TilePart& t : places_.tiles[k]) needed[t.file] = true;
    }
    open_.resize(places_.files.size());
    std::vector<std::string> missing;
    for (std::size_t fi = 0; fi < needed.size(); ++fi) {
      if (!needed[fi]) continue;
      open_[fi].resize(static_cast<std::size_t>(g.tasks()));
      for (std::int32_t t = 0; t < g.tasks(); ++t) {
        const std::string name = task_file_name(places_.files[fi].stem, t);
        OpenFile& f = open_[fi][static_cast<std::size_t>(t)];
        const std::string why = try_open(companion::path_in(dir, name), f);
        if (why.empty()) continue;
        if (!f.map->missing()) {
          if (f.map->short_of_resources() || !f.map->ok())
            throw companion::Error(f.path + ": " + why);
          throw companion::Error(f.path + ": " + why, companion::Status::finding);
        }
        missing.push_back(name);
      }
    }
    std::size_t wanted = 0;
    for (const auto& files : open_) wanted += files.size();
    if (!missing.empty() && missing.size() == wanted) {
      throw companion::Error(dir +
                             ": no per-task files; run zelbrix in it first, or use --from inputs");
    }
    if (!missing.empty()) {
      std::string line = dir + ": " + grouped(missing.size()) + " per-task file" +
                         (missing.size() == 1 ? " is" : "s are") + " missing: ";
      for (std::size_t k = 0; k < missing.size() && k < 3; ++k)
        line += (k ? ", " : "") + missing[k];
      if (missing.size() > 3) line += ", ...";
      throw companion::Error(line, companion::Status::finding);
    }
    for (std::size_t fi = 0; fi < open_.size(); ++fi) {
      if (open_[fi].empty()) continue;
      const auto layout = known_layout(task_file_name(places_.files[fi].stem, 0), g);
      if (!layout)
        throw companion::Error(std::string("no layout of \"") + places_.files[fi].stem +
                               "\" files");
      for (const OpenFile& f : open_[fi]) check_sizes(f, *layout);
    }
  }

  const std::uint32_t* load(F f, std::int64_t first, std::int64_t count,
                            std::vector<std::uint32_t>& scratch) override {
    assert(first >= 0 && count >= 0 && first + count <= slice_count(f, grid_));
    const int k = static_cast<int>(f);
    if (places_.whole[k]) return load_whole(f, *places_.whole[k], scratch);
    const std::int64_t h = grid_.h();
    scratch.assign(static_cast<std::size_t>(count * h), 0u);
    // The tasks in their order, which is tile row by tile row of each face:
    // every tile's rows go straight into their place in the slices.
    for (std::int32_t t = 0; t < grid_.tasks(); ++t) {
      const TaskTile tile = task_tile(grid_, t);
      for (std::int64_t s = first; s < first + count; ++s) {
        const TilePart& part = part_of(f, s);
        const std::uint64_t block = 4u * static_cast<std::uint64_t>(grid_.ilm + 2) *
                                    static_cast<std::uint64_t>(grid_.jlm + 2);
        const std::uint32_t* words =
            words_at(open_[part.file][static_cast<std::size_t>(t)], part.record,
                     static_cast<std::uint64_t>(s - part.slice) * block, block, tile_);
        place_tile(f, part, tile, s, words, scratch.data() + (s - first) * h);
      }
    }
    return scratch.data();
  }

  std::vector<std::string> files() const override {
    std::vector<std::string> names;
    for (std::size_t fi = 0; fi < open_.size(); ++fi) {
      if (open_[fi].empty()) continue;
      const std::string stem = places_.files[fi].stem;
      names.push_back(task_file_name(stem, 0) + " to " + task_file_name(stem, grid_.tasks() - 1));
    }
    return names;
  }

  std::string note(F f) const override { return note_of(places_, f); }

 private:
  // Framing and record count as the inspector judges them; and since the
  // tool writes every record exactly as long as its items, any other length
  // means another grid.
  void check_sizes(const OpenFile& f, const FileLayout& layout) const {
    const std::uint64_t size = f.map->bytes().size();
    for (std::size_t k = 0; k <= layout.records.size(); ++k) {
      if (auto p = scan::record_problem(f.scan, size, layout.table_name, layout.record_bytes(), k))
        throw companion::Error(f.path + ": " + *p, companion::Status::finding);
      if (k == layout.records.size()) break;
      const scan::RecordSpan& r = f.scan.records[k];
      const auto need = static_cast<std::uint64_t>(layout.records[k].bytes);
      if (r.length != need) {
        throw companion::Error(f.path + ": record " + std::to_string(k + 1) + " at byte " +
                                   grouped(r.offset) + ": length " + grouped(r.length) +
                                   ", the items need " + grouped(need) + bad_grid_hint(),
                               companion::Status::finding);
      }
    }
  }

  const TilePart& part_of(F f, std::int64_t s) const {
    for (const TilePart& t : places_.tiles[static_cast<int>(f)]) {
      if (s >= t.slice && s < t.slice + t.levels) return t;
    }
    throw companion::Error("no tile record holds slice " + std::to_string(s + 1) + " of " +
                           field_def(f).name);
  }

  std::string file_name(const TilePart& part, std::int32_t t) const {
    return task_file_name(places_.files[part.file].stem, t);
  }

  std::string where(F f, const TilePart& part, std::int32_t t, std::int64_t i, std::int64_t j,
                    std::int32_t n, std::int64_t s) const {
    std::string w = file_name(part, t) + " record " + std::to_string(part.record + 1) + " (" +
                    field_def(f).name + ") at i " + std::to_string(i) + ", j " + std::to_string(j) +
                    ", face " + std::to_string(n);
    if (slice_count(f, grid_) > 1) w += ", level " + std::to_string(s + 1);
    return w;
  }

  // Puts one tile block of slice s into `dst` (that slice of the global
  // array). A point that an earlier task gave must agree with it; in the
  // masked field the hand-out rule says what a later task holds instead.
  void place_tile(F f, const TilePart& part, const TaskTile& tile, std::int64_t s,
                  const std::uint32_t* words, std::uint32_t* dst) {
    if (part.masked) {
      place_masked_tile(f, part, tile, s, words, dst);
    } else {
      place_shared_tile(f, part, tile, s, words, dst);
    }
  }

  // What placing a tile of field f takes: how its values are shown, the
  // first holder of every point, and where the block of `tile` lies in a
  // slice (the slice's row length, the first point of the tile's face, the
  // block's sides).
  struct TileFrame {
    Elem elem;
    const std::vector<std::int32_t>& first;
    std::int64_t gi, face;
    std::int32_t bi, bj;
  };
  TileFrame tile_frame(F f, const TaskTile& tile, bool masked) {
    const Grid& g = grid_;
    const std::int64_t gi = g.im + 2;
    return {field_def(f).elem,
            first_holders(masked),
            gi,
            static_cast<std::int64_t>(tile.n - 1) * gi * (g.jm + 2),
            g.ilm + 2,
            g.jlm + 2};
  }

  // A tile of a field that tasks share unchanged: every point it holds must
  // read what the first task that held it gave. Along a row, the points
  // this task gives first come in runs: copied whole; the other runs
  // compared whole, point by point only where they differ.
  void place_shared_tile(F f, const TilePart& part, const TaskTile& tile, std::int64_t s,
                         const std::uint32_t* words, std::uint32_t* dst) {
    const auto [elem, first, gi, face, bi, bj] = tile_frame(f, tile, false);
    for (std::int32_t jl = 0; jl < bj; ++jl) {
      const std::int64_t j = tile.j1 + jl;
      const std::int64_t row = face + j * gi + tile.i1;
      const std::uint32_t* in = words + jl * bi;
      for (std::int32_t a = 0; a < bi;) {
        const bool mine = first[static_cast<std::size_t>(row + a)] == tile.mype;
        std::int32_t b = a + 1;
        while (b < bi && (first[static_cast<std::size_t>(row + b)] == tile.mype) == mine) ++b;
        const std::size_t bytes = static_cast<std::size_t>(b - a) * 4u;
        if (mine) {
          std::memcpy(dst + row + a, in + a, bytes);
        } else if (std::memcmp(dst + row + a, in + a, bytes) != 0) {
          for (std::int32_t il = a; il < b; ++il) {
            if (dst[row + il] == in[il]) continue;
            const std::int32_t owner = first[static_cast<std::size_t>(row + il)];
            disagree(where(f, part, tile.mype, tile.i1 + il, j, tile.n, s) + ": " +
                     show(in[il], elem) + ", but " + file_name(part, owner) + " has " +
                     show(dst[row + il], elem));
          }
        }
        a = b;
      }
    }
  }

  // A tile of the masked field: its ring reads +0.0; an own point that this
  // task took first is placed, and one that an earlier task took must read
  // what the hand-out rule leaves of that task's value.
  void place_masked_tile(F f, const TilePart& part, const TaskTile& tile, std::int64_t s,
                         const std::uint32_t* words, std::uint32_t* dst) {
    const auto [elem, first, gi, face, bi, bj] = tile_frame(f, tile, true);
    for (std::int32_t jl = 0; jl < bj; ++jl) {
      const std::int64_t j = tile.j1 + jl;
      for (std::int32_t il = 0; il < bi; ++il) {
        const std::int64_t i = tile.i1 + il;
        const std::int64_t p = face + j * gi + i;
        const std::uint32_t v = words[jl * bi + il];
        const std::int32_t owner = first[static_cast<std::size_t>(p)];
        const bool ring = il == 0 || jl == 0 || il == bi - 1 || jl == bj - 1;
        if (ring) {
          if (v != 0u) {
            disagree(where(f, part, tile.mype, i, j, tile.n, s) + ": " + show(v, elem) +
                     " on the tile's ring, where the masked field reads +0.0");
          }
        } else if (owner == tile.mype) {
          dst[p] = v;
        } else {
          const std::uint32_t want = handed_out(dst[p]) ? 0u : dst[p];
          if (v != want) {
            disagree(where(f, part, tile.mype, i, j, tile.n, s) + ": " + show(v, elem) + ", but " +
                     file_name(part, owner) + " took the point first with " + show(dst[p], elem) +
                     ", so it reads " + show(want, elem) + " here");
          }
        }
      }
    }
  }

  // The first holders of every point (layout/masked.h), worked out once.
  const std::vector<std::int32_t>& first_holders(bool masked) {
    std::vector<std::int32_t>& first = first_[masked ? 1 : 0];
    if (first.empty()) first = zb::first_holders(grid_, masked);
    return first;
  }

  // A whole array travels in every task's value record: task 0's copy, which
  // every other task must repeat.
  const std::uint32_t* load_whole(F f, const WholePart& part, std::vector<std::uint32_t>& scratch) {
    const Elem elem = field_def(f).elem;
    const std::uint64_t bytes = static_cast<std::uint64_t>(slice_elements(f, grid_)) * 4u;
    const auto& files = open_[part.file];
    const std::string stem = places_.files[part.file].stem;
    const std::uint32_t* first = words_at(files[0], part.record, part.offset, bytes, scratch);
    for (std::size_t t = 1; t < files.size(); ++t) {
      const std::uint32_t* other = words_at(files[t], part.record, part.offset, bytes, tile_);
      for (std::uint64_t e = 0; e < bytes / 4; ++e) {
        if (other[e] == first[e]) continue;
        disagree(task_file_name(stem, static_cast<std::int32_t>(t)) + " record " +
                 std::to_string(part.record + 1) + " (" + field_def(f).name + ") element " +
                 std::to_string(e + 1) + ": " + show(other[e], elem) + ", but " +
                 task_file_name(stem, 0) + " has " + show(first[e], elem));
      }
    }
    return first;
  }

  TaskPlaces places_;
  std::vector<std::vector<OpenFile>> open_;         // [file of the table][task]
  std::array<std::vector<std::int32_t>, 2> first_;  // first_holders(false), first_holders(true)
  std::vector<std::uint32_t> tile_;
};

}  // namespace

bool in_task_files(F f, const Grid& g) { return covered(task_places(g), f, g); }

std::string note_from_tasks(F f, const Grid& g) { return note_of(task_places(g), f); }

std::unique_ptr<FieldSource> task_source(const std::string& dir, const Grid& g,
                                         std::span<const F> fields, Report report) {
  return std::make_unique<TaskSource>(dir, g, fields, std::move(report));
}

}  // namespace zb::gather
