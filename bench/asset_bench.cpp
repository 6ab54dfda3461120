// One round of the asset-serving row of bench/run: every embedded asset served as the content
// scheme serves it (decompressed, policy and headers included), repeated, beside the brotli
// decoder on the same streams. The floor sample is the decoder library that `brotli -d` is
// built on, in this process: the tool itself (one run over all the streams written out as
// files, repeated) spends most of its time on files and its own start with assets this small,
// and is printed as a note. Prints "sample" lines of throughput in MB/s of decompressed bytes.
//
//   asset_bench <brotli> <work folder> [repetitions]

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <brotli/decode.h>

#include "context/asset_server.hpp"
#include "context/context.hpp"
#include "context/web_assets.hpp"

extern "C" char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs `argv` with its output to /dev/null; true when it ended with 0.
bool run_quietly(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: asset_bench <brotli> <work folder> [repetitions]\n");
    return 2;
  }
  const std::string brotli = argv[1];
  const std::filesystem::path work = argv[2];
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 20;

  auto context = quelt::context::build_app_context(quelt::web_assets::embedded_asset_set());
  if (!context) {
    std::fprintf(stderr, "no context: %s\n", context.error().text.c_str());
    return 1;
  }
  const auto& assets = *context->assets;
  std::filesystem::create_directories(work);
  // Decompressed into files beside the streams (overwritten each pass): brotli 1.0 writes only
  // the first of several inputs to standard output.
  std::vector<std::string> brotli_run = {brotli, "-d", "-f"};
  std::vector<std::string> urls;
  std::size_t index = 0;
  for (const auto& entry : assets.list_embedded_assets()) {
    urls.push_back("quelt-app://localhost" + std::string(entry.key));
    const auto file = work / (std::to_string(index++) + ".br");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data.data()),
               static_cast<std::streamsize>(entry.data.size()));
    brotli_run.push_back(file.string());
  }
  // One brotli run decompresses the whole set `repetitions` times over.
  std::vector<std::string> floor_run = {brotli_run.begin(), brotli_run.begin() + 3};
  for (int r = 0; r < repetitions; ++r) {
    floor_run.insert(floor_run.end(), brotli_run.begin() + 3, brotli_run.end());
  }

  std::size_t decompressed = 0;
  const auto program_start = Clock::now();
  for (int r = 0; r < repetitions; ++r) {
    for (const auto& url : urls) {
      auto response = quelt::context::serve_app_protocol_request(assets, context->config.security,
                                                                 url, quelt::context::system_nonce);
      if (response.status != 200) {
        std::fprintf(stderr, "%s answered %u\n", url.c_str(), response.status);
        return 1;
      }
      decompressed += response.body.size();
    }
  }
  const double program_seconds = seconds_since(program_start);
  const auto floor_start = Clock::now();
  if (!run_quietly(floor_run)) {
    std::printf("skip assets brotli -d failed or is missing (%s)\n", brotli.c_str());
    return 0;
  }
  const double cli_seconds = seconds_since(floor_start);

  // The decoder of the brotli tool alone, in this process: each stream into a buffer of its
  // decoded size, nothing else (no policy, no headers, no files).
  std::vector<std::vector<std::uint8_t>> outputs;
  for (const auto& entry : assets.list_embedded_assets()) {
    auto decoded = quelt::context::decompress_brotli(entry.data);
    outputs.emplace_back(decoded ? decoded->size() : 0);
  }
  std::size_t floor_bytes = 0;
  const auto library_start = Clock::now();
  for (int r = 0; r < repetitions; ++r) {
    std::size_t i = 0;
    for (const auto& entry : assets.list_embedded_assets()) {
      std::size_t size = outputs[i].size();
      if (BrotliDecoderDecompress(entry.data.size(), entry.data.data(), &size, outputs[i].data()) !=
          BROTLI_DECODER_RESULT_SUCCESS) {
        std::fprintf(stderr, "the brotli decoder refused asset %zu\n", i);
        return 1;
      }
      floor_bytes += size;
      ++i;
    }
  }
  const double library_seconds = seconds_since(library_start);
  const double megabytes = static_cast<double>(decompressed) / 1e6;
  std::printf("sample assets program %.2f\n", megabytes / program_seconds);
  std::printf("sample assets floor %.2f\n",
              static_cast<double>(floor_bytes) / 1e6 / library_seconds);
  std::printf(
      "note assets floor is the brotli decoder library in process; the brotli -d tool "
      "itself, over files, ran at %.2f MB/s\n",
      megabytes / cli_seconds);
  std::printf("note assets %zu files, %.2f MB decompressed per pass\n", urls.size(),
              megabytes / repetitions);
  return 0;
}
