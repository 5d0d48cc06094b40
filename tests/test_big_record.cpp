// A record longer than one piece: written as two pieces with the bit-31
// convention, and read back whole. Needs about 2.3 GB of disk.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "recio/recio.h"
#include "record_items.h"
#include "tool_run.h"

namespace zbtest {
namespace {

std::uint32_t word_at(int fd, off_t pos) {
  std::uint32_t w = 0;
  EXPECT_EQ(::pread(fd, &w, 4, pos), 4);
  return w;
}

TEST(BigRecord, SplitsIntoPiecesAndReadsBackWhole) {
  TempDir d("big");
  struct statvfs vfs {};
  ASSERT_EQ(::statvfs(d.path.c_str(), &vfs), 0);
  const std::uint64_t need = 2300ull << 20;
  if (static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize < need) {
    GTEST_SKIP() << "needs 2.3 GB of free disk, has "
                 << static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize / (1 << 20) << " MB";
  }
  // Untouched anonymous memory reads as zeros without taking up memory.
  const std::uint64_t part = 1100ull << 20;  // two parts and a tail pass the piece limit
  void* zeros = ::mmap(nullptr, part, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  const std::int32_t head = 0x11223344, tail = 0x55667788;
  const std::uint64_t total = 4 + 2 * part + 4;
  const std::string p = d.path + "/big.dat";
  zb::open_stream(40, p, "unformatted", "", {"zelbrix", 1});
  zb::put_record(40, {{zbtest::citem(&head), {zeros, part}, {zeros, part}, zbtest::citem(&tail)}},
                 {"zelbrix", 2});
  zb::close_stream(40, {"zelbrix", 3});

  const std::uint64_t rest = total - zb::kMaxPiece;
  int fd = ::open(p.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END)), total + 16);
  EXPECT_EQ(word_at(fd, 0), 0x80000000u | zb::kMaxPiece);
  EXPECT_EQ(word_at(fd, 4 + static_cast<off_t>(zb::kMaxPiece)), zb::kMaxPiece);
  EXPECT_EQ(word_at(fd, 8 + static_cast<off_t>(zb::kMaxPiece)), rest);
  EXPECT_EQ(word_at(fd, 12 + static_cast<off_t>(total)), 0x80000000u | rest);
  ::close(fd);

  // Read the head and tail around a skipped middle: the reader crosses into
  // the second piece on its own.
  std::int32_t got_head = 0, got_tail = 0;
  std::vector<char> middle(static_cast<std::size_t>(2 * part));
  zb::open_stream(41, p, "unformatted", "old", {"zelbrix", 4});
  zb::get_record(
      41, {{zbtest::item(&got_head), {middle.data(), middle.size()}, zbtest::item(&got_tail)}},
      {"zelbrix", 5});
  zb::close_stream(41, {"zelbrix", 6});
  EXPECT_EQ(got_head, head);
  EXPECT_EQ(got_tail, tail);
  ::munmap(zeros, part);
}

}  // namespace
}  // namespace zbtest
