// zelbrix: cuts the model's global start data into per-task files.
// Command-line arguments are ignored.
#include <csignal>

#include "driver/zelbrix.h"
#include "recio/recio.h"
#include "zelbrix_config.h"

int main() {
  // A report line written into a closed pipe must end in the failure report
  // with its error number, not in a silent kill by signal.
  std::signal(SIGPIPE, SIG_IGN);
  zb::zelbrix_1(zb::cfg::im, zb::cfg::jm, zb::cfg::nm, zb::cfg::lm, zb::cfg::ilm, zb::cfg::jlm,
                zb::cfg::ixm, zb::cfg::jym);
  zb::close_all();
  return 0;
}
