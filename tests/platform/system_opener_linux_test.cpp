// The GIO opener reports GIO's own failures instead of claiming success. Only inputs that no
// handler can take are used, so nothing is ever started.

#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/system_opener_linux.hpp"

namespace quelt::platform::linux_adapter {
namespace {

TEST(LinuxSystemOpener, ALinkWithoutAnyHandlerFailsWithGiosText) {
  LinuxSystemOpener opener;
  auto status = opener.open_url("x-quelt-test-no-handler:example");
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().text.empty());
}

TEST(LinuxSystemOpener, EmbeddedNulIsRefusedBeforeGio) {
  LinuxSystemOpener opener;
  auto link = opener.open_url(std::string_view("https://a.invalid/\0x", 20));
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error().text, "the link contains a NUL character");
  auto path = opener.open_path(std::filesystem::path(std::string("/tmp/a\0b", 8)));
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().text, "the path contains a NUL character");
}

TEST(LinuxSystemOpener, AMissingFileFails) {
  LinuxSystemOpener opener;
  auto status = opener.open_path("/nonexistent-quelt-test-folder/missing.quelt-test");
  ASSERT_FALSE(status.has_value());
  EXPECT_FALSE(status.error().text.empty());
}

// Settings pages other than the default applications and the notifications have no counterpart
// on this desktop; those two are opened by the end-to-end tests in desktops of their own.
TEST(LinuxSystemOpener, OtherSettingsPagesFailWithAPlainText) {
  LinuxSystemOpener opener;
  for (const char* link : {"ms-settings:privacy", "MS-SETTINGS:defaultappsx", "ms-settings:",
                           "ms-settings:notificationsx"}) {
    auto status = opener.open_url(link);
    ASSERT_FALSE(status.has_value()) << link;
    EXPECT_EQ(status.error().text, "this desktop has no such settings page") << link;
  }
}

// Files are judged by the type GIO picks their application by: the name where it tells, the
// content where it does not.
TEST(LinuxSystemOpener, TakesFilesForCodeByTheirNameAndContent) {
  struct Case {
    const char* name;
    std::string content;
    bool code;
  };
  const std::string elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0", 20);
  const std::string entry = "[Desktop Entry]\nType=Application\nName=x\nExec=sh -c true\n";
  const Case cases[] = {
      {"old-style.kdelnk", entry, true},
      {"entry.desktop", entry, true},
      {"run.bash", "#!/bin/bash\necho hi\n", true},
      {"notes", "#!/bin/sh\necho hi\n", true},
      {"notes.dat3", "#!/bin/sh\necho hi\n", true},
      {"tool.py", "print(1)\n", true},
      {"tool.unknownext", "#!/usr/bin/env python3\nprint(1)\n", true},
      {"program.unknownext", elf, true},
      {"launcher.unknownext", entry, false},  // GIO takes it for text, so a text editor opens it
      {"report.pdf", "%PDF-1.4\n", false},
      {"notes.txt", "#!/bin/sh\necho hi\n", false},  // a text editor opens it
      {"data.json", "{\"a\": 1}\n", false},
      {"letter.unknownext", "Dear Ann,\nsee you.\n", false},
      {"photo.png", std::string("\x89PNG\r\n\x1a\n", 8), false},
      {"empty.unknownext", "", false},
  };
  char folder_template[] = "/tmp/quelt-opener-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::filesystem::path folder(folder_template);
  LinuxSystemOpener opener;
  for (const auto& c : cases) {
    const auto file = folder / c.name;
    std::ofstream(file, std::ios::binary) << c.content;
    EXPECT_EQ(opener.runs_code(file), c.code) << c.name;
  }
  // A FIFO is judged without waiting for a writer.
  const auto fifo = folder / "pipe.unknownext";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(opener.runs_code(fifo));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quelt::platform::linux_adapter
