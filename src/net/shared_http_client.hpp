#pragma once
// The process's one HTTP client, built on first successful use.
//
// The composition root owns exactly one SharedHttpClient and hands it to the features that
// send requests (the HTTPS bridge, the translation downloads); tests make their own with test
// trust and a connect override. The cell is empty at start and filled at most once: a failed
// build is not remembered (the next call builds again), and when two callers build at the same
// time the first offer wins and both get the stored client.
//
// Threads: get_shared_http_client may be called from any thread, concurrently; no lock is held
// while a client is built, and a filled cell is read without locking.

#include <atomic>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "net/http_client.hpp"
#include "net/tls_config.hpp"
#include "util/result.hpp"

namespace quelt::net {

struct SharedHttpClientSettings {
  HttpClientSettings client;
  // Builds the TLS configuration; empty means build_pinned_tls_config() with the compiled-in
  // anchors and pins. Tests pass their own trust (or a builder that fails).
  std::function<Result<std::shared_ptr<const TlsConfig>>()> build_tls;
};

class SharedHttpClient {
 public:
  // Requests run on `executor` (the runtime's workers).
  explicit SharedHttpClient(boost::asio::any_io_executor executor,
                            SharedHttpClientSettings settings = {});
  SharedHttpClient(const SharedHttpClient&) = delete;
  SharedHttpClient& operator=(const SharedHttpClient&) = delete;
  ~SharedHttpClient() = default;

  // A handle on the shared client, or the failure text of the TLS configuration (unchanged) or
  // of the client's construction ("builder error").
  Result<std::shared_ptr<HttpClient>> get_shared_http_client();

 private:
  boost::asio::any_io_executor executor_;
  SharedHttpClientSettings settings_;
  std::atomic<std::shared_ptr<HttpClient>> cell_;
};

}  // namespace quelt::net
