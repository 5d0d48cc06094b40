// iofloor: the least I/O a full-size run has to do, with nothing else.
//
//   iofloor [--mapped] [--writers N] [--sync | --sync-each] [--gather | --staged]
//           [--grid im,jm,nm,lm,ilm,jlm,ixm,jym] <input dir> [<output dir>]
//
// Reads the nine global input files of <input dir> whole into memory (one
// buffer per file, large read() calls), or with --mapped maps each of them
// from the page cache instead (private, read-only, as the tool's store
// does), then writes 3,600 files into
// <output dir> (default <input dir>/floor), named and sized like the tool's
// per-task files: 6 per task, each with the tool's payload plus 8 bytes of
// record framing per record. The bytes written are taken from the loaded
// input buffers in 64 KiB writes; nothing is looked at or converted.
// Comparing the tool's wall time with this program's tells how much of the
// run is spent on anything other than moving bytes.
//
// The grid is the production one (401 x 401 x 6 faces, 50 layers, tiles of
// 41 x 41 with a one-point ring, 10 x 10 tiles per face) unless --grid gives
// another, as im,jm,nm,lm,ilm,jlm,ixm,jym; the sizes follow from it. Prints
// one line with the read and write times.
//
// With --sync, the file system of the output directory is flushed after the
// last file is written (syncfs), and the time it takes is part of the run:
// the floor of a tool that waits for its outputs on stable storage, where
// the outputs are more than the page cache holds dirty. With --sync-each,
// each file is synced whole instead (fdatasync), one after another in the
// order written, in one thread, then the directory: the floor on a file
// system served over a network, where only such a sync reaches the server.
//
// With --writers N (default 1), N threads write the files, thread k those of
// the tasks whose number leaves k when divided by N, each task's six files in
// order: the floor of a writer free to write files side by side, which the
// tool is not (its files appear one after another in task order).
//
// --gather and --staged take each file's bytes the way tiles lie in the
// inputs: as pieces of one tile row ((ilm + 2) * 4 bytes), one from each of
// consecutive rows of (im + 2) words, the tasks of a tile row side by side in
// the same rows, so that a tile row of tasks reads its rows once, end to end.
// With --gather the pieces go straight from the inputs' pages to the files,
// gathered by the kernel in writes of up to IOV_MAX pieces: one copy, as the
// plain floors, but of small pieces. With --staged each file's pieces are
// first copied into a buffer of the writer's own, which is then written:
// two copies in one thread, what the tool does in two.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "layout/grid.h"
#include "layout/task_tables.h"
#include "layout/views.h"
#include "zelbrix_config.h"

namespace {

// Framing of one record: a length word before and after the payload.
constexpr std::uint64_t kFraming = 8;

// A per-task file's name stem, payload and record count, as the tool's file
// tables have them.
struct FileShape {
  std::string stem;
  std::uint64_t payload;
  std::uint64_t records;
};

struct Sizes {
  std::uint64_t tasks;
  std::vector<FileShape> files;  // in the order a task writes them
};

Sizes sizes_of(const zb::Grid& g) {
  Sizes sz{static_cast<std::uint64_t>(g.tasks()), {}};
  for (const zb::TaskFile& f : zb::task_files(g)) {
    FileShape& shape = sz.files.emplace_back(FileShape{f.stem, 0, 0});
    for (std::int64_t r : zb::known_layout(zb::task_file_name(f.stem, 0), g)->record_bytes()) {
      shape.payload += static_cast<std::uint64_t>(r);
      ++shape.records;
    }
  }
  return sz;
}

// The inputs, in the order the tool reads them.
constexpr const char* kInputs[] = {"init_out.dat", "dynam.dat",  "ctlblk.dat",
                                   "gridinit.dat", "zeff.dat",   "hs.dat",
                                   "sfckiv2.dat",  "sfckiv.dat", "qintc_2.dat"};

constexpr std::size_t kReadChunk = std::size_t{1} << 30;
// Writes of 64 KiB came out fastest and steadiest on the measuring machine;
// one write of a whole 1.5 MB file was both slower and far more erratic.
constexpr std::size_t kWriteChunk = std::size_t{64} << 10;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "iofloor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

struct Buffer {
  char* data = nullptr;
  std::size_t size = 0;
};

// Plain anonymous memory, so that the plain floor pays for fresh pages as a
// store that copies its inputs does.
char* acquire(std::size_t bytes) {
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) die("mmap of " + std::to_string(bytes) + " bytes");
  return static_cast<char*>(p);
}

Buffer load(const std::string& path, bool mapped) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die(path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) die(path);
  Buffer b;
  b.size = static_cast<std::size_t>(st.st_size);
  if (mapped) {
    void* p = ::mmap(nullptr, b.size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) die("mmap of " + path);
    b.data = static_cast<char*>(p);
    if (::close(fd) != 0) die(path);
    return b;
  }
  b.data = acquire(b.size);
  std::size_t done = 0;
  while (done < b.size) {
    const ssize_t got = ::read(fd, b.data + done, std::min(b.size - done, kReadChunk));
    if (got < 0) {
      if (errno == EINTR) continue;
      die(path);
    }
    if (got == 0) {
      errno = 0;
      die(path + " (shorter than its size)");
    }
    done += static_cast<std::size_t>(got);
  }
  if (::close(fd) != 0) die(path);
  return b;
}

// Hands out consecutive byte ranges of the loaded inputs, wrapping around.
class Source {
 public:
  explicit Source(const std::vector<Buffer>& bufs) : bufs_(bufs) {}

  // Fills iov with `bytes` bytes starting at the cursor; returns the count.
  int take(std::uint64_t bytes, std::vector<iovec>& iov) {
    iov.clear();
    while (bytes > 0) {
      const Buffer& b = bufs_[at_];
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, b.size - off_));
      if (n > 0) iov.push_back({b.data + off_, n});
      bytes -= n;
      off_ += n;
      if (off_ == b.size) {
        off_ = 0;
        at_ = (at_ + 1) % bufs_.size();
      }
    }
    return static_cast<int>(iov.size());
  }

 private:
  const std::vector<Buffer>& bufs_;
  std::size_t at_ = 0;
  std::size_t off_ = 0;
};

void write_file(const std::string& path, const std::vector<iovec>& iov) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die(path);
  for (const iovec& v : iov) {
    const char* p = static_cast<const char*>(v.iov_base);
    std::size_t left = v.iov_len;
    while (left > 0) {
      const ssize_t put = ::write(fd, p, std::min(left, kWriteChunk));
      if (put < 0) {
        if (errno == EINTR) continue;
        die(path);
      }
      p += put;
      left -= static_cast<std::size_t>(put);
    }
  }
  if (::close(fd) != 0) die(path);
}

// How --gather and --staged take a file's bytes: piece k of task t's bytes
// lies in row (tile row of t) * (pieces a task takes) + k of the inputs seen
// as one run of rows, at column block (t % ixm), wrapping around.
class TileSource {
 public:
  TileSource(const std::vector<Buffer>& bufs, std::uint64_t row_bytes, std::uint64_t piece,
             std::uint64_t ixm, std::uint64_t pieces_per_task)
      : bufs_(bufs), row_(row_bytes), piece_(piece), ixm_(ixm), per_task_(pieces_per_task) {
    for (const Buffer& b : bufs_) {
      first_row_.push_back(rows_);
      rows_ += b.size / row_;
    }
  }
  // Piece k of task t. Called for every piece written, so the buffer is
  // found by its first row, not by walking the buffers.
  const char* at(std::uint64_t t, std::uint64_t k) const {
    const std::uint64_t r = ((t / ixm_) * per_task_ + k) % rows_;
    const auto f = static_cast<std::size_t>(
        std::upper_bound(first_row_.begin(), first_row_.end(), r) - first_row_.begin() - 1);
    return bufs_[f].data + (r - first_row_[f]) * row_ + (t % ixm_) * (piece_ - 8);
  }
  std::uint64_t piece() const { return piece_; }

 private:
  const std::vector<Buffer>& bufs_;
  std::uint64_t row_, piece_, ixm_, per_task_;
  std::vector<std::uint64_t> first_row_;  // of each buffer, counting all buffers' rows
  std::uint64_t rows_ = 0;
};

void put_all(int fd, const std::string& path, iovec* iov, int n) {
  while (n > 0) {
    ssize_t put = ::writev(fd, iov, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      die(path);
    }
    while (n > 0 && static_cast<std::size_t>(put) >= iov->iov_len) {
      put -= static_cast<ssize_t>(iov->iov_len);
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + put;
      iov->iov_len -= static_cast<std::size_t>(put);
    }
  }
}

// File `size` bytes of task t, from pieces `first` on; returns the next piece.
std::uint64_t write_tiles(const std::string& path, const TileSource& src, std::uint64_t t,
                          std::uint64_t first, std::uint64_t size, bool staged,
                          std::vector<char>& stage) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die(path);
  const std::uint64_t piece = src.piece();
  std::uint64_t k = first;
  if (staged) {
    stage.resize(size);
    for (std::uint64_t done = 0; done < size; done += piece) {
      std::memcpy(stage.data() + done, src.at(t, k++), std::min(piece, size - done));
    }
    iovec v{stage.data(), static_cast<std::size_t>(size)};
    put_all(fd, path, &v, 1);
  } else {
    iovec iov[IOV_MAX];
    int n = 0;
    for (std::uint64_t done = 0; done < size; done += piece) {
      iov[n++] = {const_cast<char*>(src.at(t, k++)),
                  static_cast<std::size_t>(std::min(piece, size - done))};
      if (n == IOV_MAX) {
        put_all(fd, path, iov, n);
        n = 0;
      }
    }
    put_all(fd, path, iov, n);
  }
  if (::close(fd) != 0) die(path);
  return k;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// What the command line asks for.
struct Options {
  bool mapped = false;
  int writers = 1;
  int sync = 0;   // 1 --sync, 2 --sync-each
  int tiles = 0;  // 1 --gather, 2 --staged
  zb::Grid grid{};
  std::string in, out;
};

// `grid` from the eight numbers im, jm, nm, lm, ilm, jlm, ixm, jym; false
// when one is out of range or they make no grid.
bool grid_of(const unsigned long long (&g)[8], zb::Grid& grid) {
  std::int32_t* v[] = {&grid.im,  &grid.jm,  &grid.nm,  &grid.lm,
                       &grid.ilm, &grid.jlm, &grid.ixm, &grid.jym};
  bool ok = true;
  for (int k = 0; k < 8; ++k) {
    ok = ok && g[k] <= 1u << 30;
    *v[k] = static_cast<std::int32_t>(g[k]);
  }
  return ok && zb::grid_problem(grid) == nullptr;
}

// The options, then the input directory and the output directory. False,
// with the usage line printed, when they are not right. The usage line names
// argv[0] as it stands after the options are taken off.
bool parse_args(int argc, char** argv, Options& o) {
  const zb::Grid built = zb::configured_grid();
  unsigned long long g[8] = {
      static_cast<unsigned long long>(built.im),  static_cast<unsigned long long>(built.jm),
      static_cast<unsigned long long>(built.nm),  static_cast<unsigned long long>(built.lm),
      static_cast<unsigned long long>(built.ilm), static_cast<unsigned long long>(built.jlm),
      static_cast<unsigned long long>(built.ixm), static_cast<unsigned long long>(built.jym)};
  bool grid_ok = true;
  for (;;) {
    if (argc > 1 && std::strcmp(argv[1], "--mapped") == 0) {
      o.mapped = true;
      --argc;
      ++argv;
    } else if (argc > 2 && std::strcmp(argv[1], "--writers") == 0) {
      o.writers = std::atoi(argv[2]);
      argc -= 2;
      argv += 2;
    } else if (argc > 1 &&
               (std::strcmp(argv[1], "--gather") == 0 || std::strcmp(argv[1], "--staged") == 0)) {
      o.tiles = std::strcmp(argv[1], "--gather") == 0 ? 1 : 2;
      --argc;
      ++argv;
    } else if (argc > 1 && std::strcmp(argv[1], "--sync") == 0) {
      o.sync = 1;
      --argc;
      ++argv;
    } else if (argc > 1 && std::strcmp(argv[1], "--sync-each") == 0) {
      o.sync = 2;
      --argc;
      ++argv;
    } else if (argc > 2 && std::strcmp(argv[1], "--grid") == 0) {
      grid_ok = std::sscanf(argv[2], "%llu,%llu,%llu,%llu,%llu,%llu,%llu,%llu", &g[0], &g[1], &g[2],
                            &g[3], &g[4], &g[5], &g[6], &g[7]) == 8;
      argc -= 2;
      argv += 2;
    } else {
      break;
    }
  }
  grid_ok = grid_ok && grid_of(g, o.grid);
  if (argc < 2 || argc > 3 || o.writers < 1 || o.writers > 64 || !grid_ok) {
    std::fprintf(stderr,
                 "usage: %s [--mapped] [--writers N] [--sync | --sync-each] [--gather | --staged] "
                 "[--grid im,jm,nm,lm,ilm,jlm,ixm,jym] <input dir> [<output dir>]\n",
                 argv[0]);
    return false;
  }
  o.in = argv[1];
  o.out = argc == 3 ? std::string(argv[2]) : o.in + "/floor";
  return true;
}

// What a run moved and how long each step took, for the report line.
struct Measured {
  std::uint64_t read_bytes = 0;
  std::size_t inputs = 0;
  std::uint64_t written = 0;
  double t_read = 0;
  double t_write = 0;
  double t_sync = 0;
};

// The inputs of `in`, loaded whole (or mapped) in the order the tool reads
// them; their bytes are counted in `m`.
std::vector<Buffer> load_inputs(const std::string& in, bool mapped, Measured& m) {
  std::vector<Buffer> bufs;
  for (const char* name : kInputs) {
    bufs.push_back(load(in + "/" + name, mapped));
    m.read_bytes += bufs.back().size;
  }
  m.inputs = bufs.size();
  return bufs;
}

std::uint64_t file_bytes(const FileShape& f) { return f.payload + kFraming * f.records; }

// Every file's bytes are chosen before the writing starts, the same
// whatever the number of writers: for the plain floors the ranges of the
// inputs in `iovs`, one list per file in task order (the tile pieces are
// taken as they are written). Returns the bytes all files hold.
std::uint64_t choose_bytes(const Sizes& sz, const std::vector<Buffer>& bufs, bool plain,
                           std::vector<std::vector<iovec>>& iovs) {
  const std::vector<FileShape>& files = sz.files;
  Source src(bufs);
  iovs.resize(plain ? sz.tasks * files.size() : 0);
  std::uint64_t written = 0;
  for (std::uint64_t task = 0; task < sz.tasks; ++task) {
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::uint64_t size = file_bytes(files[f]);
      if (plain) src.take(size, iovs[task * files.size() + f]);
      written += size;
    }
  }
  return written;
}

// The tile pieces of --gather and --staged: a tile row of the grid wide,
// taken from rows as long as the inputs' rows.
TileSource tile_pieces(const std::vector<Buffer>& bufs, const zb::Grid& grid, const Sizes& sz) {
  std::uint64_t task_bytes = 0;
  for (const FileShape& f : sz.files) task_bytes += file_bytes(f);
  const auto im = static_cast<std::uint64_t>(grid.im);
  const auto ilm = static_cast<std::uint64_t>(grid.ilm);
  const auto ixm = static_cast<std::uint64_t>(grid.ixm);
  const std::uint64_t piece = (ilm + 2) * 4;
  return TileSource(bufs, (im + 2) * 4, piece, ixm, (task_bytes + piece - 1) / piece);
}

// Writes every task's files into the output directory: writer k those of the
// tasks whose number leaves k when divided by the number of writers, each
// task's files in order; writer 0 is this thread.
void write_files(const Options& o, const Sizes& sz, const std::vector<std::vector<iovec>>& iovs,
                 const TileSource& tile_src) {
  const std::vector<FileShape>& files = sz.files;
  const auto write_tasks = [&](int k) {
    std::vector<char> stage;
    for (std::uint64_t task = static_cast<std::uint64_t>(k); task < sz.tasks;
         task += static_cast<std::uint64_t>(o.writers)) {
      std::uint64_t next = 0;
      for (std::size_t f = 0; f < files.size(); ++f) {
        const std::string path =
            o.out + "/" + zb::task_file_name(files[f].stem, static_cast<std::int32_t>(task));
        if (o.tiles == 0) {
          write_file(path, iovs[task * files.size() + f]);
        } else {
          next = write_tiles(path, tile_src, task, next, file_bytes(files[f]), o.tiles == 2, stage);
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int k = 1; k < o.writers; ++k) threads.emplace_back(write_tasks, k);
  write_tasks(0);
  for (std::thread& th : threads) th.join();
}

// --sync flushes the output directory's file system; --sync-each syncs every
// file in the order written, then the directory. Returns the seconds taken.
double sync_outputs(const Options& o, const Sizes& sz) {
  const auto t0 = std::chrono::steady_clock::now();
  for (std::uint64_t task = 0; o.sync == 2 && task < sz.tasks; ++task) {
    for (const FileShape& f : sz.files) {
      const std::string path =
          o.out + "/" + zb::task_file_name(f.stem, static_cast<std::int32_t>(task));
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::fdatasync(fd) != 0 || ::close(fd) != 0) die(path);
    }
  }
  const int dir = ::open(o.out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || (o.sync == 1 && ::syncfs(dir) != 0) || ::fsync(dir) != 0 || ::close(dir) != 0) {
    die(o.out);
  }
  return seconds_since(t0);
}

// The one line the run prints.
void report(const Options& o, const Sizes& sz, const Measured& m) {
  std::printf(
      "iofloor: %s %llu bytes from %zu files in %.2f s; wrote %llu bytes to %llu files in %.2f s "
      "(%d writer%s%s)",
      o.mapped ? "mapped" : "read", static_cast<unsigned long long>(m.read_bytes), m.inputs,
      m.t_read, static_cast<unsigned long long>(m.written),
      static_cast<unsigned long long>(sz.tasks * sz.files.size()), m.t_write, o.writers,
      o.writers == 1 ? "" : "s",
      o.tiles == 1   ? ", tile pieces gathered"
      : o.tiles == 2 ? ", tile pieces staged"
                     : "");
  if (o.sync != 0) {
    std::printf("; %s to stable storage in %.2f s", o.sync == 1 ? "flushed" : "synced file by file",
                m.t_sync);
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_args(argc, argv, o)) return 2;
  const Sizes sz = sizes_of(o.grid);
  if (::mkdir(o.out.c_str(), 0755) != 0 && errno != EEXIST) die(o.out);
  Measured m;

  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<Buffer> bufs = load_inputs(o.in, o.mapped, m);
  m.t_read = seconds_since(t0);

  std::vector<std::vector<iovec>> iovs;
  m.written = choose_bytes(sz, bufs, o.tiles == 0, iovs);
  const TileSource tile_src = tile_pieces(bufs, o.grid, sz);

  const auto t1 = std::chrono::steady_clock::now();
  write_files(o, sz, iovs, tile_src);
  m.t_write = seconds_since(t1);
  if (o.sync != 0) m.t_sync = sync_outputs(o, sz);

  report(o, sz, m);
  return 0;
}
