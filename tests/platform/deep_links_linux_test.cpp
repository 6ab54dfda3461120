#include "platform/linux/deep_links_linux.hpp"

#include <gtest/gtest.h>

namespace quelt::platform::linux_adapter {
namespace {

TEST(DesktopEntryExec, ArgumentsAreQuotedAndEscaped) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/quelt/quelt-mail", R"("/opt/quelt/quelt-mail")"},
      {"/home/a b/quelt-mail", R"("/home/a b/quelt-mail")"},
      {R"(/x"y)", R"("/x\\"y")"},
      {"/x$HOME`id`", R"("/x\\$HOME\\`id\\`")"},
      {R"(/x\y)", R"("/x\\\\y")"},
      {"/100%/quelt-mail", R"("/100%%/quelt-mail")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(MimeApps, TheDefaultIsSetOnceAndOtherEntriesStay) {
  EXPECT_EQ(set_default_application("", "x-scheme-handler/quelt", "q.desktop"),
            "[Default Applications]\nx-scheme-handler/quelt=q.desktop\n");

  const std::string existing =
      "[Added Associations]\nx-scheme-handler/quelt=other.desktop\n"
      "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=old.desktop\n";
  EXPECT_EQ(set_default_application(existing, "x-scheme-handler/quelt", "q.desktop"),
            "[Added Associations]\nx-scheme-handler/quelt=other.desktop\n"
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=q.desktop\n");

  const std::string later_group =
      "[Default Applications]\ntext/html=browser.desktop\n[Removed Associations]\na=b\n";
  EXPECT_EQ(set_default_application(later_group, "x-scheme-handler/quelt", "q.desktop"),
            "[Default Applications]\ntext/html=browser.desktop\nx-scheme-handler/quelt=q.desktop\n"
            "[Removed Associations]\na=b\n");
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
