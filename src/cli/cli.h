// What every companion program shares: argument parsing with one-line
// errors, --version, the run-time choice of grid, and the guard that turns
// whatever stops a program into one line and its status.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "check/error.h"
#include "layout/catalogue.h"

namespace zb::cli {

// "im,jm,nm,lm,ilm,jlm,ixm,jym"; nullopt with `why` set when the text is not
// eight integers or the grid is not valid.
std::optional<Grid> parse_grid(const std::string& text, std::string& why);

// Accepts whole numbers from 1 up, with a plain message otherwise.
const CLI::Validator& positive();

// The --from option of the programs that read every field of a run:
// "inputs" (the input files, default) or "tasks" (recombined from the
// per-task files, every point held by more than one tile checked).
CLI::Option* add_from_option(CLI::App& app, std::string& from);

// A companion program's command line: --help, --version and --grid.
class Program {
 public:
  Program(std::string name, std::string description);
  CLI::App& app() { return app_; }
  // Parses; on --help / --version prints and exits 0; on a bad argument or
  // grid throws check::Error (status 2) saying what is wrong.
  void parse(int argc, char** argv);
  const Grid& grid() const { return grid_; }
  const std::string& name() const { return name_; }
  // "<name>: <message>" on standard error.
  void complain(const std::string& message) const;

 private:
  std::string name_;
  CLI::App app_;
  std::string grid_text_;
  Grid grid_;
};

// Runs a program's `body` and returns the status it ends with: the body's
// own, or, when it is stopped, that of the check::Error that stopped it; 2
// when memory or a thread cannot be had, or anything else goes wrong. In
// each case one line "<name>: <message>" on standard error, never a signal.
int guarded(const Program& prog, const std::function<int()>& body);

}  // namespace zb::cli
