#pragma once
// The stream under the sync socket's WebSocket: the TLS stream, plus two things the WebSocket
// layer does not offer.
//
// Reads: every byte received passes a FrameScanner; a read that brings a frame header over
// the frame limit fails with asio::error::message_size instead of delivering its bytes.
// Writes: an observer learns when each write starts (with the first byte and the size of what
// is offered) and when it finishes, so that the connection task can bound writes the WebSocket
// layer makes by itself (pongs) and see its own closing frame leave.
// Teardown: closing the TCP socket, at once; nothing waits for the peer.
//
// Threads: every operation runs on the stream's executor (the connection's strand).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/system/error_code.hpp>

#include "sync_socket/frame_scanner.hpp"

namespace quelt::sync_socket {

class WriteObserver {
 public:
  virtual void on_write_started(std::uint8_t first_byte, std::size_t offered) = 0;
  virtual void on_write_finished(const boost::system::error_code& error, std::size_t written) = 0;

 protected:
  ~WriteObserver() = default;
};

template <class Next>
class FrameLimitStream {
 public:
  using next_layer_type = Next;
  using executor_type = typename Next::executor_type;

  FrameLimitStream(std::uint64_t max_frame_bytes, Next&& next)
      : next_(std::move(next)), scanner_(max_frame_bytes) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  // The observer must outlive every write; nullptr stops the reports.
  void set_write_observer(WriteObserver* observer) { observer_ = observer; }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    auto initiation = [this](auto handler, const MutableBuffers& into) {
      auto executor = boost::asio::get_associated_executor(handler, get_executor());
      auto scanned = [this, into, handler = std::move(handler)](boost::system::error_code error,
                                                                std::size_t got) mutable {
        if (!error && !scan(into, got)) {
          error = boost::asio::error::message_size;
          got = 0;
        }
        std::move(handler)(error, got);
      };
      next_.async_read_some(into, boost::asio::bind_executor(executor, std::move(scanned)));
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        std::move(initiation), token, buffers);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    auto initiation = [this](auto handler, const ConstBuffers& from) {
      if (observer_ != nullptr) {
        const std::size_t offered = boost::asio::buffer_size(from);
        std::uint8_t first = 0;
        if (offered > 0) {
          boost::asio::buffer_copy(boost::asio::buffer(&first, 1), from);
        }
        observer_->on_write_started(first, offered);
      }
      auto executor = boost::asio::get_associated_executor(handler, get_executor());
      auto reported = [this, handler = std::move(handler)](boost::system::error_code error,
                                                           std::size_t written) mutable {
        if (observer_ != nullptr) {
          observer_->on_write_finished(error, written);
        }
        std::move(handler)(error, written);
      };
      next_.async_write_some(from, boost::asio::bind_executor(executor, std::move(reported)));
    };
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        std::move(initiation), token, buffers);
  }

 private:
  template <class MutableBuffers>
  bool scan(const MutableBuffers& buffers, std::size_t got) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         got > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer piece = *it;
      const std::size_t take = std::min(got, piece.size());
      got -= take;
      if (!scanner_.feed({static_cast<const std::uint8_t*>(piece.data()), take})) {
        return false;
      }
    }
    return true;
  }

  Next next_;
  FrameScanner scanner_;
  WriteObserver* observer_ = nullptr;
};

// The WebSocket layer's teardown: the TCP socket is closed at once, without a TLS goodbye.
template <class Next>
void teardown(boost::beast::role_type, FrameLimitStream<Next>& stream,
              boost::system::error_code& error) {
  boost::beast::get_lowest_layer(stream).close(error);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type, FrameLimitStream<Next>& stream, Handler&& handler) {
  boost::system::error_code error;
  boost::beast::get_lowest_layer(stream).close(error);
  boost::asio::post(stream.get_executor(),
                    boost::beast::bind_front_handler(std::forward<Handler>(handler), error));
}

}  // namespace quelt::sync_socket
