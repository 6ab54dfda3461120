// The desktop features' command tables over the memory platform, with files on the disk.

#include "support/feature_command_tables.hpp"

#include "platform/memory/file_manager_memory.hpp"
#include "support/temp_dir.hpp"

namespace quelt::testing {
namespace {

// Backs the shared command tables with in-memory platform objects, while file operations still
// reach the real disk below a temporary folder. handed_over and shown return only what is new
// since their previous call, so one step of a table does not see what an earlier step opened.
class MemoryWorld final : public CommandWorld {
 public:
  // Commands see the running test binary as their executable, a file that exists. read_symlink
  // throws if the link cannot be read, and the world is then not built.
  MemoryWorld() { process_.executable = std::filesystem::read_symlink("/proc/self/exe"); }
  platform::Registry& registry() override { return registry_; }
  platform::ProcessEnv& process() override { return process_; }
  platform::SystemOpener& opener() override { return opener_; }
  platform::FileManager& file_manager() override { return file_manager_; }
  FileOps& files() override { return system_file_ops(); }
  const std::filesystem::path& folder() override { return home_; }
  // With three URLs recorded and urls_seen_ at 2, only the third is returned. URLs come before
  // paths, whatever order they were opened in.
  std::vector<std::string> handed_over(std::size_t) override {
    std::vector<std::string> handed;
    const auto urls = opener_.opened_urls();
    const auto paths = opener_.opened_paths();
    handed.insert(handed.end(), urls.begin() + static_cast<std::ptrdiff_t>(urls_seen_), urls.end());
    for (auto it = paths.begin() + static_cast<std::ptrdiff_t>(paths_seen_); it != paths.end();
         ++it) {
      handed.push_back(path_bytes(*it));
    }
    urls_seen_ = urls.size();
    paths_seen_ = paths.size();
    return handed;
  }
  std::vector<std::string> shown(std::size_t) override {
    std::vector<std::string> shown;
    const auto requested = file_manager_.requested();
    for (auto it = requested.begin() + static_cast<std::ptrdiff_t>(shown_seen_);
         it != requested.end(); ++it) {
      shown.push_back(path_bytes(*it));
    }
    shown_seen_ = requested.size();
    return shown;
  }

 private:
  // Must stay above home_, which is computed from its path: members initialise in declaration
  // order.
  TempDir folder_;
  // A user whose name is not ASCII, as the profile's folders then are.
  std::filesystem::path home_ = user_folder(folder_.path());
  platform::memory::MemoryRegistry registry_;
  platform::memory::MemoryProcess process_;
  platform::memory::MemorySystemOpener opener_;
  platform::memory::MemoryFileManager file_manager_;
  std::size_t urls_seen_ = 0;
  std::size_t paths_seen_ = 0;
  std::size_t shown_seen_ = 0;
};

std::unique_ptr<CommandWorld> make_memory_world() { return std::make_unique<MemoryWorld>(); }

INSTANTIATE_TEST_SUITE_P(Memory, FeatureCommandTable,
                         ::testing::Values(WorldFactory{"memory", &make_memory_world}), world_name);

}  // namespace
}  // namespace quelt::testing
