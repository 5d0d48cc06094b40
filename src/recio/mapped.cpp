// Items served from the pages of their input files instead of copies: the
// mappings, each file's identity as it was mapped, the fault handler that
// turns a page the file can no longer deliver into the failure report, and
// the check of every such file before the completion line.
//
// The reports are those of the read statement that mapped the pages: its
// stream, file, record and site. A page beyond the file's end (the file was
// cut) is failure 217, as a read past the end of the file would be; a page
// the file could not deliver otherwise is the platform's EIO. A file that
// changed in any other way (rewritten, replaced, grown, touched) is found by
// its identity and reported with the platform's ESTALE: the pages held no
// longer belong to one version of the file. A file whose identity cannot be
// had at all (removed, say) is reported with the error of that attempt.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "recio/connection.h"

namespace zb {
namespace {

// Maps the pages of a range and waits for them (Linux 5.14 on); the headers
// of an older system may not name it.
#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22;
#endif

}  // namespace

namespace detail {
namespace {

// An input file whose pages serve items, as it was when first mapped, and
// the read statement that mapped them as it stood then.
struct MappedFile {
  std::string name;
  struct stat id;
  Connection read;
  StmtKind kind;
  Site site;
  bool in_memory;  // its file system keeps every page in memory
};

// Whether the file open on `fd` lies on a file system that keeps its pages
// in memory and nowhere else (tmpfs, ramfs): its pages are then in memory
// without asking.
bool on_memory_file_system(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<std::uint32_t>(fs.f_type);
  return type == 0x01021994u || type == 0x858458F6u;
}

// One mapped range, as the fault handler reads it: filled completely before
// it is counted, never moved, and dropped by emptying it.
struct MappedRange {
  std::uintptr_t begin = 0, end = 0;
  std::uint64_t file_offset = 0;  // of the byte at begin
  const MappedFile* file = nullptr;
  const std::string* gone = nullptr;   // the page lies beyond the file's end
  const std::string* ioerr = nullptr;  // the file could not deliver the page
};

constexpr std::size_t kMaxRanges = 512;
MappedRange g_ranges[kMaxRanges];
std::atomic<std::size_t> g_range_count{0};
std::deque<MappedFile> g_files;   // stable addresses
std::deque<std::string> g_texts;  // stable addresses
struct sigaction g_previous {};
bool g_handler_installed = false;

void on_fault(int, siginfo_t* si, void*) {
  const auto addr = reinterpret_cast<std::uintptr_t>(si->si_addr);
  const std::size_t n = g_range_count.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < n; ++k) {
    const MappedRange& r = g_ranges[k];
    if (addr < r.begin || addr >= r.end) continue;
    struct stat st {};
    const std::uint64_t off = r.file_offset + (addr - r.begin);
    const bool gone =
        ::stat(r.file->name.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= off;
    const std::string& text = gone ? *r.gone : *r.ioerr;
    emit_report(text.data(), text.size());
  }
  // Not a page of an input: the disposition found at start-up decides when
  // the access is repeated.
  ::sigaction(SIGBUS, &g_previous, nullptr);
}

bool install_handler() {
  if (g_handler_installed) return true;
  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(SIGBUS, &sa, &g_previous) != 0) return false;
  g_handler_installed = true;
  return true;
}

void drop_ranges(std::uintptr_t begin, std::uintptr_t end) {
  const std::size_t n = g_range_count.load(std::memory_order_relaxed);
  for (std::size_t k = 0; k < n; ++k) {
    MappedRange& r = g_ranges[k];
    if (r.begin < end && begin < r.end) r.begin = r.end = 0;
  }
}

// Whether [begin, end) lies in one range whose file's pages are all in
// memory by its file system's nature.
bool on_memory_file(std::uintptr_t begin, std::uintptr_t end) {
  const std::size_t n = g_range_count.load(std::memory_order_acquire);
  for (std::size_t k = 0; k < n; ++k) {
    const MappedRange& r = g_ranges[k];
    if (r.begin <= begin && end <= r.end) return r.file->in_memory;
  }
  return false;
}

bool same_identity(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

const std::string* keep(std::string s) { return &g_texts.emplace_back(std::move(s)); }

// Maps `len` bytes of the file from `offset` on, placed by the platform or,
// where there is no address space for another mapping, in the caller's
// range. nullptr when neither can be had.
void* map_pages(const Connection& c, std::uint64_t bytes, std::uint64_t len, off_t offset,
                ItemMap& m) {
  // Placed by the platform, a mapping lines up with the file's large pages,
  // which then take one page-table entry per 2 MiB instead of 512. Nothing
  // is brought in here: the task loop starts reading the rows of each tile
  // row ahead of cutting it (bring_in_pages), so that a process holds the
  // pages of the rows at hand rather than a whole input that, at a grid
  // larger than memory, would be evicted again before it is used.
  void* pages = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, c.fd, offset);
  if (pages != MAP_FAILED) return pages;
  if (len > m.room) return nullptr;
  assert(m.base != nullptr);
  pages = ::mmap(m.base, len, PROT_READ, MAP_PRIVATE | MAP_FIXED, c.fd, offset);
  if (pages != MAP_FAILED) return pages;
  // A refused fixed mapping may have taken the range with it.
  if (!unmap_items(m.base, m.room)) allocation_failure(bytes);
  return nullptr;
}

// Counts the mapped range [begin, begin + len), file offset `offset` on, for
// the fault handler, with the reports of the statement that mapped it.
void record_range(Connection& c, const struct stat& st, std::uintptr_t begin, std::uint64_t len,
                  std::uint64_t offset, StmtKind kind, Site site) {
  if (c.mapped_file < 0) {
    g_files.push_back(MappedFile{c.name, st, c, kind, site, on_memory_file_system(c.fd)});
    c.mapped_file = static_cast<int>(g_files.size()) - 1;
  }
  drop_ranges(begin, begin + len);
  // The fault handler reads the ranges without a lock: a range is filled in
  // a free slot and only then counted, and only the mapping thread counts.
  assert(g_range_count.load(std::memory_order_relaxed) < kMaxRanges);
  MappedRange& r = g_ranges[g_range_count.load(std::memory_order_relaxed)];
  r.begin = begin;
  r.end = begin + len;
  r.file_offset = offset;
  r.file = &g_files[static_cast<std::size_t>(c.mapped_file)];
  r.gone = keep(failure_report(fail::past_eof, kind, c, site));
  r.ioerr = keep(failure_report(EIO, kind, c, site));
  g_range_count.fetch_add(1, std::memory_order_release);
}

}  // namespace

bool map_item(Connection& c, std::uint64_t bytes, std::uint64_t span, ItemMap& m, StmtKind kind,
              Site site) {
  static const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  struct stat st {};
  if (::fstat(c.fd, &st) != 0) report_failure(errno, kind, c.unit, site);
  if (!S_ISREG(st.st_mode)) return false;
  const off_t pos = ::lseek(c.fd, 0, SEEK_CUR);
  if (pos < 0) report_failure(errno, kind, c.unit, site);
  const auto at = static_cast<std::uint64_t>(pos);
  // The file must hold the whole item, as a read of it would find.
  if (at + span > static_cast<std::uint64_t>(st.st_size)) {
    report_failure(fail::past_eof, kind, c.unit, site);
  }
  assert(span >= bytes);
  const std::uint64_t shift = at % page;
  const std::uint64_t len = (shift + span + page - 1) / page * page;
  // Whole pages from the one that holds the item's first byte, covering it.
  assert(len % page == 0 && len >= shift + span && len - (shift + span) < page);
  if (g_range_count.load(std::memory_order_relaxed) == kMaxRanges || !install_handler()) {
    return false;
  }
  void* pages = map_pages(c, bytes, len, static_cast<off_t>(at - shift), m);
  if (pages == nullptr) return false;
  if (::lseek(c.fd, static_cast<off_t>(at + span), SEEK_SET) < 0) {
    report_failure(errno, kind, c.unit, site);
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(pages);
  assert(begin % page == 0);
  record_range(c, st, begin, len, at - shift, kind, site);

  m.mapped = true;
  m.placed = static_cast<char*>(pages) + shift;
  m.pages = pages;
  m.pages_bytes = len;
  return true;
}

}  // namespace detail

void bring_in_pages(const void* p, std::uint64_t n) {
  static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  if (n == 0) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = at / page * page;
  const std::uintptr_t end = (at + n + page - 1) / page * page;
  // Advice only: the mapping's own faults decide what the run sees. Pages
  // all in memory already (always on tmpfs, as its file system tells at
  // once; elsewhere where the page cache holds them, as mincore tells) are
  // mapped in one call. Any other range is only asked for: its reading
  // starts and its pages are mapped by the faults of the thread that cuts.
  // Mapping a range that is still being read would fault page by page, each
  // fault reading around its page, and at a grid larger than memory that
  // reads the inputs several times over. A kernel without the populating
  // advice leaves the mapping to the faults.
  auto* range = reinterpret_cast<void*>(first);
  const std::size_t bytes = end - first;
  assert(bytes % page == 0 && bytes >= n);
  thread_local std::vector<unsigned char> resident;
  const auto asked = [&] {
    resident.resize(bytes / page);
    return ::mincore(range, bytes, resident.data()) == 0 &&
           std::all_of(resident.begin(), resident.end(),
                       [](unsigned char r) { return (r & 1) != 0; });
  };
  const bool in_memory = detail::on_memory_file(first, end) || asked();
  (void)::madvise(range, bytes, in_memory ? kPopulateRead : MADV_WILLNEED);
}

bool unmap_items(void* base, std::uint64_t room) {
  if (::mmap(base, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
      MAP_FAILED) {
    return false;
  }
  const auto b = reinterpret_cast<std::uintptr_t>(base);
  detail::drop_ranges(b, b + room);
  return true;
}

void check_mapped_inputs() {
  using namespace detail;
  const std::size_t n = g_range_count.load(std::memory_order_acquire);
  for (const MappedFile& f : g_files) {
    bool serves = false;
    for (std::size_t k = 0; k < n && !serves; ++k) {
      serves = g_ranges[k].file == &f && g_ranges[k].end != 0;
    }
    if (!serves) continue;
    struct stat now {};
    const int err = ::stat(f.name.c_str(), &now) != 0 ? errno
                    : same_identity(now, f.id)        ? 0
                                                      : ESTALE;
    if (err != 0) {
      const std::string text = failure_report(err, f.kind, f.read, f.site);
      emit_report(text.data(), text.size());
    }
  }
}

}  // namespace zb
