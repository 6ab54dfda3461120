#pragma once
// One end of a page pipe: a Unix stream socket between the web-process extension and the window
// that carries the page's calls and their replies as length-prefixed frames, read and written on
// the thread that owns the main GLib context. The window hands the extension its end in reply to
// a user message; after that, a call crosses the process boundary once each way, with no hop
// through WebKit's own message threads.
//
// Frames may hold secrets (a passphrase in a call, a key in a reply): every buffer a frame passed
// through is wiped once the frame is delivered or written. A frame longer than kMaxFrame, or a
// read or write error, closes the pipe; the other end then sees it closed.
//
// Main thread only.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelt::platform::linux_adapter {

class PagePipe : public std::enable_shared_from_this<PagePipe> {
 public:
  static constexpr std::size_t kMaxFrame = std::size_t{1} << 30;
  static constexpr std::size_t kHeaderSize = sizeof(std::uint32_t);

  // The frame's bytes are wiped when the handler returns.
  using FrameHandler = std::function<void(PagePipe& pipe, std::string_view frame)>;
  using ClosedHandler = std::function<void()>;

  // Takes `fd` (made non-blocking here) and starts reading it on the default main context.
  // `on_closed` runs once, when the other end or an error closes the pipe; never after close().
  static std::shared_ptr<PagePipe> open(int fd, FrameHandler on_frame, ClosedHandler on_closed);

  ~PagePipe();
  PagePipe(const PagePipe&) = delete;
  PagePipe& operator=(const PagePipe&) = delete;

  // A buffer to append one frame's body to (page_frames_linux.hpp reserves what the body needs
  // before writing it); it starts with room for the header.
  static std::string new_frame();
  // Sends a frame made by new_frame; false when the pipe is closed or the frame too long (it is
  // wiped either way).
  bool send(std::string frame);
  // Closes the pipe without calling on_closed.
  void close();
  bool is_open() const { return fd_ >= 0; }
  // The room the receive buffer holds now.
  std::size_t receive_capacity_for_testing() const { return in_.capacity(); }

 private:
  PagePipe(int fd, FrameHandler on_frame, ClosedHandler on_closed);
  static int on_readable(int fd, unsigned condition, void* self) noexcept;
  static int on_writable(int fd, unsigned condition, void* self) noexcept;
  bool read_available();
  bool deliver_frames();
  bool deliver_read_frames();
  bool write_queued();
  bool flush();
  void fail();

  int fd_ = -1;
  unsigned read_source_ = 0;
  unsigned write_source_ = 0;
  FrameHandler on_frame_;
  ClosedHandler on_closed_;
  std::string in_;               // received bytes not yet delivered
  std::deque<std::string> out_;  // frames not yet written whole
  std::size_t out_offset_ = 0;   // bytes of out_.front() already written
  bool delivering_ = false;      // frames sent meanwhile wait for the end of the batch
};

}  // namespace quelt::platform::linux_adapter
