#pragma once
// A move-only owner of a POSIX file descriptor (-1 when empty); closes it when it goes.

#include <unistd.h>

#include "util/unique_handle.hpp"

namespace quelt {

namespace detail {
inline void close_fd(int fd) noexcept { ::close(fd); }
}  // namespace detail

using UniqueFd = UniqueHandle<int, detail::close_fd, -1>;

}  // namespace quelt
