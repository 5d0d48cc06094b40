// What every companion program shares: argument parsing with one-line
// errors, --version, and the run-time choice of grid.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

#include "layout/catalogue.h"

namespace zb::cli {

// "im,jm,nm,lm,ilm,jlm,ixm,jym"; nullopt with `why` set when the text is not
// eight integers or the grid is not valid.
std::optional<Grid> parse_grid(const std::string& text, std::string& why);

// Accepts whole numbers from 1 up, with a plain message otherwise.
const CLI::Validator& positive();

// A companion program's command line: --help, --version and --grid.
class Program {
 public:
  Program(std::string name, std::string description);
  CLI::App& app() { return app_; }
  // Parses; on --help / --version prints and exits 0; on a bad argument or
  // grid prints one line "<name>: <what>" and exits 2.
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

}  // namespace zb::cli
