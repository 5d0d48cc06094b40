/*
 * Inspects the bytes of one file in two modes: a listing of its records, or the values of one item
 * when a record number is given. Control goes from inspect_file or inspect_bytes into
 * Inspector::run, which looks up the layout, scans the records against it and then picks the mode.
 * Both modes read payload through walk(), which refills one shared buffer, and pass it to the
 * renderer in paired begin and end calls. Failures come back as an Outcome that is also shown to
 * the renderer, except for a refused record request on the sea-ice dump, which is only returned.
 */
#include "inspect/inspect.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "companion/platform.h"
#include "inspect/render.h"
#include "inspect/stats.h"
#include "layout/views.h"
#include "scan/scanner.h"

namespace zb::inspect {
namespace {

using scan::RecordSpan;

Outcome finding(const std::string& what) {
  return companion::Error(what, companion::Status::finding);
}
Outcome unusable(const std::string& what) {
  return companion::Error(what, companion::Status::unusable);
}

// Records listed of a file of unknown layout (one of zero words holds one
// record every 8 bytes).
constexpr std::uint64_t kMaxListed = 1'000'000;

// Items with no more elements than this show their values instead of
// statistics.
constexpr std::int64_t kShowValues = 4;

std::unique_ptr<Renderer> renderer(const Options& opt, std::string& out) {
  return opt.json ? json_renderer(out) : text_renderer(out);
}

// Walks a file's records and hands what it finds to the renderer.
class Inspector {
 public:
  // Keeps views of the file and name and references to the options and output, so the caller's
  // objects must outlive the Inspector.
  Inspector(std::span<const unsigned char> file, std::string_view name, const Grid& g,
            const Options& opt, std::string& out)
      : file_(file), name_(name), grid_(g), opt_(opt), show_(renderer(opt, out)) {}

  Outcome run() {
    // The layout must be known before the scan, because its record count sets the scan's limit.
    layout_ = known_layout(name_, grid_);
    // A known file needs one record past its layout to show it is too long.
    scan_ = scan::scan_records(file_, layout_ ? layout_->records.size() + 1 : kMaxListed);
    if (opt_.record == 0) return listing();
    Outcome o = values();
    // Only a failed request needs this; listing() passes its own outcome to listing_end.
    if (o) show_->unreadable(name_, o->what());
    return o;
  }

 private:
  // Calls fn(words, n) over `n` elements of record `r` from payload byte
  // `from`, in chunks (pieces joined, nothing read outside the file).
  template <class Fn>
  void walk(const RecordSpan& r, std::int64_t from, std::int64_t n, Fn&& fn) {
    constexpr std::int64_t kChunk = 1 << 16;
    // The buffer is sized for the largest chunk and reused by the next walk, so fn must neither
    // keep the pointer nor start another walk. 150,000 elements arrive as runs of 65,536, 65,536
    // and 18,928; with n = 0, fn is not called.
    buf_.resize(static_cast<std::size_t>(std::min(n, kChunk)));
    while (n > 0) {
      const std::int64_t take = std::min(n, kChunk);
      scan::copy_payload(file_, r, static_cast<std::uint64_t>(from),
                         static_cast<std::uint64_t>(take) * 4u, buf_.data());
      fn(buf_.data(), static_cast<std::size_t>(take));
      from += 4 * take;
      n -= take;
    }
  }

  // Dereferences layout_, so call it only for a file of known layout. k may equal the number of
  // records scanned, as on the listing's last turn.
  std::optional<std::string> problem(std::size_t k) const {
    return scan::record_problem(scan_, file_.size(), layout_->table_name, layout_->record_bytes(),
                                k);
  }

  Outcome listing() {
    Outcome o;
    if (file_.empty()) o = finding("empty file");
    show_->listing_begin(name_, layout_ ? &*layout_ : nullptr, file_.size(), scan_.records.size());
    // Runs one turn past the last record, so that a fault lying after the records found can still
    // be reported. An empty file skips the loop but still gets its head and end.
    for (std::size_t k = 0; k <= scan_.records.size() && !o; ++k) {
      if (layout_) {
        // Must come before record(k), which indexes the layout's records with k and relies on this
        // check to stop first.
        if (auto p = problem(k)) {
          o = finding(*p);
          break;
        }
      } else if (k == scan_.records.size() && scan_.damage) {
        o = finding(scan_.damage->message());
      }
      if (k < scan_.records.size()) record(k);
    }
    show_->listing_end(o, scan_.stopped, kMaxListed);
    return o;
  }

  void record(std::size_t k) {
    const RecordSpan& r = scan_.records[k];
    const RecordLayout* rl = layout_ ? &layout_->records[k] : nullptr;
    // Unsigned subtraction, which relies on the record being at least as long as its items: 1,000
    // bytes holding 960 bytes of items leave 40.
    const std::uint64_t beyond = rl ? r.length - static_cast<std::uint64_t>(rl->bytes) : 0;
    show_->record_begin(k, r, rl, beyond);
    if (rl) {
      for (std::size_t i = 0; i < rl->items.size(); ++i) {
        show_->item(i, rl->items[i], item_stats(r, rl->items[i]));
      }
    }
    show_->record_end(rl);
  }

  ItemStats item_stats(const RecordSpan& r, const ItemLayout& it) {
    const std::int64_t n = it.elements();
    const std::int64_t per_level = it.level_elements();
    ItemStats s;
    s.total.elem = it.elem;
    // Gathers each level separately and merges it into the total, so the payload is read once.
    // With 600 elements a level, l = 2 starts 4,800 bytes past the item's offset.
    if (opt_.levels && it.levels() > 1) {
      for (std::int64_t l = 0; l < it.levels(); ++l) {
        Stats level;
        level.elem = it.elem;
        walk(r, it.offset + 4 * l * per_level, per_level,
             [&](const std::uint32_t* w, std::size_t m) { level.add(w, m); });
        s.total.merge(level);
        s.levels.push_back(level);
      }
    } else {
      walk(r, it.offset, n, [&](const std::uint32_t* w, std::size_t m) { s.total.add(w, m); });
    }
    // So few elements fit in one chunk, so the callback runs once; assign would keep only the last
    // run if there were several.
    if (n <= kShowValues) {
      walk(r, it.offset, n,
           [&](const std::uint32_t* w, std::size_t m) { s.small.assign(w, w + m); });
    }
    return s;
  }

  // The item of the record asked for: by position or by name (a slice's
  // name with or without its indices).
  const ItemLayout* find_item(const RecordLayout& rl) const {
    const std::string& want = opt_.item;
    // Nine digits at most keep stoul from overflowing. "3" gives items[2], "0" gives nothing, and
    // an all-digit string this short is not tried as a name.
    if (!want.empty() && want.find_first_not_of("0123456789") == std::string::npos &&
        want.size() < 10) {
      const std::size_t pos = std::stoul(want);
      return pos >= 1 && pos <= rl.items.size() ? &rl.items[pos - 1] : nullptr;
    }
    for (const ItemLayout& it : rl.items) {
      // Without a parenthesis find gives npos and substr keeps the whole name. A bare name shared
      // by several slices selects the first of them.
      if (it.name == want || it.name.substr(0, it.name.find('(')) == want) return &it;
    }
    return nullptr;
  }

  Outcome values() {
    // Record 0 does not get here; -1 wraps to a huge index and fails the range check below.
    const std::size_t k = static_cast<std::size_t>(opt_.record - 1);
    if (file_.empty()) return finding("empty file");
    if (k >= scan_.records.size()) {
      // Damage explains why the record was not reached, so it is a finding about the file rather
      // than a bad request.
      if (scan_.damage) return finding(scan_.damage->message());
      return unusable("there is no record " + std::to_string(opt_.record) + ": the file holds " +
                      std::to_string(scan_.records.size()));
    }
    if (!layout_) return unusable("not a file zelbrix reads or writes: its items are unknown");
    // Earlier records are checked too, since the item's place rests on the layout matching up to
    // record k. Later records are not checked, so a fault there does not block the values.
    for (std::size_t j = 0; j <= k; ++j) {
      if (auto p = problem(j)) return finding(*p);
    }
    const RecordLayout& rl = layout_->records[k];
    const ItemLayout* it = find_item(rl);
    if (it == nullptr) {
      std::string names;
      for (const ItemLayout& i : rl.items) names += (names.empty() ? "" : ", ") + i.name;
      return unusable("record " + std::to_string(opt_.record) + " has no item \"" + opt_.item +
                      "\"; its items: " + names);
    }
    if (opt_.level < 1 || opt_.level > it->levels()) {
      return unusable("item " + it->name + " has levels 1 to " + std::to_string(it->levels()) +
                      ", not " + std::to_string(opt_.level));
    }
    const std::int64_t faces = it->plane_rank == 3 ? it->dims[2] : 1;
    // Face 0 is accepted for any item, but a positive face needs a plane of rank 3.
    if (opt_.face < 0 || opt_.face > faces || (opt_.face > 0 && it->plane_rank != 3)) {
      return unusable("item " + it->name + " has no face " + std::to_string(opt_.face));
    }
    print_values(scan_.records[k], *it);
    return std::nullopt;
  }

  // Does no checking of its own: values() has already validated level and face, from which the
  // byte offsets here are computed.
  void print_values(const RecordSpan& r, const ItemLayout& it) {
    const std::int64_t level_at = it.offset + 4 * (opt_.level - 1) * it.level_elements();
    show_->values_begin(name_, opt_.record, it, opt_.level);
    if (it.plane_rank < 2) {  // a list of values
      show_->list_begin();
      std::int64_t k = 0;
      walk(r, level_at, it.level_elements(), [&](const std::uint32_t* w, std::size_t m) {
        // k carries the list position across chunks, so a second run starts at 65,536.
        show_->list_values(it.elem, w, m, k);
        k += static_cast<std::int64_t>(m);
      });
      show_->list_end();
      return;
    }
    const std::int64_t ni = it.dims[0], nj = it.dims[1];
    const std::int64_t faces = it.plane_rank == 3 ? it.dims[2] : 1;
    show_->faces_begin();
    bool first_face = true;
    for (std::int64_t f = 1; f <= faces; ++f) {
      if (opt_.face != 0 && f != opt_.face) continue;
      // First index runs fastest, then rows, then faces: with ni = nj = 10, face 3 starts 800
      // bytes into the level.
      const std::int64_t face_at = level_at + 4 * (f - 1) * ni * nj;
      // first_face marks the first face shown, not face 1: when only face 3 is asked for, it is
      // still the first.
      show_->face_begin(it, f, first_face);
      first_face = false;
      for (std::int64_t j = 0; j < nj; ++j) {
        show_->row_begin(j);
        std::int64_t i = 0;
        walk(r, face_at + 4 * j * ni, ni, [&](const std::uint32_t* w, std::size_t m) {
          show_->row_values(it.elem, w, m, i);
          i += static_cast<std::int64_t>(m);
        });
        show_->row_end();
      }
      show_->face_end();
    }
    show_->faces_end();
  }

  std::span<const unsigned char> file_;
  std::string_view name_;
  Grid grid_;
  const Options& opt_;
  std::unique_ptr<Renderer> show_;
  scan::Scan scan_;
  std::optional<FileLayout> layout_;
  std::vector<std::uint32_t> buf_;
};

}  // namespace

Outcome inspect_bytes(std::span<const unsigned char> file, std::string_view name, const Grid& g,
                      const Options& opt, std::string& out) {
  return Inspector(file, name, g, opt, out).run();
}

Outcome inspect_file(const std::string& path, const Grid& g, const Options& opt, std::string& out) {
  const companion::WholeFile f(path);
  if (!f.ok()) {
    // Thrown before anything is rendered, so running out of resources leaves no text in `out`
    // about the file.
    if (f.short_of_resources()) throw companion::Error(path + ": " + f.error());
    renderer(opt, out)->unreadable(path, f.error());
    if (f.missing()) return unusable(f.error() + "; check the name");
    if (f.error() == "is a directory") return unusable(f.error() + "; give the files in it");
    return unusable(f.error());
  }
  // Compares the whole last path component: "run/SICE_ZELBRIX.txt" matches from position 4, while
  // a longer name such as "SICE_ZELBRIX.txt.bak" does not.
  const std::size_t slash = path.rfind('/');
  if (path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                   "SICE_ZELBRIX.txt") == 0) {
    // Text, not records: what it is and what can be told without its grid.
    if (opt.record != 0)
      return unusable("the sea-ice dump is text and has no records; leave out --record");
    const auto b = f.bytes();
    // Lines are counted as newline bytes, so a last line without one is not counted.
    renderer(opt, out)->dump(path, b.size(),
                             static_cast<std::uint64_t>(std::count(b.begin(), b.end(), '\n')));
    return std::nullopt;
  }
  return inspect_bytes(f.bytes(), path, g, opt, out);
}

}  // namespace zb::inspect
