// The desktop features' command tables over the Win32 backends: the user's registry (of the
// test's wine prefix), this program's own executable, the shell's open operation with a stand-in
// default application, and files on the disk.

#include <windows.h>

#include "platform/windows/file_manager_windows.hpp"
#include "platform/windows/file_ops_windows.hpp"
#include "platform/windows/process_windows.hpp"
#include "platform/windows/registry_windows.hpp"
#include "platform/windows/shell_probe.hpp"
#include "platform/windows/system_opener_windows.hpp"
#include "platform/windows/wine_check.hpp"
#include "support/feature_command_tables.hpp"
#include "support/temp_dir.hpp"

namespace quelt::testing {
namespace {

namespace windows = platform::windows;

class WindowsWorld final : public CommandWorld {
 public:
  WindowsWorld() {
    // The default applications of every link and file type the tables open.
    for (const auto* scheme : {L"ms-settings", L"http", L"https", L"mailto"}) {
      ready_ = probe_.handle_scheme(scheme) && ready_;
    }
    for (const auto* extension : {L".pdf", L".gz"}) {
      ready_ = probe_.handle_extension(extension) && ready_;
    }
    EXPECT_TRUE(ready_) << "the stand-in default application could not be registered";
  }
  platform::Registry& registry() override { return registry_; }
  platform::ProcessEnv& process() override { return process_; }
  platform::SystemOpener& opener() override { return opener_; }
  platform::FileManager& file_manager() override { return file_manager_; }
  FileOps& files() override { return files_; }
  const std::filesystem::path& folder() override { return home_; }
  std::vector<std::string> handed_over(std::size_t expected) override {
    // Nothing expected: a moment for a handler that should not have been started at all.
    const auto received =
        probe_.received(expected == 0 ? std::chrono::seconds(0) : std::chrono::seconds(30));
    if (expected == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto late = received ? received : probe_.received(std::chrono::seconds(0));
    probe_.forget();
    return late ? std::vector<std::string>{*late} : std::vector<std::string>{};
  }
  std::vector<std::string> shown(std::size_t) override { return {}; }
  std::optional<std::string> cannot_show_files() override {
    if (windows::testing::running_under_wine()) {
      return "wine answers SHOpenFolderAndSelectItems by starting explorer.exe on the folder, "
             "which selects nothing and, without a display, never ends";
    }
    return "the shell's folder window tells no test which item it selected";
  }
  std::optional<std::string> cannot_parse_international_hosts() override {
    return "the cross build has no UTS #46 library (ICU), so its URL parser refuses international "
           "host names";
  }

 private:
  TempDir folder_;
  // A user whose name is not ASCII, as the profile's folders then are.
  std::filesystem::path home_ = user_folder(folder_.path());
  windows::testing::ShellProbe probe_{windows::testing::build_machine_path(QUELT_OPEN_PROBE),
                                      folder_.path() / "handed-over.txt"};
  bool ready_ = true;
  windows::WindowsRegistry registry_;
  windows::WindowsProcess process_;
  windows::ShellSystemOpener opener_;
  windows::ShellFileManager file_manager_;
  windows::WindowsFileOps files_;
};

std::unique_ptr<CommandWorld> make_windows_world() { return std::make_unique<WindowsWorld>(); }

INSTANTIATE_TEST_SUITE_P(Windows, FeatureCommandTable,
                         ::testing::Values(WorldFactory{"win32", &make_windows_world}), world_name);

}  // namespace
}  // namespace quelt::testing
