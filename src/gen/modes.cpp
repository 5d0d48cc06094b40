// The texts made from the table of modes.
#include "gen/modes.h"

#include "companion/error.h"

namespace zb::gen {

std::vector<std::string> mode_names() {
  std::vector<std::string> names;
  for (const ModeName& m : kModes) names.emplace_back(m.name);
  return names;
}

std::string mode_list(std::string_view sep) {
  std::string text;
  for (const ModeName& m : kModes) {
    // The separator goes in front of every name but the first, so none trails: two names with ", "
    // give "a, b".
    if (!text.empty()) text += sep;
    text += m.name;
  }
  return text;
}

std::string modes_help() {
  std::string text;
  for (const ModeName& m : kModes) {
    if (!text.empty()) text += "; ";
    text += m.name;
    // m is a reference into kModes, so comparing addresses picks out the first entry; reordering
    // the table moves this label.
    if (&m == &kModes[0]) text += " (the default)";
    text += ": ";
    text += m.help;
  }
  return text + ". Every mode writes the start date of its cnstdata into ctlblk.dat";
}

Mode mode_named(std::string_view name) {
  for (const ModeName& m : kModes) {
    // The match is exact, including case.
    if (m.name == name) return m.mode;
  }
  throw companion::Error("--mode: " + std::string(name) + " is no mode; give one of " +
                         mode_list(", "));
}

}  // namespace zb::gen
