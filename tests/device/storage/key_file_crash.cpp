// Crash consistency of key-file writes, measured: a writer process replaces a sealed key file
// in a loop while this program kills it with SIGKILL at random moments. After every kill the
// file must hold either the complete older content or the complete newer one (it opens with
// the key, and its generation is the last one the writer reported or the one after it), and a
// temporary or old file left behind must be readable by this user only.
//
// usage: key_file_crash [--kills N] [--max-delay-us N] [--seed N]
//        key_file_crash --writer <target> <key in hex>     (the child; not for direct use)
// Prints the figures and exits with 1 at the first violation.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "boot_guard/data_folder.hpp"
#include "device/crypto/sealed_record.hpp"
#include "device/crypto/system_random.hpp"
#include "device/storage/key_files.hpp"
#include "platform/memory/memory_platform.hpp"
#include "support/read_file.hpp"
#include "support/temp_dir.hpp"

namespace quelt::device {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kKeySize = 32;

// The plaintext of generation `n`: its number, then a filler whose length varies from write to
// write (so that a torn file could not pass for a whole one by its size).
std::string plaintext_of(std::uint64_t n) {
  std::string text = "generation " + std::to_string(n) + "\n";
  const std::size_t filler = 64 + (n * 2654435761U) % 4000;
  for (std::size_t i = 0; i < filler; ++i) {
    text.push_back(static_cast<char>('a' + (n + i) % 26));
  }
  return text;
}

// The generation whose complete plaintext the record holds, or nothing.
std::optional<std::uint64_t> generation_in(std::span<const std::uint8_t> key,
                                           const std::string& file) {
  auto opened =
      open_sealed_record(key, kRefreshTokenRecordHeader,
                         {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  if (!opened) return std::nullopt;
  const std::string text(reinterpret_cast<const char*>(opened->data()), opened->size());
  const auto n = std::strtoull(text.c_str() + std::strlen("generation "), nullptr, 10);
  if (!text.starts_with("generation ") || text != plaintext_of(n)) return std::nullopt;
  return n;
}

Bytes from_hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4U]);
    out.push_back(kHex[b & 15U]);
  }
  return out;
}

// The child: continues from the generation on disk and reports each completed write as 8
// bytes on its standard output.
int run_writer(const std::filesystem::path& target, const Bytes& key) {
  SystemRandom random;
  platform::memory::MemoryCredentialStore unused_store;
  platform::memory::MemoryFolders folders;
  platform::memory::MemoryClock clock;
  boot_guard::DataFolder data(folders, clock, "unused");
  DeviceContext device{unused_store, "unused", data, random, system_file_ops()};

  std::uint64_t next = 1;
  if (std::filesystem::exists(target)) {
    auto current = generation_in(key, testing::read_file(target));
    if (!current) {
      std::fprintf(stderr, "writer: the file on disk does not open\n");
      return 3;
    }
    next = *current + 1;
  }
  for (;; ++next) {
    const std::string plaintext = plaintext_of(next);
    auto sealed =
        seal_record(random, key, kRefreshTokenRecordHeader,
                    {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
    if (!sealed) return 4;
    if (auto written = write_file_atomically(device, target, *sealed); !written) {
      std::fprintf(stderr, "writer: %s\n", written.error().text.c_str());
      return 2;
    }
    if (::write(STDOUT_FILENO, &next, sizeof next) != sizeof next) return 5;
  }
}

struct Figures {
  int kills = 0;
  int old_content = 0;       // the kill came before the rename of the write in progress
  int new_content = 0;       // the rename had happened, the report had not
  int no_file_yet = 0;       // killed before the first write of the run ended
  int temporary_left = 0;    // a .tmp stayed behind (killed between its creation and the rename)
  int old_link_left = 0;     // a .old stayed behind (killed between the link and its shredding)
  std::uint64_t writes = 0;  // completed writes reported by the writers
};

// A leftover beside the target must be a regular file that only this user can read.
bool private_or_absent(const std::filesystem::path& path, int& count, std::string& problem) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return true;
  ++count;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077U) != 0) {
    problem = path.filename().string() + " is readable by others or not a regular file";
    return false;
  }
  return true;
}

int run_parent(int kills, int max_delay_us, std::uint64_t seed) {
  testing::TempDir dir;
  const auto target = dir.path() / "auth_refresh.bin";
  Bytes key(kKeySize);
  std::mt19937_64 rng(seed);
  for (auto& b : key) b = static_cast<std::uint8_t>(rng());
  const std::string key_hex = to_hex(key);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::uniform_int_distribution<int> delay(0, max_delay_us);

  Figures figures;
  std::uint64_t on_disk = 0;  // generation verified after the previous kill (0: no file)
  const auto started = std::chrono::steady_clock::now();
  for (int round = 0; round < kills; ++round) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return 1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::execl(self.c_str(), self.c_str(), "--writer", target.c_str(), key_hex.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSIGNALED(status)) {
      std::printf("FAIL round %d: the writer ended by itself (status %d)\n", round, status);
      return 1;
    }
    std::uint64_t reported = on_disk;
    std::uint64_t value = 0;
    while (::read(pipe_fds[0], &value, sizeof value) == sizeof value) {
      reported = value;
      ++figures.writes;
    }
    ::close(pipe_fds[0]);
    ++figures.kills;

    if (!std::filesystem::exists(target)) {
      if (reported != 0) {
        std::printf("FAIL round %d: the file is gone after generation %llu\n", round,
                    static_cast<unsigned long long>(reported));
        return 1;
      }
      ++figures.no_file_yet;
    } else {
      const auto found = generation_in(key, testing::read_file(target));
      if (!found || (*found != reported && *found != reported + 1)) {
        std::printf("FAIL round %d: the file holds %s, expected generation %llu or %llu\n", round,
                    found ? ("generation " + std::to_string(*found)).c_str() : "no whole record",
                    static_cast<unsigned long long>(reported),
                    static_cast<unsigned long long>(reported + 1));
        return 1;
      }
      (*found == reported ? figures.old_content : figures.new_content) += 1;
      on_disk = *found;
    }
    std::string problem;
    if (!private_or_absent(dir.path() / "auth_refresh.tmp", figures.temporary_left, problem) ||
        !private_or_absent(dir.path() / "auth_refresh.old", figures.old_link_left, problem)) {
      std::printf("FAIL round %d: %s\n", round, problem.c_str());
      return 1;
    }
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  std::printf(
      "key file crash test: %d kills, %llu completed writes, 0 corrupted or lost files\n"
      "  after a kill: older content %d, newer content %d, no file yet %d\n"
      "  leftovers seen (all owner-only): .tmp %d, .old %d\n"
      "  random kill delay 0-%d us, seed %llu, %.1f s\n",
      figures.kills, static_cast<unsigned long long>(figures.writes), figures.old_content,
      figures.new_content, figures.no_file_yet, figures.temporary_left, figures.old_link_left,
      max_delay_us, static_cast<unsigned long long>(seed), seconds.count());
  return 0;
}

}  // namespace
}  // namespace quelt::device

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--writer") {
    return quelt::device::run_writer(argv[2], quelt::device::from_hex(argv[3]));
  }
  int kills = 1000;
  int max_delay_us = 20'000;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag(argv[i]);
    if (flag == "--kills")
      kills = std::atoi(argv[i + 1]);
    else if (flag == "--max-delay-us")
      max_delay_us = std::atoi(argv[i + 1]);
    else if (flag == "--seed")
      seed = std::strtoull(argv[i + 1], nullptr, 10);
    else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return quelt::device::run_parent(kills, max_delay_us, seed);
}
