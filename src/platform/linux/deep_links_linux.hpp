#pragma once
// URL schemes on a freedesktop system: a desktop entry for this executable that claims the
// schemes, made the user's default handler in mimeapps.list.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/deep_links.hpp"
#include "platform/known_folders.hpp"
#include "platform/linux/desktop_entry_linux.hpp"
#include "platform/process_env.hpp"

namespace quelt::platform::linux_adapter {

// Sets `key=value` in the [Default Applications] group of a mimeapps.list text.
std::string set_default_application(const std::string& mimeapps, const std::string& key,
                                    const std::string& value);

// Makes `entry_name` the default handler of each scheme in the mimeapps list `mimeapps`: a
// list that already names it is left untouched, a linked list is changed where it lives, and a
// list that cannot be read is an error and never rewritten.
Status set_scheme_handlers(const std::filesystem::path& mimeapps,
                           const std::vector<std::string>& schemes, const std::string& entry_name);

// Replaces the file at `path` with `content` (atomically, in a private folder), unless it is
// already this user's own regular file with exactly that content: written at every launch before
// the window, and a usual launch should not wait for the disk.
Status write_entry_if_changed(const std::filesystem::path& path, const std::string& content);

class DesktopEntryDeepLinks final : public DeepLinks {
 public:
  DesktopEntryDeepLinks(ProcessEnv& process, std::string identifier, std::string product_name)
      : process_(process),
        identifier_(std::move(identifier)),
        product_name_(std::move(product_name)) {}

  Status register_schemes(const std::vector<std::string>& schemes) override;

 private:
  ProcessEnv& process_;
  std::string identifier_;
  std::string product_name_;
};

}  // namespace quelt::platform::linux_adapter
