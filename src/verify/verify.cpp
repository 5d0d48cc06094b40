/*
 * Compares a run directory's output files, byte for byte, with what the input files imply.
 * check_run builds a Checker, which first loads the inputs and derives the expected records and
 * mask tiles on the calling thread. Worker threads then split the per-task files while the calling
 * thread takes the server file and the sea-ice dump. During that phase the shared data is only
 * read, and each thread writes to a Worker of its own, merged at the end. Wrong output becomes a
 * counted difference, whereas unusable inputs or exhausted resources throw. The namelist and
 * record readers at the end stand apart from the Checker.
 */
#include "verify/verify.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "companion/error.h"
#include "companion/platform.h"
#include "scan/scanner.h"
#include "verify/expect.h"
#include "verify/input_views.h"
#include "verify/reference_format.h"

namespace zb::verify {
namespace {

using companion::grouped;

// One element for a difference line, shown as the companions show its kind.
std::string show(std::uint32_t w, Elem kind) {
  switch (kind) {
    case Elem::Real: return companion::show_word(w, zb::Elem::Real);
    case Elem::Integer: return companion::show_word(w, zb::Elem::Integer);
    case Elem::Logical: break;
  }
  return companion::show_word(w, zb::Elem::Logical);
}

// Counts what is done of `total` and tells `progress`, from any thread.
class Ticker {
 public:
  Ticker(const Progress& progress, std::uint64_t total) : progress_(progress), total_(total) {}
  void operator()() {
    // The number is taken before the lock, so `progress` is called by one thread at a time but the
    // numbers may arrive out of order, for example 8 before 7.
    const std::uint64_t d = ++done_;
    if (progress_) {
      const std::lock_guard<std::mutex> hold(lock_);
      progress_(d, total_);
    }
  }

 private:
  // Held by reference: the caller's function must outlive the ticker.
  const Progress& progress_;
  const std::uint64_t total_;
  std::atomic<std::uint64_t> done_{0};
  std::mutex lock_;
};

// Runs share(0) ... share(n - 1) on threads of their own and `here` on this
// one. A share whose thread cannot be started is run on this thread, after
// `here`. A failure inside any of them (memory running out) is carried back
// and, once every thread is joined, rethrown: the first in share order,
// `here`'s last.
template <class Share, class Here>
void run_shares(unsigned n, Share&& share, Here&& here) {
  // Each share writes its own slot and slot n belongs to `here`, so the threads need no lock to
  // report a failure.
  std::vector<std::exception_ptr> failed(n + 1);
  auto guarded = [&](unsigned t) {
    try {
      t < n ? share(t) : here();
    } catch (...) {
      failed[t] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  std::vector<unsigned> left;
  // With the room taken before the first thread starts, the vector cannot fail to grow while it
  // holds running threads; destroying a std::thread that is not joined would end the program.
  pool.reserve(n);
  for (unsigned t = 0; t < n; ++t) {
    try {
      pool.emplace_back(guarded, t);
    } catch (const std::system_error&) {
      left.push_back(t);
    }
  }
  guarded(n);
  for (unsigned t : left) guarded(t);
  // The threads use this function's locals and the caller's by reference, so all are joined before
  // a rethrow unwinds either.
  for (std::thread& t : pool) t.join();
  for (const std::exception_ptr& e : failed) {
    if (e) std::rethrow_exception(e);
  }
}

// One check of one directory, meant for a single call of run. It keeps references to the options
// and the result, which must outlive it. The check_ methods are const and put their findings in
// the Worker they are given, which is what lets several threads call them at once.
class Checker {
 public:
  Checker(const std::string& dir, const GridSpec& g, const VerifyOptions& opt, Result& res)
      : dir_(dir), g_(g), opt_(opt), res_(res) {
    // Each width and height includes one halo element on either side, so im = 10 gives a
    // face_width_ of 12. These sizes must be set before prepare, which passes level_size_ to the
    // input loader.
    face_width_ = g.im + 2;
    face_height_ = g.jm + 2;
    level_size_ = face_width_ * face_height_ * g.nm;
    block_width_ = g.ilm + 2;
    block_height_ = g.jlm + 2;
  }

  void run(const Progress& progress) {
    prepare();
    // Runs of tasks on as many threads, the server file and the dump on this
    // one; their findings are joined in task order.
    const int tasks = g_.nm * g_.jym * g_.ixm;
    unsigned threads = opt_.threads != 0 ? opt_.threads : std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when it cannot tell; the clamp turns that into one thread.
    threads = std::clamp(threads, 1u, 8u);
    // The extra Worker, the last, is this thread's, so findings on the server file and the dump
    // are listed after those of the tasks.
    std::vector<Worker> parts(threads + 1);
    Ticker tick(progress, static_cast<std::uint64_t>(tasks) + 1);
    run_shares(
        threads,
        [&](unsigned t) {
          // Share t ends where share t + 1 begins, so no task is missed or done twice. Ten tasks
          // on four threads split at 0, 2, 5, 7 and 10. The product is formed in 64 bits so that
          // it cannot overflow an int; with more threads than tasks some shares are empty.
          const int first = static_cast<int>(static_cast<std::int64_t>(tasks) * t / threads);
          const int last = static_cast<int>(static_cast<std::int64_t>(tasks) * (t + 1) / threads);
          for (int mype = first; mype < last; ++mype) {
            check_task(parts[t], mype);
            tick();
          }
        },
        [&] {
          // This Worker never goes through check_task, so its mask_tile stays null: server_ must
          // hold no Mask record.
          check_file(parts[threads], "dgnsserver.dat", server_);
          check_dump(parts[threads]);
          tick();
        });
    join(parts);
  }

 private:
  // What one thread checks: the task in hand, and what it found.
  struct Worker {
    Result found;
    std::int64_t i1 = 0, j1 = 0, face = 0;  // tile origin; first element of the tile on its face
    int n = 1;
    const std::uint32_t* mask_tile = nullptr;
    std::vector<unsigned char> row;  // an input row that crosses a record's pieces
  };

  // The inputs, the outputs expected of them, and the mask tiles.
  void prepare() {
    // The inputs come first, because both the expected records and the mask tiles are made from
    // in_.
    load_inputs(dir_, level_size_, g_.lm, in_);
    Expectations expected = expected_outputs(in_, opt_, g_.lm);
    files_ = std::move(expected.files);
    server_ = std::move(expected.server);
    hand_out_mask();
  }

  // The findings of every thread, in task order, into the result.
  void join(const std::vector<Worker>& parts) {
    for (const Worker& p : parts) {
      res_.difference_count += p.found.difference_count;
      res_.files_checked += p.found.files_checked;
      res_.bytes_checked += p.found.bytes_checked;
      for (const std::string& d : p.found.differences) {
        // Each Worker has itself kept its first max_listed lines, so cutting the joined list at
        // the same limit gives the first differences in task order, whatever the thread timing.
        // The counts are summed uncut.
        if (res_.differences.size() < opt_.max_listed) res_.differences.push_back(d);
      }
    }
  }

  // Counts a difference; `line` makes its description, only for those listed.
  template <class Line>
  void differ(Worker& p, Line&& line) const {
    ++p.found.difference_count;
    if (p.found.differences.size() < opt_.max_listed) p.found.differences.push_back(line());
  }

  // Works out where the task's tile lies, then checks its files. Tasks run along a row of tiles,
  // then over the rows, then over the faces. With ixm = 4 and jym = 3, task 17 is on face 17 / 12
  // + 1 = 2, in tile row 5 / 4 = 1 and tile column 17 % 4 = 1, both counted from 0. Tiles step by
  // ilm - 1 and jlm - 1, so neighbours share a line of own points.
  void check_task(Worker& p, int mype) const {
    const int per_face = g_.jym * g_.ixm;
    p.n = mype / per_face + 1;
    p.j1 = static_cast<std::int64_t>(mype % per_face / g_.ixm) * (g_.jlm - 1);
    p.i1 = static_cast<std::int64_t>(mype % g_.ixm) * (g_.ilm - 1);
    // Index within one level of the block's first element, which is its halo corner.
    // compare_record adds the level and the row to it.
    p.face = (p.n - 1) * face_width_ * face_height_ + p.j1 * face_width_ + p.i1;
    p.mask_tile = mask_tiles_.data() + static_cast<std::size_t>(mype) *
                                           static_cast<std::size_t>(block_width_ * block_height_);
    // The file names are formed here, not taken from the tool's layout: the
    // checker stays independent of the tables it checks.
    char tag[16];
    std::snprintf(tag, sizeof tag, "%04d", mype);
    for (const OutFile& f : files_) check_file(p, f.stem + tag, f.records);
  }

  // The mask tile of every task, in task order: own points handed to the
  // first task that covers them, the ring +0.0.
  void hand_out_mask() {
    // Works on a copy of the mask from which points are struck as they are handed out. The loops
    // must visit the tiles in the order check_task numbers them, since it finds its tile by mype
    // alone.
    const View& hb = in_["hbmsk"];
    std::vector<std::uint32_t> mask(static_cast<std::size_t>(level_size_));
    for (std::int64_t k = 0; k < level_size_; ++k) mask[static_cast<std::size_t>(k)] = hb.at(k);
    const std::size_t tile = static_cast<std::size_t>(block_width_ * block_height_);
    mask_tiles_.assign(tile * static_cast<std::size_t>(g_.nm * g_.jym * g_.ixm), 0u);
    std::uint32_t* out = mask_tiles_.data();
    for (int n = 1; n <= g_.nm; ++n) {
      for (int y = 1; y <= g_.jym; ++y) {
        for (int x = 1; x <= g_.ixm; ++x, out += tile) {
          const std::int64_t face = (n - 1) * face_width_ * face_height_ +
                                    static_cast<std::int64_t>(y - 1) * (g_.jlm - 1) * face_width_ +
                                    static_cast<std::int64_t>(x - 1) * (g_.ilm - 1);
          for (std::int64_t jl = 1; jl < block_height_ - 1; ++jl) {
            for (std::int64_t il = 1; il < block_width_ - 1; ++il) {
              std::uint32_t& m = mask[static_cast<std::size_t>(face + jl * face_width_ + il)];
              out[jl * block_width_ + il] = m;
              // Dropping the sign bit makes -0.0 count as zero. Any other value is cleared once
              // copied, so on a column shared by tasks 0 and 1 a 1.0 goes to task 0 and task 1
              // expects +0.0.
              if ((m & 0x7fffffffu) != 0) m = 0;
            }
          }
        }
      }
    }
  }

  std::int64_t payload_bytes(const Expect& e) const {
    switch (e.kind) {
      case Expect::Tile: return 4 * block_width_ * block_height_ * e.levels;
      case Expect::Mask: return 4 * block_width_ * block_height_;
      case Expect::Words: return 4 * static_cast<std::int64_t>(e.words.size());
    }
    return 0;
  }

  void check_file(Worker& p, const std::string& name, const std::vector<Expect>& recs) const {
    const companion::WholeFile m(dir_ + "/" + name, true);
    if (!m.ok()) {
      // Running out of resources says nothing about the output file, so it stops the check instead
      // of counting as a difference.
      if (m.short_of_resources()) throw companion::Error(name + ": " + m.error());
      differ(p, [&] { return name + ": " + m.error(); });
      return;
    }
    ++p.found.files_checked;
    const auto bytes = m.bytes();
    p.found.bytes_checked += bytes.size();
    std::uint64_t want_size = 0;
    // The 8 is the pair of four-byte length words around a payload: 100 bytes of data take 108 in
    // the file.
    for (const Expect& e : recs) want_size += 8 + static_cast<std::uint64_t>(payload_bytes(e));
    // An exact size match is what keeps the reads below inside the mapping, as their offsets come
    // from the expected lengths and not from the file.
    if (bytes.size() != want_size) {
      differ(p, [&] {
        return name + ": " + grouped(bytes.size()) + " bytes, expected " + grouped(want_size);
      });
      return;
    }
    std::uint64_t off = 0;
    for (std::size_t k = 0; k < recs.size(); ++k) {
      const Expect& e = recs[k];
      const auto len = static_cast<std::uint32_t>(payload_bytes(e));
      const std::uint32_t lead = word_at(bytes.data() + off);
      const std::uint32_t trail = word_at(bytes.data() + off + 4 + len);
      if (lead != len || trail != len) {
        differ(p, [&] {
          return name + " record " + std::to_string(k + 1) + ": length words " + grouped(lead) +
                 " and " + grouped(trail) + ", expected " + grouped(len);
        });
      } else {
        // A record with wrong length words is reported without comparing its payload; the next one
        // is still found, because `off` advances by the expected length.
        compare_record(p, bytes.data() + off + 4, e, name, k + 1);
      }
      off += 8 + len;
    }
  }

  void compare_record(Worker& p, const unsigned char* got, const Expect& e, const std::string& name,
                      std::size_t record) const {
    auto where = [&] { return name + " record " + std::to_string(record); };
    if (e.kind == Expect::Words) {
      // Equal records end here; the walk over the items is only needed to name the elements that
      // differ. k runs on across items, so their counts must follow the layout of e.words.
      if (std::memcmp(got, e.words.data(), 4 * e.words.size()) == 0) return;
      std::size_t k = 0;
      for (const Expect::Item& it : e.items) {
        for (std::int64_t j = 0; j < it.count; ++j, ++k) {
          const std::uint32_t g = word_at(got + 4 * k), w = e.words[k];
          if (g == w) continue;
          differ(p, [&] {
            return where() + " (" + it.name +
                   (it.count > 1 ? ", element " + std::to_string(j + 1) : "") +
                   "): " + show(g, it.elem) + " in the file, " + show(w, it.elem) + " expected";
          });
        }
      }
      return;
    }
    p.row.resize(static_cast<std::size_t>(4 * block_width_));
    for (std::int64_t l = 0; l < e.levels; ++l) {
      for (std::int64_t jl = 0; jl < block_height_; ++jl) {
        const unsigned char* row = got + 4 * ((l * block_height_ + jl) * block_width_);
        const unsigned char* want =
            e.kind == Expect::Mask
                ? reinterpret_cast<const unsigned char*>(p.mask_tile + jl * block_width_)
                : e.src->words((e.slice + l) * level_size_ + p.face + jl * face_width_,
                               block_width_, p.row.data());
        if (std::memcmp(row, want, static_cast<std::size_t>(4 * block_width_)) == 0) continue;
        for (std::int64_t il = 0; il < block_width_; ++il) {
          const std::uint32_t g = word_at(row + 4 * il), w = word_at(want + 4 * il);
          if (g == w) continue;
          differ(p, [&] {
            // i and j are positions on the face with the halo at 0, so own points start at 1. The
            // level is counted within this record, without e.slice.
            return where() + " (" + e.label + ") element (" + std::to_string(p.i1 + il) + ", " +
                   std::to_string(p.j1 + jl) + ", " + std::to_string(p.n) + ", " +
                   std::to_string(l + 1) + "): " + show(g, e.elem) + " in the file, " +
                   show(w, e.elem) + " expected";
          });
        }
      }
    }
  }

  // The sea-ice dump: four fields a line, 66 bytes a full line.
  void check_dump(Worker& p) const {
    const View& sice = in_["sice"];
    const std::string name = "SICE_ZELBRIX.txt";
    const companion::WholeFile m(dir_ + "/" + name, true);
    if (!m.ok()) {
      if (m.short_of_resources()) throw companion::Error(name + ": " + m.error());
      differ(p, [&] { return name + ": " + m.error(); });
      return;
    }
    ++p.found.files_checked;
    const auto dump = m.bytes();
    p.found.bytes_checked += dump.size();
    const std::int64_t lines = (sice.n + 3) / 4;
    const std::int64_t rest = sice.n % 4;
    // A field takes 16 bytes with its leading blank, and a line that is not the last ends in a
    // blank and a newline: 4 * 16 + 2 = 66. The last line has no such blank. Ten values give 2 *
    // 66 + 33 = 165 bytes, eight give 2 * 66 - 1 = 131.
    const std::int64_t want_size = (sice.n / 4) * 66 + (rest == 0 ? -1 : 16 * rest + 1);
    if (static_cast<std::int64_t>(dump.size()) != want_size) {
      differ(p, [&] {
        return name + ": " + grouped(dump.size()) + " bytes, expected " +
               grouped(static_cast<std::uint64_t>(want_size));
      });
      return;
    }
    auto check_line = [&](std::int64_t l) {
      std::string want;
      const std::int64_t first = 4 * l, last = std::min(first + 4, sice.n);
      for (std::int64_t k = first; k < last; ++k) {
        want += ' ';
        want += reference_real_field(sice.at(k));
      }
      if (last < sice.n) want += " ";
      want += "\n";
      // All lines before the last are 66 bytes, so line l starts at 66 * l; the size check above
      // keeps this read inside the file.
      const std::string got(reinterpret_cast<const char*>(dump.data()) + 66 * l, want.size());
      if (got != want) {
        differ(p, [&] {
          return name + " line " + std::to_string(l + 1) + ": \"" + got.substr(0, got.size() - 1) +
                 "\" in the file, \"" + want.substr(0, want.size() - 1) + "\" expected";
        });
      }
    };
    if (opt_.full_dump) {
      for (std::int64_t l = 0; l < lines; ++l) check_line(l);
    } else {
      // The fixed seed draws the same lines on each run, so a result can be repeated. The first
      // 2000 lines and the last 10 are always in the sample, which covers the differently shaped
      // final line.
      std::mt19937_64 rng(7);
      for (std::int64_t l = 0; l < std::min<std::int64_t>(lines, 2000); ++l) check_line(l);
      for (int k = 0; k < 2000; ++k) check_line(static_cast<std::int64_t>(rng() % lines));
      for (std::int64_t l = std::max<std::int64_t>(0, lines - 10); l < lines; ++l) check_line(l);
    }
  }

  std::string dir_;
  GridSpec g_;
  const VerifyOptions& opt_;
  Result& res_;
  // Points along a face's rows and columns, and of one level on all faces,
  // halo rings included; points along a tile block's rows and columns.
  std::int64_t face_width_, face_height_, level_size_, block_width_, block_height_;
  Inputs in_;
  std::vector<OutFile> files_;
  std::vector<Expect> server_;
  std::vector<std::uint32_t> mask_tiles_;
};

}  // namespace

Result check_run(const std::string& dir, const GridSpec& g, const VerifyOptions& opt,
                 const Progress& progress) {
  Result res;
  Checker(dir, g, opt, res).run(progress);
  return res;
}

std::vector<std::string> verify_run(const std::string& dir, const GridSpec& g,
                                    const VerifyOptions& opt) {
  VerifyOptions o = opt;
  // Replaces the caller's max_listed. Only companion::Error becomes a line below; other
  // exceptions, such as std::bad_alloc carried back from a thread, pass through.
  o.max_listed = 50;
  try {
    return check_run(dir, g, o).differences;
  } catch (const companion::Error& e) {
    return {std::string("inputs: ") + e.what()};
  }
}

std::int32_t namelist_iiout(const std::string& dir) {
  const std::string path = dir + "/cnstdata";
  const companion::WholeFile m(path);
  if (!m.ok()) throw companion::Error(path + ": " + m.error());
  std::string text(reinterpret_cast<const char*>(m.bytes().data()), m.bytes().size());
  // Namelist names are case-insensitive, so the whole text is lowered before the searches.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The group's assignments run from "&cnstdata" to its closing slash; the
  // last assignment of iiout counts. A repeat count "1*5" gives its value.
  std::size_t at = text.find("&cnstdata");
  if (at == std::string::npos) at = text.find("$cnstdata");
  if (at == std::string::npos) return 0;
  // Without a slash find gives npos, and the minimum makes the group run to the end of the text.
  const std::size_t end = std::min(text.size(), text.find('/', at));
  std::int32_t value = 0;
  for (std::size_t p = text.find("iiout", at); p < end; p = text.find("iiout", p + 1)) {
    const bool starts =
        p == 0 || !(std::isalnum(static_cast<unsigned char>(text[p - 1])) || text[p - 1] == '_');
    std::size_t q = p + 5;
    while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
    // Skips longer names that contain iiout: "xiiout" fails on the character before it, "iiout2"
    // on the missing equals sign.
    if (!starts || q >= end || text[q] != '=') continue;
    ++q;
    while (q < end && std::isspace(static_cast<unsigned char>(text[q]))) ++q;
    std::size_t star = q;
    while (star < end && std::isdigit(static_cast<unsigned char>(text[star]))) ++star;
    // For "1*5" the digits end at the star and q moves on to the 5. For a plain "15" no star
    // follows, so q stays and strtol reads 15.
    if (star < end && star > q && text[star] == '*') q = star + 1;
    value = static_cast<std::int32_t>(std::strtol(text.c_str() + q, nullptr, 10));
  }
  return value;
}

std::vector<Bytes> read_records(const std::string& path) {
  const companion::WholeFile m(path);
  if (!m.ok()) throw companion::Error(path + ": " + m.error());
  const scan::Scan s = scan::scan_records(m.bytes());
  if (s.damage) throw companion::Error(path + ": " + s.damage->message());
  std::vector<Bytes> out;
  for (const scan::RecordSpan& r : s.records) {
    // The payload is copied out, so the returned records do not depend on the mapping, which ends
    // with this function.
    Bytes b(r.length);
    scan::copy_payload(m.bytes(), r, 0, r.length, b.data());
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace zb::verify
