#include "platform/linux/page_pipe_linux.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quelt::platform::linux_adapter {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kWriteBatch = 64;
constexpr std::size_t kReadLimit = 1024 * 1024;  // per read: resize() fills what it adds

// This file is also built into the web-process extension, which has no util library.
void wipe_bytes(void* data, std::size_t size) noexcept {
  if (size != 0) explicit_bzero(data, size);
}

void wipe_text(std::string& text) noexcept {
  wipe_bytes(text.data(), text.capacity());
  text.clear();
}

// Makes room for `extra` more bytes without leaving a copy in a freed block.
void reserve_wiped(std::string& buffer, std::size_t extra) {
  if (buffer.capacity() - buffer.size() >= extra) return;
  std::string larger;
  larger.reserve(buffer.size() + extra);
  larger.append(buffer);
  wipe_text(buffer);
  buffer.swap(larger);
}

std::uint32_t frame_length(std::string_view bytes) {
  std::uint32_t length = 0;
  std::memcpy(&length, bytes.data(), sizeof length);
  return length;
}

}  // namespace

std::shared_ptr<PagePipe> PagePipe::open(int fd, FrameHandler on_frame, ClosedHandler on_closed) {
  return std::shared_ptr<PagePipe>(new PagePipe(fd, std::move(on_frame), std::move(on_closed)));
}

PagePipe::PagePipe(int fd, FrameHandler on_frame, ClosedHandler on_closed)
    : fd_(fd), on_frame_(std::move(on_frame)), on_closed_(std::move(on_closed)) {
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags | O_NONBLOCK) < 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  read_source_ = g_unix_fd_add(fd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                               reinterpret_cast<GUnixFDSourceFunc>(&PagePipe::on_readable), this);
}

PagePipe::~PagePipe() { close(); }

std::string PagePipe::new_frame() { return std::string(kHeaderSize, '\0'); }

bool PagePipe::send(std::string frame) {
  const std::size_t body = frame.size() - kHeaderSize;
  if (fd_ < 0 || frame.size() < kHeaderSize || body > kMaxFrame) {
    wipe_text(frame);
    return false;
  }
  const auto length = static_cast<std::uint32_t>(body);
  std::memcpy(frame.data(), &length, sizeof length);
  out_.push_back(std::move(frame));
  if (delivering_) {
    return true;  // written together once the frames read so far are handled
  }
  if (!flush()) {
    // The read watch sees the broken socket and closes the pipe.
    for (auto& queued : out_) wipe_text(queued);
    out_.clear();
    out_offset_ = 0;
    return false;
  }
  return true;
}

bool PagePipe::flush() {
  if (write_source_ != 0) {
    return true;  // already waiting for room; the watch writes the rest
  }
  if (!write_queued()) {
    return false;
  }
  if (!out_.empty()) {
    write_source_ = g_unix_fd_add(
        fd_, G_IO_OUT, reinterpret_cast<GUnixFDSourceFunc>(&PagePipe::on_writable), this);
  }
  return true;
}

void PagePipe::close() {
  if (read_source_ != 0) g_source_remove(read_source_);
  if (write_source_ != 0) g_source_remove(write_source_);
  read_source_ = write_source_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  wipe_text(in_);
  for (auto& frame : out_) wipe_text(frame);
  out_.clear();
  out_offset_ = 0;
}

void PagePipe::fail() {
  const bool was_open = fd_ >= 0;
  close();
  if (was_open && on_closed_) {
    auto closed = std::move(on_closed_);
    closed();
  }
}

int PagePipe::on_readable(int, unsigned, void* self) noexcept {
  auto* pipe = static_cast<PagePipe*>(self);
  const auto keep = pipe->shared_from_this();  // a handler may let go of the last reference
  try {
    if (pipe->read_available()) return G_SOURCE_CONTINUE;
  } catch (...) {
  }
  pipe->read_source_ = 0;  // removed by returning G_SOURCE_REMOVE
  pipe->fail();
  return G_SOURCE_REMOVE;
}

int PagePipe::on_writable(int, unsigned, void* self) noexcept {
  auto* pipe = static_cast<PagePipe*>(self);
  const auto keep = pipe->shared_from_this();
  if (!pipe->write_queued()) {
    pipe->write_source_ = 0;
    pipe->fail();
    return G_SOURCE_REMOVE;
  }
  if (pipe->out_.empty()) {
    pipe->write_source_ = 0;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// False when the pipe must close: the other end left, an error, a frame too long.
bool PagePipe::read_available() {
  for (;;) {
    // The buffer grows with the bytes that arrived, at most doubling per step: a header alone
    // reserves nothing of the length it claims.
    std::size_t want = kReadChunk;
    if (in_.size() >= kHeaderSize) {
      const std::size_t whole = kHeaderSize + frame_length(in_);
      if (whole - kHeaderSize > kMaxFrame) return false;
      if (whole > in_.size()) want = std::max(want, std::min(whole - in_.size(), in_.size()));
    }
    reserve_wiped(in_, want);
    const std::size_t before = in_.size();
    in_.resize(before + std::min(in_.capacity() - before, kReadLimit));
    const ssize_t got = ::read(fd_, in_.data() + before, in_.size() - before);
    in_.resize(before + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got == 0) return false;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    if (!deliver_frames()) return false;
    if (fd_ < 0) return false;  // a handler closed the pipe
  }
}

bool PagePipe::deliver_frames() {
  delivering_ = true;
  const bool delivered = deliver_read_frames();
  delivering_ = false;
  if (fd_ < 0) {
    return delivered;
  }
  return flush() && delivered;
}

bool PagePipe::deliver_read_frames() {
  std::size_t at = 0;
  while (in_.size() - at >= kHeaderSize) {
    const std::size_t length = frame_length(std::string_view(in_).substr(at));
    if (length > kMaxFrame) return false;
    if (in_.size() - at - kHeaderSize < length) break;
    on_frame_(*this, std::string_view(in_).substr(at + kHeaderSize, length));
    if (fd_ < 0) return true;  // closed by the handler; close() wiped the buffer
    at += kHeaderSize + length;
  }
  if (at != 0) {
    wipe_bytes(in_.data(), at);
    in_.erase(0, at);
    wipe_bytes(in_.data() + in_.size(), in_.capacity() - in_.size());
  }
  return true;
}

// False on a write error. Stops, with frames left, when the socket is full.
bool PagePipe::write_queued() {
  while (!out_.empty()) {
    // Many frames in one call: a burst of replies costs one write, not one each.
    iovec parts[kWriteBatch];
    std::size_t count = 0;
    for (auto frame = out_.begin(); frame != out_.end() && count < kWriteBatch; ++frame) {
      const std::size_t skip = count == 0 ? out_offset_ : 0;
      parts[count++] = {frame->data() + skip, frame->size() - skip};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    const ssize_t wrote = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    auto left = static_cast<std::size_t>(wrote);
    while (left != 0) {
      std::string& frame = out_.front();
      const std::size_t rest = frame.size() - out_offset_;
      if (left < rest) {
        out_offset_ += left;
        break;
      }
      left -= rest;
      wipe_text(frame);
      out_.pop_front();
      out_offset_ = 0;
    }
  }
  return true;
}

}  // namespace quelt::platform::linux_adapter
