// An output file that appears under its final name only when it is
// complete: it is written under a temporary name in the same directory and
// renamed at the end, so a failure never leaves a partial file behind, and
// an older file of that name stays as it was.
#pragma once

#include <string>

#include "companion/error.h"

namespace zb::companion {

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
