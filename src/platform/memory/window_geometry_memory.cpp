/*
 * Every operation first passes its own name to record(), which logs it and decides whether it
 * fails. Getters then return the matching field, and setters change theirs only after success, so
 * an injected failure leaves the geometry untouched.
 */
#include "platform/memory/window_geometry_memory.hpp"

namespace quelt::platform::memory {

Status MemoryWindowGeometry::record(const std::string& operation) {
  // Logged before the lookup, so failed operations show up in calls as well.
  calls.push_back(operation);
  if (auto found = failures.find(operation); found != failures.end()) {
    return fail(found->second, ErrorKind::kUnavailable);
  }
  return {};
}

Result<bool> MemoryWindowGeometry::is_maximized() {
  if (auto status = record("is_maximized"); !status) return fail(std::move(status.error()));
  return maximized;
}

Result<bool> MemoryWindowGeometry::is_fullscreen() {
  if (auto status = record("is_fullscreen"); !status) return fail(std::move(status.error()));
  return fullscreen;
}

Result<std::optional<MonitorGeometry>> MemoryWindowGeometry::current_monitor() {
  if (auto status = record("current_monitor"); !status) return fail(std::move(status.error()));
  return current;
}

Result<std::optional<MonitorGeometry>> MemoryWindowGeometry::primary_monitor() {
  if (auto status = record("primary_monitor"); !status) return fail(std::move(status.error()));
  return primary;
}

Result<PhysicalPosition> MemoryWindowGeometry::outer_position() {
  if (auto status = record("outer_position"); !status) return fail(std::move(status.error()));
  return position;
}

Result<PhysicalSize> MemoryWindowGeometry::inner_size() {
  if (auto status = record("inner_size"); !status) return fail(std::move(status.error()));
  return inner;
}

Result<PhysicalSize> MemoryWindowGeometry::outer_size() {
  if (auto status = record("outer_size"); !status) return fail(std::move(status.error()));
  return outer;
}

Status MemoryWindowGeometry::set_min_inner_size(LogicalSize size) {
  auto status = record("set_min_inner_size");
  // The minimum is only stored; set_inner_size does not clamp to it.
  if (status) min_inner_size = size;
  return status;
}

Status MemoryWindowGeometry::set_inner_size(PhysicalSize size) {
  auto status = record("set_inner_size");
  if (status) {
    // The frame is old outer minus old inner, so inner must be overwritten last. With outer
    // 816x639 and inner 800x600, asking for 1024x768 gives outer 1040x807; assigning inner first
    // would lose the 16x39 frame.
    outer.width = outer.width - inner.width + size.width;
    outer.height = outer.height - inner.height + size.height;
    inner = size;
  }
  return status;
}

Status MemoryWindowGeometry::set_outer_position(PhysicalPosition new_position) {
  auto status = record("set_outer_position");
  if (status) position = new_position;
  return status;
}

}  // namespace quelt::platform::memory
