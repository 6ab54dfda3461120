#pragma once
// An owned file descriptor, closed when its owner goes.

#include <unistd.h>

#include "util/unique_handle.hpp"

namespace quelt {

namespace detail {
inline void close_fd(int fd) { ::close(fd); }
}  // namespace detail

using UniqueFd = UniqueHandle<int, detail::close_fd, -1>;

}  // namespace quelt
