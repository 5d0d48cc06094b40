// zelbrix: cuts the model's global start data into per-task files.
// Command-line arguments are ignored.
#include "driver/zelbrix.h"
#include "recio/streams.h"
#include "zelbrix_config.h"

int main() {
  zb::prepare_process();
  zb::zelbrix_1(zb::cfg::im, zb::cfg::jm, zb::cfg::nm, zb::cfg::lm, zb::cfg::ilm, zb::cfg::jlm,
                zb::cfg::ixm, zb::cfg::jym);
  zb::close_all();
  return 0;
}
