/*
 * Keeps two settings as small text files in the data folder and turns whatever they hold into a
 * usable value. Reading never reports an error: a missing, oversized or malformed file falls back
 * to zoom 1.0 or to not starting minimized. Writing goes through a temporary file beside the
 * target. The two writers differ in what they report: the zoom has already taken effect in the
 * window, so failing to store it is ignored, while a failed start-minimized write is returned to
 * the caller.
 */
#include "main/settings_files.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "util/atomic_file.hpp"
#include "util/own_files.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::app {
namespace {

constexpr const char* kZoomFile = "interface_zoom";
constexpr const char* kStartMinimizedFile = "start_minimized";
// Applied zooms are whole hundredths, so the nearest neighbours of 1.0 are 0.99 and 1.01. A
// tolerance this small therefore matches 1.0 alone.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

// Both files hold a few bytes; anything longer is damaged, whatever it holds.
constexpr std::size_t kSettingsFileLimit = 4096;

// No text when the read fails, when it yields no content or when the bytes are not UTF-8. An empty
// file does give an empty string, which both readers then treat as unset.
std::optional<std::string> read_text(const boot_guard::DataFolder& data,
                                     const std::filesystem::path& path) {
  auto content = read_own_file(path, kSettingsFileLimit, data.files());
  if (!content || !*content || !utf8::is_valid(**content)) {
    return std::nullopt;
  }
  return std::move(**content);
}

// Optional sign, digits, optional fraction, optional exponent; also "inf"/"nan" spellings,
// which the sanitiser then turns into 1.0.
std::optional<double> parse_decimal(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::string_view digits = text;
  // std::from_chars takes a minus sign but no plus, so a plus is removed by hand. Without the test
  // that follows, "+-1" would be read as -1.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: "1.5x" stops at the x and is refused. A number out of range,
  // such as "1e999", is refused too, so it ends as 1.0 and not as the upper bound.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// For "interface_zoom" and process 4120 this gives ".interface_zoom.4120.tmp" in the target's own
// folder, and so on the same volume, as a replacing rename needs.
std::filesystem::path temporary_for(const std::filesystem::path& target, std::uint32_t pid) {
  return target.parent_path() /
         path_from_bytes(fmt::format(".{}.{}.tmp", path_bytes(target.filename()), pid));
}

}  // namespace

double sanitize_interface_zoom(double zoom) {
  // Has to come before the bounds: infinity would otherwise become 2.0, and NaN would pass through
  // both comparisons unchanged.
  if (!std::isfinite(zoom)) {
    return kDefaultZoom;
  }
  const double bounded = std::min(std::max(zoom, kMinZoom), kMaxZoom);
  // 1.234 becomes 123.4, then 123, then 1.23. Both bounds are whole hundredths, so rounding cannot
  // leave the range.
  return std::round(bounded * 100.0) / 100.0;
}

double read_interface_zoom(const boot_guard::DataFolder& data) {
  auto dir = data.app_data_dir();
  if (!dir) {
    return kDefaultZoom;
  }
  auto text = read_text(data, *dir / kZoomFile);
  if (!text) {
    return kDefaultZoom;
  }
  auto value = parse_decimal(utf8::trim(*text));
  if (!value) {
    return kDefaultZoom;
  }
  return sanitize_interface_zoom(*value);
}

Result<double> apply_interface_zoom(platform::Window& window, double zoom,
                                    const boot_guard::DataFolder& data, std::uint32_t pid) {
  const double applied = sanitize_interface_zoom(zoom);
  // The window comes first: a zoom it refuses must not be stored and tried again at the next
  // launch.
  if (auto status = window.set_zoom(applied); !status) {
    return fail(std::move(status.error()));
  }
  auto dir = data.app_data_dir();
  if (!dir) {
    return applied;
  }
  const auto target = *dir / kZoomFile;
  // A missing file already reads as 1.0, so the default is stored by deleting the file.
  if (std::abs(applied - kDefaultZoom) < kEpsilon) {
    (void)data.files().unlink(target);
  } else if (create_private_folder(*dir, data.files())) {
    // Replaced in one step like every settings file; a failure keeps the previous value.
    (void)write_file_atomically(target, fmt::format("{:.2f}", applied), temporary_for(target, pid),
                                data.files());
  }
  return applied;
}

bool read_start_minimized(const boot_guard::DataFolder& data) {
  auto dir = data.app_data_dir();
  if (!dir) {
    return false;
  }
  auto text = read_text(data, *dir / kStartMinimizedFile);
  // The content decides, not the file's existence: "1" with a line break after it counts, "true"
  // or "01" does not.
  return text && utf8::trim(*text) == "1";
}

Result<launch_at_login::LaunchAtLoginStatus> write_start_minimized(
    bool enabled, const boot_guard::DataFolder& data, std::uint32_t pid,
    platform::Registry& registry) {
  auto dir = data.app_data_dir();
  if (!dir) {
    return fail("app data folder unavailable", ErrorKind::kUnavailable);
  }
  const auto target = *dir / kStartMinimizedFile;
  if (enabled) {
    if (auto created = create_private_folder(*dir, data.files()); !created) {
      return fail(std::move(created.error()));
    }
    const auto name = path_bytes(target.filename());
    if (target.parent_path().empty() || name.empty() || !utf8::is_valid(name)) {
      return fail("invalid path");
    }
    if (auto written = write_file_atomically(target, "1", temporary_for(target, pid), data.files());
        !written) {
      return fail(std::move(written.error()));
    }
  } else {
    // A file that is already missing is the wanted outcome, so switching the setting off twice
    // succeeds.
    if (auto removed = data.files().unlink(target); !removed && !is_not_found(removed.error())) {
      return fail(std::move(removed.error()));
    }
  }
  return launch_at_login_status(registry, data);
}

launch_at_login::LaunchAtLoginStatus launch_at_login_status(platform::Registry& registry,
                                                            const boot_guard::DataFolder& data) {
  launch_at_login::LaunchAtLoginStatus status;
  status.enabled = launch_at_login::is_launch_at_login_enabled(registry);
  status.start_minimized = read_start_minimized(data);
  status.needs_install = false;
  return status;
}

}  // namespace quelt::app
