#include "device/page_guard/page_guard.hpp"

#include <gtest/gtest.h>

#include "platform/memory/memory_platform.hpp"

namespace quelt::device {
namespace {

const std::string kWindow(kNotInThisWindow);
const std::string kPage(kNotOnThisPage);

std::string outcome(std::string_view label, const Result<std::string>& url) {
  auto status = require_main_app_page(label, url);
  return status ? "ok" : status.error().text;
}

TEST(PageGuard, OnlyTheMainWindowMayCall) {
  const std::string own = "quelt-app://localhost/index.html";
  EXPECT_EQ(outcome("main", own), "ok");
  for (const char* label : {"Main", "main ", " main", "settings", ""}) {
    EXPECT_EQ(outcome(label, own), kWindow) << label;
  }
  // The main window whose page cannot be reported, or reports no URL at all.
  EXPECT_EQ(outcome("main", fail("the window is closed")), kWindow);
  EXPECT_EQ(outcome("main", std::string()), kWindow);
  EXPECT_EQ(outcome("main", std::string("not a url")), kWindow);
}

TEST(PageGuard, OnlyTheApplicationsOwnPagesPass) {
  const struct {
    const char* url;
    bool passes;
  } cases[] = {
      {"quelt-app://localhost/", true},
      {"quelt-app://localhost/index.html#/inbox/123?tab=all", true},
      {"quelt-app://localhost:8443/settings?x=1", true},
      {"QUELT-APP://localhost/", true},  // the parser lowers the scheme
      {"quelt-app://user:secret@localhost/", true},
      // The pseudo-host forms of another shell reach a real loopback server here.
      {"https://quelt-app.localhost/", false},
      {"http://quelt-app.localhost/index.html", false},
      {"quelt-app://quelt-app.localhost/", false},
      {"https://localhost/", false},
      {"http://127.0.0.1:1420/", false},
      {"quelt-app://LOCALHOST/", false},  // a host of this scheme keeps its case
      {"quelt-app://localhost.evil.invalid/", false},
      {"quelt-app:///index.html", false},
      {"quelt-app:index.html", false},
      {"https://mail.quelt.invalid/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"quelt://localhost/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome("main", std::string(c.url)), c.passes ? "ok" : kPage) << c.url;
  }
}

TEST(PageGuard, AWindowIsAskedForItsCurrentPageOnlyWhenItIsTheMainOne) {
  platform::memory::MemoryWindow main("main");
  EXPECT_TRUE(require_main_app_page(main));
  main.url = "https://mail.quelt.invalid/login";
  EXPECT_EQ(require_main_app_page(main).error().text, kPage);

  platform::memory::MemoryWindow other("about");
  other.url = "quelt-app://localhost/index.html";
  EXPECT_EQ(require_main_app_page(other).error().text, kWindow);
}

}  // namespace
}  // namespace quelt::device
