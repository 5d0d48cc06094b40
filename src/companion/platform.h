// The companions' door to the platform: what they ask of the file system,
// and the one place where a call that failed becomes a companion::Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zb::companion {

// What a path names, links followed: nothing (or nothing that can be
// looked at), a directory, or another kind of file, with its size.
struct Entry {
  enum class Kind : std::uint8_t { none, directory, other };
  Kind kind = Kind::none;
  std::uint64_t size = 0;
  bool exists() const { return kind != Kind::none; }
  bool directory() const { return kind == Kind::directory; }
};
Entry look(const std::string& path);

// Calls `take` with the name of each entry of the directory `dir`, in the
// order the file system keeps them; nothing when it cannot be read.
void each_name(const std::string& dir, const std::function<void(std::string_view)>& take);

// A whole file mapped read-only (or empty).
class WholeFile {
 public:
  // Opens and maps `path`; on failure `error()` holds a one-line reason
  // ("no such file", "is a directory", ...). `populate` maps every page at
  // once, for a reader that goes through the whole file.
  explicit WholeFile(const std::string& path, bool populate = false);
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // True when the file could not be looked at for want of memory or
  // descriptors, which says nothing about the file itself.
  bool short_of_resources() const;
  // True when there is no file of that name.
  bool missing() const;
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
  int errno_ = 0;
};

// Whether both files can be read and hold the same bytes. A file that
// cannot be read is not the same as anything; whoever reads it next says why.
bool same_content(const std::string& a, const std::string& b);

// The line a companion stops with when a file or directory of its own
// cannot be written, given the platform's error number.
using Unwritable = std::function<std::string(int err)>;
// The companions' usual line: "<what>: cannot be written: <the platform's
// text for err>; <advice>".
Unwritable unwritable(std::string what, std::string advice);

// Stops the companion with unwritable(what, advice) for err.
[[noreturn]] void cannot_write(const std::string& what, int err, const std::string& advice);

// A file written from its start (created, or cut to nothing). A call that
// fails stops the companion with `said` for its error; a FileOut dropped on
// the way (the companion stopped) only lets go of its descriptor.
class FileOut {
 public:
  FileOut(const std::string& path, Unwritable said);
  ~FileOut();
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  // Hands all `n` bytes to the file: a write cut short by a signal is asked
  // again, a short one is continued, and one that takes nothing is an
  // input/output error.
  void write(const void* p, std::size_t n);
  void close();

 private:
  [[noreturn]] void failed(int err) const;
  int fd_ = -1;
  Unwritable said_;
};

// `bytes` as the whole content of the file at `path`.
void write_file(const std::string& path, std::string_view bytes, const Unwritable& said);

// Makes the directory `path`, unless there is one of that name already.
void make_directory(const std::string& path, const Unwritable& said);

// An output file that appears under its final name only when it is
// complete: it is written under a temporary name in the same directory and
// renamed at the end, so a failure never leaves a partial file behind, and
// an older file of that name stays as it was.
class OutputFile {
 public:
  // Creates the temporary file next to `final_path`; companion::Error
  // "<final_path>: <why>; <what to do>" when that directory cannot take it.
  // Without `overwrite`, an existing file of that name is never replaced.
  OutputFile(std::string final_path, bool overwrite);
  // Removes the temporary file unless it was committed.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& temp_path() const { return temp_; }
  // Gives the finished file its final name, on stable storage: its content
  // before the rename, the directory entry after it. companion::Error
  // "<final_path>: <why>" when that fails; before the rename the final name
  // is left as it was.
  void commit();

 private:
  std::string final_;
  std::string temp_;
  bool overwrite_;
  bool committed_ = false;
};

}  // namespace zb::companion
