/*
 * Different kinds of filesystem entry are put at one path, and read_own_file() must accept or
 * refuse each under a byte cap. Its result has two layers: the outer one tells success from an
 * error, and the inner one tells content from an absent file.
 */
#include "util/own_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quelt {
namespace {

// What a same-user attacker can plant where the program keeps a small file of its own.
TEST(ReadOwnFile, PlantsAreRefusedAtOnceAndOnlyOwnSmallFilesAreRead) {
  testing::TempDir dir;
  const auto path = dir.path() / "setting";
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path&);
    bool read;  // false: refused with an error
  };
  const Case cases[] = {
      {"regular file", [](const auto& p) { std::ofstream(p) << "1.25"; }, true},
      {"fifo", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
      {"link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
       false},
      {"link to a regular file",
       [](const auto& p) {
         std::ofstream(p.string() + ".real") << "1.25";
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       false},
      {"64 GiB sparse file",
       [](const auto& p) {
         // Resizing only sets the length, 2^36 bytes here, so on a filesystem with sparse files
         // almost no disk space is used.
         std::ofstream(p).close();
         std::filesystem::resize_file(p, std::uintmax_t{64} << 30);
       },
       false},
      {"folder", [](const auto& p) { std::filesystem::create_directory(p); }, false},
      {"one byte over the cap", [](const auto& p) { std::ofstream(p) << std::string(4097, '1'); },
       false},
      {"exactly the cap", [](const auto& p) { std::ofstream(p) << std::string(4096, '1'); }, true},
  };
  for (const auto& c : cases) {
    // The previous row may have left a file, a fifo, a link or a folder. remove_all() does not
    // follow a link, so the ".real" target needs its own removal.
    std::filesystem::remove_all(path);
    std::filesystem::remove(path.string() + ".real");
    c.plant(path);
    const auto text = read_own_file(path, 4096);
    EXPECT_EQ(text.has_value(), c.read) << c.name;
    if (text) {
      EXPECT_TRUE(text->has_value()) << c.name;
    }
  }
  std::filesystem::remove_all(path);
  const auto absent = read_own_file(path, 4096);
  ASSERT_TRUE(absent);
  // A missing file is a success with nothing inside, so callers can tell it from a refusal.
  EXPECT_FALSE(absent->has_value());
}

TEST(ReadOwnFile, ReadsTheWholeContent) {
  testing::TempDir dir;
  const auto path = dir.path() / "state";
  // The content is 70,003 bytes, and the distinct ending makes a read that stops early or loses
  // the tail visible.
  const std::string content = std::string(70'000, 'a') + "end";
  std::ofstream(path) << content;
  const auto text = read_own_file(path, 1 << 20);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, content);
}

}  // namespace
}  // namespace quelt
