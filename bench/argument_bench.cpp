// Reading a page call's argument text: the bounded reader with and without its notes, beside
// the JSON library's own parser. Run build/bench/argument_bench.

#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "util/json_read.hpp"

namespace {

// A typical small call.
std::string small_call() {
  return R"({"url":"https://mail.quelt.invalid/api/core/v4/messages?Page=0&PageSize=50",)"
         R"("method":"GET","headers":{"x-app-version":"desk@1.0.0","accept":"application/json"},)"
         R"("body":null})";
}

// A large byte array, as the cryptographic commands receive them (about 1 MiB of text).
std::string byte_array_call() {
  std::string text = R"({"key":[1,2,3],"data":[)";
  for (int i = 0; i < 250'000; ++i) {
    text += std::to_string(i % 256);
    text += ',';
  }
  text += "0]}";
  return text;
}

// A large event payload: many small objects with strings and floats.
std::string payload_call() {
  std::string text = R"({"event":"quelt://probe","payload":[)";
  for (int i = 0; i < 20'000; ++i) {
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"message )" + std::to_string(i) +
            R"(","score":)" + std::to_string(i) + R"(.25,"tags":["a","b"]},)";
  }
  text += "{}]}";
  return text;
}

void read_with(benchmark::State& state, const std::string& text, int how) {
  for (auto _ : state) {
    if (how == 0) {
      benchmark::DoNotOptimize(nlohmann::json::parse(text));
    } else if (how == 1) {
      benchmark::DoNotOptimize(quelt::json::parse_bounded(text, quelt::json::kMaxArgumentDepth));
    } else {
      quelt::json::SourceNotes notes;
      benchmark::DoNotOptimize(
          quelt::json::parse_bounded(text, quelt::json::kMaxArgumentDepth, &notes));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_Small(benchmark::State& state) {
  static const std::string text = small_call();
  read_with(state, text, static_cast<int>(state.range(0)));
}
void BM_ByteArray(benchmark::State& state) {
  static const std::string text = byte_array_call();
  read_with(state, text, static_cast<int>(state.range(0)));
}
void BM_Payload(benchmark::State& state) {
  static const std::string text = payload_call();
  read_with(state, text, static_cast<int>(state.range(0)));
}

// 0: the library's parser; 1: bounded; 2: bounded, with notes.
BENCHMARK(BM_Small)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_ByteArray)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Payload)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
