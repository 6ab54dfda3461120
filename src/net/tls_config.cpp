/*
 * Builds a client TLS context whose certificate check is the pinned verifier, and binds each
 * connection to the host name it must prove. The verifier hangs on the SSL_CTX and a small record
 * with the name on each SSL, both in ex-data slots that own them. prepare_connection has to run
 * before the handshake; during it, OpenSSL calls back into verify_server_certificate, which joins
 * verifier and record and leaves a refusal's text in the record. verification_failure reads that
 * text afterwards, while the SSL still exists.
 */
#include "net/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <vector>

namespace quelt::net {
namespace {

// What the OpenSSL context carries for its verification callback; owned by the context.
struct VerifierHandle {
  std::shared_ptr<const PinnedVerifier> verifier;
  std::function<std::time_t()> clock;
};

// What one connection carries: the name it was opened for and the verifier's refusal.
struct ConnectionRecord {
  std::string server_name;
  std::optional<std::string> failure;
};

void free_verifier_handle(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<VerifierHandle*>(data);
}

void free_connection_record(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionRecord*>(data);
}

// The slot number is reserved once per process, on first use. Registering the free function with
// it makes OpenSSL delete the handle together with the context.
int context_index() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_verifier_handle);
  return index;
}

int connection_index() {
  static const int index =
      SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &free_connection_record);
  return index;
}

std::string_view without_trailing_dots(std::string_view name) {
  while (!name.empty() && name.back() == '.') {
    name.remove_suffix(1);
  }
  return name;
}

// Replaces OpenSSL's chain verification for every connection of a pinned context. A
// connection that was not prepared (no record) is refused: nothing is ever verified without
// knowing the name it is for.
int verify_server_certificate(X509_STORE_CTX* store_context, void*) noexcept {
  // Exceptions must not unwind through OpenSSL's C frames, and leaving a noexcept function would
  // end the process, so a throw becomes a refusal below.
  try {
    auto* ssl = static_cast<SSL*>(
        X509_STORE_CTX_get_ex_data(store_context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* handle = ssl != nullptr ? static_cast<VerifierHandle*>(
                                        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), context_index()))
                                  : nullptr;
    auto* record = ssl != nullptr
                       ? static_cast<ConnectionRecord*>(SSL_get_ex_data(ssl, connection_index()))
                       : nullptr;
    X509* end_entity = X509_STORE_CTX_get0_cert(store_context);
    if (handle == nullptr || record == nullptr || end_entity == nullptr) {
      X509_STORE_CTX_set_error(store_context, X509_V_ERR_APPLICATION_VERIFICATION);
      return 0;
    }
    // libssl hands over the whole sent chain with the end-entity first.
    std::vector<X509*> intermediates;
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store_context)) {
      const int count = sk_X509_num(sent);
      for (int i = 0; i < count; ++i) {
        X509* certificate = sk_X509_value(sent, i);
        // The end entity is no intermediate: a sent list of leaf, A, B gives A, B. A first entry
        // that is another object stays in.
        if (i == 0 && certificate == end_entity) {
          continue;
        }
        intermediates.push_back(certificate);
      }
    }
    const std::time_t now = handle->clock ? handle->clock() : std::time(nullptr);
    const PresentedChain chain{end_entity, intermediates};
    auto refused =
        verify_pinned_server_cert(*handle->verifier, chain, record->server_name, {}, now);
    if (!refused) {
      X509_STORE_CTX_set_error(store_context, X509_V_OK);
      return 1;
    }
    // OpenSSL carries just a numeric code, so the words are kept here for verification_failure;
    // moving the text leaves x509_error readable.
    record->failure = std::move(refused->text);
    X509_STORE_CTX_set_error(store_context, refused->x509_error);
    return 0;
  } catch (...) {
    X509_STORE_CTX_set_error(store_context, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
}

}  // namespace

TlsConfig::TlsConfig(boost::asio::ssl::context context,
                     std::shared_ptr<const PinnedVerifier> verifier)
    : context_(std::move(context)), verifier_(std::move(verifier)) {}

Status TlsConfig::prepare_connection(SSL* ssl, std::string_view server_name) const {
  const std::string_view name = without_trailing_dots(server_name);
  if (ssl == nullptr || name.empty()) {
    return fail("tls: no server name", ErrorKind::kInvalidInput);
  }
  // An owned copy gives SSL_ctrl the null-terminated name it needs. Server name indication admits
  // no IP literals, so for an address only the record gets the name.
  const std::string host(name);
  // SSL_set_tlsext_host_name spelled out: the macro casts in C style.
  if (!is_ip_address(host) && SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                       const_cast<char*>(host.c_str())) != 1) {
    return fail("tls: " + take_openssl_error(), ErrorKind::kInvalidInput);
  }
  auto record = std::make_unique<ConnectionRecord>();
  record->server_name = host;
  // Setting ex-data does not free the old value, so a second preparation of the same SSL must
  // delete the earlier record itself; on a first call this deletes null.
  delete static_cast<ConnectionRecord*>(SSL_get_ex_data(ssl, connection_index()));
  if (SSL_set_ex_data(ssl, connection_index(), record.get()) != 1) {
    // The slot may still point at the record deleted above; clearing it keeps OpenSSL from freeing
    // that again, while the unique_ptr disposes of the new one.
    SSL_set_ex_data(ssl, connection_index(), nullptr);
    return fail("tls: " + take_openssl_error(), ErrorKind::kInternal);
  }
  record.release();  // owned by the SSL object from here on
  return {};
}

// Hands back a copy, which outlives the SSL. No value does not prove success: a handshake that
// never reached the verifier, or a check that threw, leaves no text either.
std::optional<std::string> TlsConfig::verification_failure(SSL* ssl) {
  if (ssl == nullptr) {
    return std::nullopt;
  }
  const auto* record = static_cast<ConnectionRecord*>(SSL_get_ex_data(ssl, connection_index()));
  return record != nullptr ? record->failure : std::nullopt;
}

Result<std::shared_ptr<const TlsConfig>> build_pinned_tls_config(const TlsTrust& trust) {
  // OpenSSL's default library context is the default cryptographic provider throughout.
  // The anchors are parsed once: the standard verifier's store and the pin pass share them.
  auto anchors = std::make_shared<std::vector<AnchorCertificate>>();
  anchors->reserve(trust.anchors.size());
  for (const TrustAnchor& anchor : trust.anchors) {
    auto certificate = make_anchor_certificate(anchor);
    if (!certificate) {
      return fail("standard certificate verifier: " + certificate.error().text,
                  ErrorKind::kInternal);
    }
    anchors->push_back(std::move(*certificate));
  }
  auto delegate = StandardVerifier::build(*anchors);
  if (!delegate) {
    return fail(std::move(delegate.error()));
  }
  auto pins = collect_certificate_pins(trust.pins);
  if (!pins) {
    return fail(std::move(pins.error()));
  }
  auto verifier = std::make_shared<PinnedVerifier>();
  verifier->delegate = std::move(*delegate);
  verifier->pins = std::move(*pins);
  // Indexed before the next line empties the local pointer. That move passes ownership alone; the
  // vector stays where it is.
  verifier->anchors_by_subject = index_anchors_by_subject(*anchors);
  verifier->anchors = std::move(anchors);

  SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) {
    return fail("protocol versions: " + take_openssl_error(), ErrorKind::kInternal);
  }
  if (SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION) != 1) {
    return fail("protocol versions: " + take_openssl_error(), ErrorKind::kInternal);
  }
  auto handle = std::make_unique<VerifierHandle>();
  handle->verifier = verifier;
  handle->clock = trust.clock;
  if (SSL_CTX_set_ex_data(context.get(), context_index(), handle.get()) != 1) {
    return fail("tls configuration: " + take_openssl_error(), ErrorKind::kInternal);
  }
  handle.release();  // owned by the OpenSSL context from here on
  // Peer verification makes a client handshake stop when the callback returns 0; without it the
  // handshake would go on despite the refusal.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(context.get(), &verify_server_certificate, nullptr);

  // The asio context takes over the raw SSL_CTX and frees it, so the smart pointer has to let go.
  boost::asio::ssl::context asio_context(context.release());
  return std::shared_ptr<const TlsConfig>(
      new TlsConfig(std::move(asio_context), std::move(verifier)));
}

}  // namespace quelt::net
