// The atlas page in a real browser: headless Chromium opens it from file://
// with no network, takes a screenshot that must show more than a blank
// page, and gives back the rendered DOM, which must hold every field's row,
// every picture and a line plot for every profile; the comparison of two
// runs likewise. In a window 1,280 pixels wide neither page scrolls
// sideways, and every picture decodes. Without a browser the test is
// skipped with one line saying so, except under CI=true, where a missing
// browser fails it.
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "atlas_page.h"
#include "gather/field_source.h"
#include "view_fixture.h"

namespace zbtest {
namespace {

namespace fs = std::filesystem;

std::string browser() {
  for (const char* b : {"/usr/bin/chromium-headless-shell", "/usr/bin/chromium"}) {
    if (::access(b, X_OK) == 0) return b;
  }
  return "";
}

// The browser's command line: no sandbox (tests run as root), no GPU, no
// first-run page, a profile of its own, and every way out to the network
// shut: in a network namespace of its own when one can be had, and
// through a proxy that leads nowhere in any case.
std::vector<std::string> command(const std::string& dir, const std::string& b,
                                 std::vector<std::string> what,
                                 const std::string& page = "atlas.html") {
  std::vector<std::string> argv{"/usr/bin/timeout", "120"};
  if (::access("/usr/bin/unshare", X_OK) == 0 &&
      run({.argv = {"/usr/bin/unshare", "-n", "/bin/true"}}).status == 0) {
    argv.insert(argv.end(), {"/usr/bin/unshare", "-n"});
  }
  argv.insert(argv.end(), {b, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                           "--disable-background-networking", "--disable-component-update",
                           "--disable-sync", "--user-data-dir=" + dir + "/profile",
                           "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND"});
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back("file://" + dir + "/" + page);
  return argv;
}

// What the browser made of a page at 1,280 x 900: its DOM, from a copy of
// it whose one addition, a script after everything else, writes into the
// body once the page has loaded the width of the page and of the window
// ("scroll client") and the pictures decoded out of all ("decoded of").
struct Rendered {
  std::string dom;
  long scroll = -1, client = -1, decoded = -1, images = -1;
};

Rendered render(const std::string& dir, const std::string& b, const std::string& page) {
  write_file(dir + "/probe-" + page,
             read_file(dir + "/" + page) +
                 "<script>window.addEventListener('load', () => {"
                 "const e = document.documentElement, i = [...document.images];"
                 "document.body.setAttribute('data-probe', [e.scrollWidth, e.clientWidth, "
                 "i.filter(p => p.complete && p.naturalWidth > 0).length, i.length].join(' '));"
                 "});</script>\n");
  const RunResult r =
      run_in(dir, command(dir, b, {"--window-size=1280,900", "--dump-dom"}, "probe-" + page), "");
  EXPECT_EQ(r.status, 0) << r.err;
  Rendered out{r.out};
  const auto probe = between(r.out, "data-probe=\"", "\"");
  EXPECT_EQ(probe.size(), 1u) << r.out.substr(0, 500);
  if (probe.size() == 1) {
    std::istringstream in(probe[0]);
    in >> out.scroll >> out.client >> out.decoded >> out.images;
  }
  return out;
}

void expect_fits_and_decodes(const Rendered& r) {
  EXPECT_GT(r.client, 1000);
  EXPECT_LE(r.scroll, r.client);
  EXPECT_GT(r.images, 0);
  EXPECT_EQ(r.decoded, r.images);
}

// A row for every field: a profile's with `plots` line plots, any other's
// with its pictures in groups as `first`, the alt texts of its first ones
// after the field's name.
void expect_rows(const std::map<std::string, PageRow>& rows, std::size_t plots,
                 const std::vector<std::string>& first) {
  for (int k = 0; k < zb::kFieldCount; ++k) {
    const zb::F f = static_cast<zb::F>(k);
    const std::string name = zb::field_def(f).name;
    SCOPED_TRACE(name);
    ASSERT_EQ(rows.count(name), 1u);
    const PageRow& r = rows.at(name);
    if (!zb::gather::horizontal(f)) {
      ASSERT_EQ(r.svgs.size(), plots) << r.text.substr(0, 300);
      for (const std::string& svg : r.svgs) {
        EXPECT_NE(svg.find("<polyline class=\"series\""), std::string::npos);
      }
      continue;
    }
    ASSERT_GE(r.alts.size(), first.size()) << r.text.substr(0, 300);
    EXPECT_EQ(r.alts.size() % first.size(), 0u);
    for (std::size_t a = 0; a < first.size(); ++a) EXPECT_EQ(r.alts[a], name + first[a]);
    for (const std::string& src : r.srcs) {
      EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << src.substr(0, 60);
    }
  }
}

TEST(AtlasInABrowser, ShowsEveryRowAndPictureOffline) {
  const std::string b = browser();
  if (b.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true") {
      FAIL() << "no headless Chromium: install chromium-headless-shell (scripts/deps.sh)";
    }
    GTEST_SKIP() << "no headless Chromium (chromium-headless-shell or chromium) installed";
  }
  TempDir d("atlas_browser");
  make_run(d.path, 13, "smooth", false);
  const RunResult a = run_program(d.path, ZELBRIX_ATLAS_BIN, {"-o", "atlas.html"});
  ASSERT_EQ(a.status, 0) << a.err;

  const RunResult shot = run_in(
      d.path,
      command(d.path, b, {"--window-size=1280,1600", "--screenshot=" + d.path + "/shot.png"}), "");
  ASSERT_EQ(shot.status, 0) << shot.err;
  png_image im{};
  im.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&im, (d.path + "/shot.png").c_str())) << im.message;
  im.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(im));
  ASSERT_TRUE(png_image_finish_read(&im, nullptr, px.data(), 0, nullptr)) << im.message;
  EXPECT_EQ(im.width, 1280u);
  // Text, table lines and the pictures' colour scales: far more than the
  // handful of colours of a blank or broken page, and not mostly white.
  std::set<std::uint32_t> colours;
  std::size_t white = 0;
  for (std::size_t k = 0; k + 2 < px.size(); k += 3) {
    colours.insert(std::uint32_t{px[k]} << 16 | std::uint32_t{px[k + 1]} << 8 | px[k + 2]);
    white += px[k] == 255 && px[k + 1] == 255 && px[k + 2] == 255;
  }
  EXPECT_GT(colours.size(), 200u);
  EXPECT_LT(white, px.size() / 3 * 95 / 100);

  const Rendered atlas = render(d.path, b, "atlas.html");
  expect_fits_and_decodes(atlas);
  expect_rows(page_rows(atlas.dom), 1, {" level 1"});

  // Against a run of other values: every field differs, each with a row of
  // A, B and A - B at each level drawn, or two plots of a profile.
  fs::create_directory(d.file("other"));
  make_run(d.file("other"), 14, "plain", false);
  const RunResult c =
      run_program(d.path, ZELBRIX_ATLAS_BIN, {".", "--against", "other", "-o", "compare.html"});
  ASSERT_EQ(c.status, 1) << c.err;
  const Rendered compare = render(d.path, b, "compare.html");
  expect_fits_and_decodes(compare);
  EXPECT_EQ(between(compare.dom, "<tr class=\"change\"", "</tr>").size(),
            static_cast<std::size_t>(zb::kFieldCount));
  expect_rows(page_rows(compare.dom), 2, {" A level 1", " B level 1", " A-B level 1"});
}

}  // namespace
}  // namespace zbtest
