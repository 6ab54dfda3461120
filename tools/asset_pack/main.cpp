// asset_pack <web build folder> <output .cpp> <qualified function name>
//
// Packs the web build into the C++ source of an embedded asset set. Refuses an empty build.
// The output is written to a temporary file beside it and renamed into place.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "asset_pack/asset_pack.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: asset_pack <web build folder> <output.cpp> <function>\n");
    return 2;
  }
  auto packed = quelt::asset_pack::pack_web_build(argv[1]);
  if (!packed) {
    std::fprintf(stderr, "asset_pack: %s\n", packed.error().text.c_str());
    return 1;
  }
  const std::string source = quelt::asset_pack::generate_cpp(*packed, argv[3]);

  const std::filesystem::path output = argv[2];
  const std::filesystem::path temporary = output.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(source.data(), static_cast<std::streamsize>(source.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "asset_pack: cannot write %s\n", temporary.string().c_str());
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, output, error);
  if (error) {
    std::fprintf(stderr, "asset_pack: cannot write %s: %s\n", output.string().c_str(),
                 error.message().c_str());
    return 1;
  }
  std::printf("asset_pack: %zu files, %zu scripts, %zu pages\n", packed->files.size(),
              packed->script_hashes.size(), packed->pages.size());
  return 0;
}
