/*
 * Runs a scripted TLS peer on a loopback port. The accept loop gives each connection a thread,
 * which does the handshake and passes the handler a ServerConnection whose reads share one buffer.
 * mutex_ guards the lists of descriptors and threads that the acceptor, the connection threads and
 * the destructor share. stopping_ must be set before the listening socket is shut down, because
 * the loop reads it to tell a stop from a passing accept error. CountingListener follows the same
 * stop order without TLS.
 */
#include "net/support/tls_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace quelt::net::testing {
namespace {

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return text;
}

int listen_on_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("test server: socket");
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so servers
  // running side by side do not collide.
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 1024) != 0) {
    ::close(fd);
    throw std::runtime_error("test server: bind");
  }
  socklen_t size = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Names are compared exactly with the lowered keys, so the caller must pass the name in lower
// case.
std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) {
      out.push_back(value);
    }
  }
  return out;
}

// Appends what one SSL_read yields, which may be less than the caller needs, so callers loop. End
// of stream and errors both give false.
bool ServerConnection::fill() {
  char data[16384];
  const int got = SSL_read(ssl_, data, sizeof(data));
  if (got <= 0) {
    return false;
  }
  buffer_.append(data, static_cast<std::size_t>(got));
  return true;
}

std::optional<ReceivedRequest> ServerConnection::read_request() {
  std::size_t end = 0;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      return std::nullopt;
    }
  }
  ReceivedRequest request;
  const std::string head = buffer_.substr(0, end);
  // The 4 covers the blank line's "\r\n\r\n". Bytes after it stay buffered for the body,
  // read_exact or the next request.
  buffer_.erase(0, end + 4);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const auto space = first.find(' ');
  // For "GET / HTTP/1.1" the spaces are at 3 and 5, so the target is one byte from offset 4. If
  // the first search finds nothing, space + 1 wraps to 0 and this search fails too.
  const auto second_space = first.find(' ', space + 1);
  if (space == std::string::npos || second_space == std::string::npos) {
    return std::nullopt;
  }
  request.method = first.substr(0, space);
  request.target = first.substr(space + 1, second_space - space - 1);
  std::size_t length = 0;
  // Each turn starts just after the previous line's "\r\n". The last header line has none left in
  // head, so line_end becomes npos and ends the loop; a request without headers never enters it.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // The length has to be read before name and value are moved away. A value that is no number
    // makes stoul throw; if the handler lets that pass, serve() catches it and ends the
    // connection.
    if (name == "content-length") {
      length = std::stoul(value);
    }
    request.headers.emplace_back(std::move(name), std::move(value));
  }
  // Only Content-Length is honoured. A chunked body leaves body empty, and its raw bytes remain
  // for read_exact.
  while (buffer_.size() < length) {
    if (!fill()) {
      return std::nullopt;
    }
  }
  request.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return request;
}

std::optional<std::string> ServerConnection::read_exact(std::size_t count) {
  while (buffer_.size() < count) {
    if (!fill()) {
      return std::nullopt;
    }
  }
  std::string out = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return out;
}

bool ServerConnection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int, so a single call is capped at 1 MiB.
    const int size = static_cast<int>(std::min<std::size_t>(bytes.size(), 1U << 20U));
    const int sent = SSL_write(ssl_, bytes.data(), size);
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// A linger time of zero turns the later close() in serve() into a reset. The descriptor stays open
// here because serve() still owns it.
void ServerConnection::reset() {
  linger option{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  ::shutdown(fd_, SHUT_RDWR);
}

std::string http_response(int status,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    const std::string lowered = lower(name);
    // A caller that names the framing gets its headers and body unaltered, so the two may disagree
    // on purpose, for instance to promise more bytes than are sent. Otherwise the body "ok" adds
    // "content-length: 2".
    framed = framed || lowered == "content-length" || lowered == "transfer-encoding";
    out += name + ": " + value + "\r\n";
  }
  if (!framed) {
    out += "content-length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

TlsTestServer::TlsTestServer(const TestCert& leaf, std::vector<TestCert> chain, Handler handler)
    : handler_(std::move(handler)), context_(SSL_CTX_new(TLS_server_method()), SSL_CTX_free) {
  // A write to a peer that went away must fail, not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = context_.get();
  if (context == nullptr || SSL_CTX_use_certificate(context, leaf.cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context, leaf.key.get()) != 1) {
    throw std::runtime_error("test server: certificate");
  }
  // Exactly the chain given, nothing OpenSSL would add by itself.
  SSL_CTX_set_mode(context, SSL_MODE_NO_AUTO_CHAIN);
  for (const TestCert& extra : chain) {
    if (SSL_CTX_add1_chain_cert(context, extra.cert.get()) != 1) {
      throw std::runtime_error("test server: chain");
    }
  }
  // The port is known before the constructor returns. The thread starts last, as it uses the
  // context and the descriptor, and a throw before this point leaves no thread to join.
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

TlsTestServer::~TlsTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Once the acceptor has ended no new connection thread can appear, and its descriptor can be
  // closed without the loop still using that number.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const int fd : open_fds_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    // The threads are joined without the lock, because serve() takes it at its end and would
    // otherwise wait for this destructor forever.
    threads.swap(threads_);
  }
  for (auto& thread : threads) {
    thread.join();
  }
}

void TlsTestServer::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) {
        return;
      }
      continue;
    }
    ++connections_;
    std::lock_guard<std::mutex> hold(mutex_);
    // A connection that arrives during the stop has been counted but gets no thread.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void TlsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(context_.get());
  SSL_set_fd(ssl, fd);
  // A client that refuses the certificate counts as a connection but not as a handshake.
  if (SSL_accept(ssl) == 1) {
    ++handshakes_;
    ServerConnection connection(ssl, fd);
    // An exception that left the thread's function would end the whole test process.
    try {
      handler_(connection);
    } catch (...) {
    }
    SSL_shutdown(ssl);
  }
  ERR_clear_error();
  SSL_free(ssl);
  // Removing and closing under one lock keeps the destructor from shutting down a number the
  // system has already reused.
  std::lock_guard<std::mutex> hold(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
}

CountingListener::CountingListener(bool hold_open) {
  fd_ = listen_on_loopback(port_);
  thread_ = std::thread([this, hold_open] {
    for (;;) {
      const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (stopping_) {
          return;
        }
        continue;
      }
      ++connections_;
      if (hold_open) {
        // Only this thread touches held_ until the destructor has joined it, so no lock is needed.
        held_.push_back(fd);
      } else {
        ::close(fd);
      }
    }
  });
}

CountingListener::~CountingListener() {
  stopping_ = true;
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
  for (const int fd : held_) {
    ::close(fd);
  }
}

}  // namespace quelt::net::testing
