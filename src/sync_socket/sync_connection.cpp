/*
 * Opens a WebSocket over TLS within one shared deadline, then serves it on a strand until it ends.
 * connect_sync_socket obtains the TLS stream and runs handshake_on_strand on that stream's strand;
 * run_sync_socket later posts begin, which hooks up the command queue and makes the first pump.
 * Finished reads and writes and the idle timer lead back to pump, which handles one ready source
 * or waits for the next. A started connection ends through finish, whichever handler notices the
 * end first. The state flags carry no lock because they are touched on the strand alone.
 */
#include "sync_socket/sync_connection.hpp"

#include <array>
#include <chrono>
#include <random>
#include <string>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "net/request_identity.hpp"
#include "net/tls_connector.hpp"
#include "sync_socket/frame_limit_stream.hpp"
#include "sync_socket/sync_socket_event.hpp"
#include "sync_socket/sync_sockets.hpp"

namespace quelt::sync_socket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;
using SteadyClock = std::chrono::steady_clock;
using WebSocket = websocket::stream<FrameLimitStream<net::TlsStream>>;

namespace {

// The first byte of a client's closing frame: FIN and the close opcode.
constexpr std::uint8_t kCloseFrameStart = 0x88;
// A buffer that grew for a large message is given back afterwards.
constexpr std::size_t kKeptReadBuffer = 1U << 20U;

std::uint32_t random_first_source() {
  // Each thread seeds its own generator once, so connections running at the same time need no lock
  // here.
  thread_local std::minstd_rand generator{std::random_device{}()};
  std::uniform_int_distribution<std::uint32_t> pick(0, 2);
  return pick(generator);
}

std::unexpected<Error> connection_failed() {
  return fail(std::string(kConnectionFailed), ErrorKind::kUnavailable);
}
std::unexpected<Error> connection_timed_out() {
  return fail(std::string(kConnectionTimedOut), ErrorKind::kUnavailable);
}

}  // namespace

// Must be owned by a shared_ptr before begin runs, since the handlers are made from
// shared_from_this. Pending reads, writes and the close hold strong references and keep the object
// alive; the timers and the queue's wake-up hold weak ones and do nothing once it is gone.
class SyncConnection final : public std::enable_shared_from_this<SyncConnection>,
                             private WriteObserver {
 public:
  SyncConnection(net::ConnectionExecutor strand, net::TlsStream&& tls, SyncSocketSettings settings)
      : strand_(strand),
        settings_(std::move(settings)),
        ws_(kMaxFrameBytes, std::move(tls)),
        idle_timer_(strand),
        write_timer_(strand) {
    // The stream is given this object's address, so the object must stay where it is; the deleted
    // copy operations, which rule out moves as well, ensure that.
    ws_.next_layer().set_write_observer(this);
  }
  SyncConnection(const SyncConnection&) = delete;
  SyncConnection& operator=(const SyncConnection&) = delete;
  ~SyncConnection() = default;

  WebSocket& ws() { return ws_; }
  const SyncSocketSettings& settings() const { return settings_; }

  // Runs on the strand.
  void begin(SyncSocketEnds ends, CommandReceiver commands, std::uint64_t id) {
    ends_ = std::move(ends);
    commands_.emplace(std::move(commands));
    id_ = id;
    last_activity_ = SteadyClock::now();
    ws_.control_callback(
        [this](websocket::frame_type kind, beast::string_view) { on_control_frame(kind); });
    std::weak_ptr<SyncConnection> weak = shared_from_this();
    auto strand = strand_;
    // A sender need not be on the strand, so the wake-up posts a pass instead of pumping directly.
    // Its reference is weak because the connection itself owns the receiving end; a strong one
    // could keep both alive.
    commands_->set_wake([weak, strand] {
      asio::post(strand, [weak] {
        if (auto live = weak.lock()) {
          live->pump();
        }
      });
    });
    // Picks up commands queued before the wake-up was set, or else starts the first read.
    pump();
  }

 private:
  // The values index `ready` in pump, whose rotation modulo 3 needs them to run from 0 to 2
  // without a gap.
  enum Source : std::uint32_t { kCommands = 0, kReads = 1, kDeadline = 2 };

  // One pass: handle one ready source, or wait for the next to become ready.
  void pump() {
    // During a write no source is handled; on_written makes up for the skipped pass. After finish
    // the receiver is gone, so ended_ must be tested before commands_ is used.
    if (ended_ || writing_) {
      return;
    }
    const auto deadline = last_activity_ + settings_.timings.idle;
    const std::array<bool, 3> ready{commands_->ready(), read_done_, SteadyClock::now() >= deadline};
    if (!ready[kCommands] && !ready[kReads] && !ready[kDeadline]) {
      // A read may stay pending across many passes, and the WebSocket stream does not allow a
      // second one beside it.
      if (!reading_) {
        start_read();
      }
      arm_idle(deadline);
      return;
    }
    // A random start keeps one busy source from winning every pass. With first = 2 and commands
    // and reads ready, step 0 skips the deadline and step 1 gives (2 + 1) % 3 = 0, the command;
    // read_done_ stays set, so the read waits for a later pass.
    const std::uint32_t first =
        (settings_.first_source ? settings_.first_source() : random_first_source()) % 3U;
    for (std::uint32_t step = 0; step < 3; ++step) {
      const std::uint32_t source = (first + step) % 3U;
      if (!ready[source]) {
        continue;
      }
      switch (source) {
        case kCommands:
          handle_command();
          return;
        case kReads:
          handle_read();
          return;
        default:
          finish();  // nothing received for the idle limit: no closing frame
          return;
      }
    }
  }

  void arm_idle(SteadyClock::time_point deadline) {
    // An unchanged deadline keeps the wait already running. For a new one, expires_at cancels the
    // old wait, whose handler then sees an error and returns.
    if (idle_armed_ && idle_deadline_ == deadline) {
      return;
    }
    idle_armed_ = true;
    idle_deadline_ = deadline;
    idle_timer_.expires_at(deadline);
    std::weak_ptr<SyncConnection> weak = shared_from_this();
    idle_timer_.async_wait([weak](const error_code& error) {
      if (error) {
        return;  // re-armed or cancelled
      }
      if (auto live = weak.lock()) {
        live->idle_armed_ = false;
        live->pump();
      }
    });
  }

  // Closes the connection when a write has not finished within the write limit.
  void arm_write_limit() {
    // Setting a new expiry cancels the earlier wait, so one timer serves texts, pongs and the
    // closing frame in turn.
    write_timer_.expires_after(settings_.timings.write);
    std::weak_ptr<SyncConnection> weak = shared_from_this();
    write_timer_.async_wait([weak](const error_code& error) {
      if (error) {
        return;
      }
      if (auto live = weak.lock()) {
        live->finish();
      }
    });
  }

  void start_read() {
    reading_ = true;
    ws_.async_read(read_buffer_, [self = shared_from_this()](const error_code& error, std::size_t) {
      self->on_read(error);
    });
  }

  void on_read(const error_code& error) {
    reading_ = false;
    // finish has closed the socket and already reported the end, so the result of this read is
    // dropped.
    if (ended_) {
      return;
    }
    // The result is stored, not handled here, because a write may be under way and pump may choose
    // another source first.
    read_done_ = true;
    read_error_ = error;
    read_text_ = ws_.got_text();
    pump();
  }

  void handle_read() {
    read_done_ = false;
    last_activity_ = SteadyClock::now();
    if (read_error_) {
      finish();  // the server's close, the end of the stream, or any read error
      return;
    }
    // Binary messages are read and dropped, though they have already moved last_activity_.
    if (read_text_) {
      const auto data = read_buffer_.cdata();
      // The view points into read_buffer_, so the emission must be done with the bytes before they
      // are consumed below.
      ends_.emit(id_, kMessageKind,
                 std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    read_buffer_.consume(read_buffer_.size());
    // Consuming comes first so that shrinking finds an empty buffer and can give back the whole
    // block. Capacity up to 1 << 20 = 1048576 bytes is kept for the next message.
    if (read_buffer_.capacity() > kKeptReadBuffer) {
      read_buffer_.shrink_to_fit();
    }
    pump();
  }

  void on_control_frame(websocket::frame_type kind) {
    if (ended_) {
      return;
    }
    // The armed timer is not touched. With a 90 s limit and a ping at 60 s, it still fires at 90
    // s; pump then computes a deadline of 150 s, finds it not reached and arms the timer again.
    last_activity_ = SteadyClock::now();
    if (kind == websocket::frame_type::close) {
      finish();  // at once: the WebSocket layer's own reply, if any, is not waited for
    }
  }

  void handle_command() {
    auto command = commands_->take();
    if (!command || command->kind == SyncSocketCommand::Kind::kClose) {
      start_close();  // Close, or every sending end is gone
      return;
    }
    // Set before the write starts, so that on_write_started leaves the timer alone: one limit
    // covers the whole text, however many raw writes it takes.
    writing_ = true;
    // The asynchronous write refers to these bytes without copying them, so they live in a member
    // until on_written.
    out_text_ = std::move(command->text);
    arm_write_limit();
    ws_.text(true);
    ws_.async_write(asio::buffer(out_text_),
                    [self = shared_from_this()](const error_code& error, std::size_t) {
                      self->on_written(error);
                    });
  }

  void on_written(const error_code& error) {
    if (ended_) {
      return;
    }
    writing_ = false;
    out_text_.clear();
    write_timer_.cancel();
    if (error) {
      finish();  // no closing frame after a failed write
      return;
    }
    pump();
  }

  void start_close() {
    // Stays set from here on, which keeps pump from handling another command or message.
    writing_ = true;
    closing_ = true;
    arm_write_limit();
    // This completes after the server's reply or an error. on_write_finished usually calls finish
    // earlier, and the second call then has no effect.
    ws_.async_close(websocket::close_reason{},
                    [self = shared_from_this()](const error_code&) { self->finish(); });
  }

  void on_write_started(std::uint8_t first_byte, std::size_t offered) override {
    if (ended_) {
      return;
    }
    // A pong may still be written after closing_ is set, so the first byte is tested too. Once the
    // frame has started, writes of its remaining parts do not reset the count.
    if (closing_ && !close_frame_started_ && first_byte == kCloseFrameStart) {
      close_frame_started_ = true;
      close_frame_left_ = offered;
    }
    if (!writing_) {
      arm_write_limit();  // a pong the WebSocket layer writes while reading
    }
  }

  void on_write_finished(const error_code& error, std::size_t written) override {
    if (ended_) {
      return;
    }
    // With writing_ set, the timer belongs to the text or the close and must keep running between
    // raw writes.
    if (!writing_) {
      write_timer_.cancel();
    }
    // The frame may leave in parts: if 6 bytes were offered and 4 are written, 2 remain, and the
    // next write of 2 ends the socket.
    if (close_frame_started_) {
      if (error || written >= close_frame_left_) {
        finish();  // the closing frame has left (or cannot): the reply is not awaited
        return;
      }
      close_frame_left_ -= written;
    }
  }

  void finish() {
    if (ended_) {
      return;
    }
    // Set before anything is closed or cancelled, so that handlers arriving later return at once.
    ended_ = true;
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
    idle_timer_.cancel();
    write_timer_.cancel();
    commands_.reset();
    // The slot is emptied before the close event goes out, so whoever reacts to the event no
    // longer finds this id there.
    if (ends_.clear) {
      ends_.clear(id_);
    }
    if (ends_.emit) {
      ends_.emit(id_, kCloseKind, std::nullopt);
    }
  }

  net::ConnectionExecutor strand_;
  SyncSocketSettings settings_;
  WebSocket ws_;
  asio::steady_timer idle_timer_;
  asio::steady_timer write_timer_;
  // Declared before the receiver: the receiver goes first, so that a sender released with the
  // application finds no wake-up hook into a runtime that is going away.
  SyncSocketEnds ends_;
  std::optional<CommandReceiver> commands_;
  std::uint64_t id_ = 0;

  beast::flat_buffer read_buffer_;
  std::string out_text_;
  SteadyClock::time_point last_activity_;
  SteadyClock::time_point idle_deadline_;
  error_code read_error_;
  std::size_t close_frame_left_ = 0;
  bool idle_armed_ = false;
  // reading_ marks a pending read, read_done_ a finished one that pump has not handled; a new read
  // starts only when both are false.
  bool reading_ = false;
  bool read_done_ = false;
  bool read_text_ = false;
  // Covers texts and the closing frame, not the pongs that the WebSocket layer writes itself.
  bool writing_ = false;
  bool closing_ = false;
  bool close_frame_started_ = false;
  bool ended_ = false;
};

namespace {

// Runs on the connection's strand from start to end.
runtime::Task<Result<std::shared_ptr<SyncConnection>>> handshake_on_strand(
    std::shared_ptr<net::TlsConnection> tls, SyncSocketTarget target, net::Deadline deadline,
    SyncSocketSettings settings) {
  // The stream moves into the connection; the TLS holder's deadline is then disarmed, and the
  // timer below takes over.
  auto connection =
      std::make_shared<SyncConnection>(tls->get_executor(), std::move(tls->stream()), settings);
  tls->disarm_deadline();
  tls.reset();

  WebSocket& ws = connection->ws();
  error_code error;
  beast::get_lowest_layer(ws).set_option(asio::ip::tcp::no_delay(true), error);

  // The rest of the connect limit covers the opening handshake.
  auto timed_out = std::make_shared<bool>(false);
  // The deadline is absolute: if resolving, TCP and TLS used 20 of 30 seconds, 10 are left here.
  asio::steady_timer timer(ws.get_executor(), deadline);
  std::weak_ptr<SyncConnection> weak = connection;
  timer.async_wait([weak, timed_out](const error_code& waited) {
    if (waited) {
      return;
    }
    // The flag is set together with the close, so that the handshake error this causes is reported
    // as a time-out.
    if (auto live = weak.lock()) {
      *timed_out = true;
      error_code ignored;
      beast::get_lowest_layer(live->ws()).close(ignored);
    }
  });

  // Beast's own timeouts and keep-alive pings are off; the timers here set the limits.
  ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                websocket::stream_base::none(), false});
  // Must be set before the handshake, whose request it edits.
  ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
    request.set(beast::http::field::origin, net::kPageOrigin);
    request.set(beast::http::field::user_agent, net::kDesktopUserAgent);
  }));
  // Bounds a message across its frames: 67108864 bytes are four frames of the largest size
  // allowed.
  ws.read_message_max(kMaxMessageBytes);
  ws.auto_fragment(false);

  // Failing to set no-delay is not fatal, so its error is cleared.
  error = {};
  websocket::response_type answer;
  co_await ws.async_handshake(answer, target.host, target.target,
                              asio::redirect_error(asio::use_awaitable, error));
  // The connection outlives this function; a wait left running would close it at the deadline.
  timer.cancel();
  if (error) {
    if (*timed_out) {
      co_return connection_timed_out();
    }
    co_return connection_failed();
  }
  co_return connection;
}

}  // namespace

SyncSocketEnds app_socket_ends(shell::AppHandle app) {
  SyncSocketEnds ends;
  ends.emit = [app](std::uint64_t id, std::string_view kind, std::optional<std::string_view> data) {
    emit_sync_socket_event(app, id, kind, data);
  };
  ends.clear = [app](std::uint64_t id) {
    // The clear compares ids, so the end of a replaced socket leaves its successor in the slot.
    if (auto* sockets = app->state<SyncSockets>()) {
      sync_socket_clear(*sockets, id);
    }
  };
  return ends;
}

runtime::Task<Result<std::shared_ptr<SyncConnection>>> connect_sync_socket(
    asio::any_io_executor executor, SyncSocketTarget target,
    std::shared_ptr<const net::TlsConfig> config, SyncSocketSettings settings) {
  const net::Deadline deadline = SteadyClock::now() + settings.timings.connect;
  const net::TlsConnector connector(std::move(config), settings.connect_override);
  auto tls = co_await connector.connect(executor, target.host, kSyncSocketPort, deadline);
  if (!tls) {
    // The clock decides which error is given: a failure at or after the deadline counts as a
    // time-out.
    if (SteadyClock::now() >= deadline) {
      co_return connection_timed_out();
    }
    co_return connection_failed();
  }
  // Read before `*tls` is moved away below.
  const net::ConnectionExecutor strand = (*tls)->get_executor();
  auto work =
      handshake_on_strand(std::move(*tls), std::move(target), deadline, std::move(settings));
  // The handshake and its timer handler both use the socket, so they must share the connection's
  // strand.
  co_return co_await asio::co_spawn(strand, std::move(work), asio::use_awaitable);
}

void run_sync_socket(std::shared_ptr<SyncConnection> connection, SyncSocketEnds ends,
                     CommandReceiver commands, std::uint64_t id) {
  auto strand = connection->ws().get_executor();
  // Mutable because begin takes the captures by move; `start` can therefore run only once.
  auto start = [connection = std::move(connection), ends = std::move(ends),
                commands = std::move(commands),
                id]() mutable { connection->begin(std::move(ends), std::move(commands), id); };
  asio::post(strand, std::move(start));
}

}  // namespace quelt::sync_socket
