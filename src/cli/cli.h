// What every companion program shares: argument parsing with one-line
// errors that say what to do, the usage line, --version, the output file
// with -O, the grid (read from a run's files, or --grid), and the guard that
// turns whatever stops a program into one line and its status. Every line a
// companion prints on standard error has the form
// "<program>: <what is wrong>; <what to do>".
//
// The parser library stays behind this header: only cli.cpp sees it, so
// its code is compiled once, whatever the number of programs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "companion/error.h"
#include "layout/grid.h"

namespace zb::cli {

// "im,jm,nm,lm,ilm,jlm,ixm,jym"; nullopt with `why` set when the text is not
// eight integers or the grid is not valid.
std::optional<Grid> parse_grid(const std::string& text, std::string& why);

class Program;

// One option or positional argument of a program, as added; its setters
// return it, so that they chain.
class Option {
 public:
  Option& required();
  // Whole numbers from 1 up, with a plain message otherwise.
  Option& positive();
  // Only these words.
  Option& one_of(const std::vector<std::string>& words);
  // Only together with `other`.
  Option& needs(const Option& other);
  // Left out of --help (an old name kept for its message).
  Option& hidden();
  // A list given as one argument, its values separated by `c`.
  Option& delimiter(char c);
  // A positional list that may also be empty.
  Option& any_number();
  // Whether the command line gave it.
  bool given() const;

 private:
  friend class Program;
  Option(Program& prog, std::size_t index) : prog_(&prog), index_(index) {}
  Program* prog_;
  std::size_t index_;
};

// A companion program's command line: --help, --version and --grid.
class Program {
 public:
  // `usage`: the arguments as the usage line shows them after the name,
  // e.g. "[DIR] --fields NAME -o FILE.png [OPTIONS]". `built`: the grid the
  // program was built for, its default.
  Program(std::string name, std::string description, std::string usage, const Grid& built);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Options ("--name", "-o,--output") and positional arguments (a name
  // without a dash), each read into the variable given.
  Option add(const std::string& names, std::string& value, const std::string& help);
  Option add(const std::string& names, std::vector<std::string>& values, const std::string& help);
  Option add(const std::string& names, std::int64_t& value, const std::string& help);
  Option add(const std::string& names, std::int32_t& value, const std::string& help);
  Option add(const std::string& names, std::uint64_t& value, const std::string& help);
  Option add_flag(const std::string& names, bool& value, const std::string& help);
  // The --from option of the programs that read every field of a run, one
  // of kFromNames (companion/from.h): "inputs" (the input files, default) or
  // "tasks" (recombined from the per-task files, every point held by more
  // than one tile checked). Sets `from` to the default.
  Option add_from(std::string& from);
  // A line under the options in --help.
  void footer(const std::string& text);

  // Parses; on --help / --version prints and exits 0; on a bad argument or
  // grid throws companion::Error (status 2) saying what is wrong and what to do
  // (the nearest option for a mistyped one).
  void parse(int argc, char** argv);
  // The grid --grid gives, else the build's.
  const Grid& grid() const { return grid_; }
  // The grid for the files in `dir`: read from them where they tell it,
  // else --grid or the build's. companion::Error (status 2) when --grid names a
  // grid the files do not fit, or when the files fit several and --grid
  // does not choose.
  Grid grid_for(const std::string& dir) const;
  const std::string& name() const { return name_; }
  const std::string& usage() const { return usage_; }
  // "<name>: <message>" on standard error.
  void complain(const std::string& message) const;

  // -o/--output FILE (required) and -O/--overwrite.
  void add_output(std::string& path, const std::string& what);
  // companion::Error (status 2) when the output named by -o is a file of a run,
  // a directory, or an existing file without -O. Called once the arguments
  // are parsed, before any work.
  void check_output(const std::string& path) const;
  bool overwrite() const { return overwrite_; }

 private:
  friend class Option;
  struct Parser;
  std::string name_;
  std::string usage_;
  std::unique_ptr<Parser> parser_;
  std::string grid_text_;
  Grid built_;
  Grid grid_;
  bool overwrite_ = false;
};

// Runs a program's `body` and returns the status it ends with: the body's
// own, or, when it is stopped, that of the companion::Error that stopped it; 2
// when memory or a thread cannot be had, or anything else goes wrong. In
// each case one line "<name>: <message>" on standard error, never a signal.
int guarded(const Program& prog, const std::function<int()>& body);

}  // namespace zb::cli
