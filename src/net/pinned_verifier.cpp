#include "net/pinned_verifier.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>

#include "net/service_host.hpp"

namespace quelt::net {
namespace {

constexpr std::string_view kStandardVerifierPrefix = "standard certificate verifier: ";

// The DER SubjectPublicKeyInfo of a certificate, or nothing when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> key_info_der(X509* certificate) {
  const X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  if (key == nullptr) {
    return std::nullopt;
  }
  const int size = i2d_X509_PUBKEY(key, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
  unsigned char* cursor = der.data();
  if (i2d_X509_PUBKEY(key, &cursor) != size) {
    return std::nullopt;
  }
  return der;
}

bool key_is_pinned(const PinnedVerifier& verifier, X509* certificate) {
  const auto der = key_info_der(certificate);
  if (!der) {
    return false;
  }
  const PinDigest digest = sha256_digest(*der);
  return pins_contain_digest(verifier.pins, digest);
}

// A verification context over `store` for one presented chain; parameters as the standard
// check and the pin pass share them.
X509StoreCtxPtr start_verification(X509_STORE* store, X509* end_entity, STACK_OF(X509) * untrusted,
                                   std::time_t now) {
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store, end_entity, untrusted) != 1 ||
      X509_STORE_CTX_set_default(context.get(), "ssl_server") != 1) {
    ERR_clear_error();
    return {};
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_depth(param, kMaxPathIntermediates);
  X509_VERIFY_PARAM_set_time(param, now);
  return context;
}

X509BorrowedStackPtr borrowed_stack(std::span<X509* const> certificates) {
  X509BorrowedStackPtr stack(sk_X509_new_null());
  if (!stack) {
    return {};
  }
  for (X509* certificate : certificates) {
    if (sk_X509_push(stack.get(), certificate) <= 0) {
      return {};
    }
  }
  return stack;
}

// The key under which certificates are found by name: OpenSSL's hash of the name's canonical
// form (the form its own name comparison uses). Equal keys are confirmed by X509_check_issued.
unsigned long name_key(const X509_NAME* name) {
  int ok = 0;
  const unsigned long key = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
  if (ok != 1) {
    ERR_clear_error();
    return 0;  // every such name shares one key; the issuer check still decides
  }
  return key;
}

// The path the standard check built comes first: it is verified, and the one a server means.
// Then a depth-first search over the presented intermediates for paths that end at an anchor of
// the table; each complete path is verified by OpenSSL against that anchor alone, and a
// verified path is handed to check_certificate_pins. Issuers, anchors and intermediates alike,
// are looked up by the certificate's issuer name; only the steps that extend a path (an issuer
// found) count against the bound, so the size of the anchor table costs no path length. Stops
// at the first accepted path or at a bound. (The search alone could spend its candidates on
// paths that do not verify: a server that sends an expired copy before each renewed
// certificate makes 2^n paths, the valid one last.)
class PinPass {
 public:
  PinPass(const PinnedVerifier& verifier, X509* end_entity, std::span<X509* const> intermediates,
          std::time_t now)
      : verifier_(verifier), end_entity_(end_entity), now_(now) {
    for (X509* intermediate : intermediates) {
      intermediates_by_subject_.emplace(name_key(X509_get_subject_name(intermediate)),
                                        intermediate);
    }
  }

  // `first`: the standard check's path (end-entity, intermediates, root), or empty.
  bool run(std::span<const X509Ptr> first) {
    if (first.size() >= 2 && first.front().get() == end_entity_) {
      if (const AnchorCertificate* anchor = anchor_for(first.back().get())) {
        std::vector<X509*> intermediates;
        for (std::size_t i = 1; i + 1 < first.size(); ++i) {
          intermediates.push_back(first[i].get());
        }
        try_candidate(intermediates, *anchor);
      }
    }
    if (accepted_) {
      return true;
    }
    std::vector<X509*> path;
    search(end_entity_, path);
    return accepted_;
  }

 private:
  // The anchor of the table whose certificate `root` is (the standard check's store holds the
  // same certificates), or none.
  const AnchorCertificate* anchor_for(X509* root) const {
    const auto same_name =
        verifier_.anchors_by_subject.equal_range(name_key(X509_get_subject_name(root)));
    for (auto it = same_name.first; it != same_name.second; ++it) {
      const AnchorCertificate& anchor = (*verifier_.anchors)[it->second];
      if (anchor.certificate.get() == root || X509_cmp(anchor.certificate.get(), root) == 0) {
        return &anchor;
      }
    }
    return nullptr;
  }

  bool exhausted() const {
    return accepted_ || candidates_ >= kMaxPinCandidatePaths || steps_ >= kMaxPinSearchSteps;
  }

  void search(X509* certificate, std::vector<X509*>& path) {
    const unsigned long issuer_key = name_key(X509_get_issuer_name(certificate));
    const auto anchors = verifier_.anchors_by_subject.equal_range(issuer_key);
    for (auto it = anchors.first; it != anchors.second; ++it) {
      if (exhausted()) {
        return;
      }
      const AnchorCertificate& anchor = (*verifier_.anchors)[it->second];
      if (X509_check_issued(anchor.certificate.get(), certificate) == X509_V_OK) {
        ++steps_;
        try_candidate(path, anchor);
      }
    }
    if (path.size() >= static_cast<std::size_t>(kMaxPathIntermediates)) {
      return;
    }
    const auto issuers = intermediates_by_subject_.equal_range(issuer_key);
    for (auto it = issuers.first; it != issuers.second; ++it) {
      if (exhausted()) {
        return;
      }
      X509* issuer = it->second;
      if (issuer == certificate || issuer == end_entity_ ||
          std::find(path.begin(), path.end(), issuer) != path.end()) {
        continue;
      }
      if (X509_check_issued(issuer, certificate) != X509_V_OK) {
        continue;
      }
      ++steps_;
      path.push_back(issuer);
      search(issuer, path);
      path.pop_back();
    }
  }

  void try_candidate(const std::vector<X509*>& path, const AnchorCertificate& anchor) {
    ++candidates_;
    X509StorePtr store(X509_STORE_new());
    auto untrusted = borrowed_stack(path);
    if (!store || !untrusted || X509_STORE_add_cert(store.get(), anchor.certificate.get()) != 1) {
      ERR_clear_error();
      return;
    }
    auto context = start_verification(store.get(), end_entity_, untrusted.get(), now_);
    if (!context || X509_verify_cert(context.get()) != 1) {
      ERR_clear_error();
      return;
    }
    // OpenSSL may have built a shorter path from the same certificates; the pins are checked
    // on the path it verified: end-entity, intermediates, then this anchor on top.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
    const int length = chain != nullptr ? sk_X509_num(chain) : 0;
    if (length < 2 || sk_X509_value(chain, length - 1) != anchor.certificate.get()) {
      return;
    }
    std::vector<X509*> verified_intermediates;
    for (int i = 1; i < length - 1; ++i) {
      verified_intermediates.push_back(sk_X509_value(chain, i));
    }
    const CandidatePath candidate{sk_X509_value(chain, 0), verified_intermediates, &anchor};
    if (check_certificate_pins(verifier_, candidate) == PinCheck::kAccept) {
      accepted_ = true;
    }
  }

  const PinnedVerifier& verifier_;
  X509* end_entity_;
  // In the order sent among equal names.
  std::multimap<unsigned long, X509*> intermediates_by_subject_;
  std::time_t now_;
  std::size_t candidates_ = 0;
  std::size_t steps_ = 0;
  bool accepted_ = false;
};

}  // namespace

std::multimap<unsigned long, std::size_t> index_anchors_by_subject(
    std::span<const AnchorCertificate> anchors) {
  std::multimap<unsigned long, std::size_t> index;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    index.emplace(name_key(X509_get_subject_name(anchors[i].certificate.get())), i);
  }
  return index;
}

bool is_ip_address(std::string_view name) {
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(std::string(name), error);
  return !error;
}

Result<std::shared_ptr<const StandardVerifier>> StandardVerifier::build(
    std::span<const AnchorCertificate> anchors) {
  if (anchors.empty()) {
    return fail(std::string(kStandardVerifierPrefix) + "no root anchors", ErrorKind::kInternal);
  }
  std::shared_ptr<StandardVerifier> verifier(new StandardVerifier());
  verifier->store_ = X509StorePtr(X509_STORE_new());
  if (!verifier->store_) {
    return fail(std::string(kStandardVerifierPrefix) + take_openssl_error(), ErrorKind::kInternal);
  }
  verifier->roots_.reserve(anchors.size());
  for (const AnchorCertificate& anchor : anchors) {
    if (X509_up_ref(anchor.certificate.get()) != 1) {
      return fail(std::string(kStandardVerifierPrefix) + take_openssl_error(),
                  ErrorKind::kInternal);
    }
    verifier->roots_.emplace_back(anchor.certificate.get());
    if (X509_STORE_add_cert(verifier->store_.get(), anchor.certificate.get()) != 1) {
      // The same anchor twice is harmless; anything else is not.
      const unsigned long code = ERR_peek_last_error();
      if (ERR_GET_REASON(code) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        return fail(std::string(kStandardVerifierPrefix) + take_openssl_error(),
                    ErrorKind::kInternal);
      }
      ERR_clear_error();
    }
  }
  return std::shared_ptr<const StandardVerifier>(std::move(verifier));
}

std::optional<TlsVerifyError> StandardVerifier::verify(const PresentedChain& chain,
                                                       std::string_view server_name,
                                                       std::time_t now,
                                                       std::vector<X509Ptr>* built) const {
  auto refused = [](int code) {
    return TlsVerifyError{
        TlsVerifyError::Kind::kStandard, code,
        std::string("invalid peer certificate: ") + X509_verify_cert_error_string(code)};
  };
  auto untrusted = borrowed_stack(chain.intermediates);
  if (!untrusted) {
    return refused(X509_V_ERR_OUT_OF_MEM);
  }
  auto context = start_verification(store_.get(), chain.end_entity, untrusted.get(), now);
  if (!context) {
    return refused(X509_V_ERR_UNSPECIFIED);
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  const std::string name(server_name);
  if (is_ip_address(name)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
      ERR_clear_error();
      return refused(X509_V_ERR_IP_ADDRESS_MISMATCH);
    }
  } else {
    // Web PKI names live in the subject alternative names only; no common-name fallback.
    X509_VERIFY_PARAM_set_hostflags(
        param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(param, name.data(), name.size()) != 1) {
      ERR_clear_error();
      return refused(X509_V_ERR_HOSTNAME_MISMATCH);
    }
  }
  if (X509_verify_cert(context.get()) == 1) {
    if (built != nullptr) {
      built->clear();
      STACK_OF(X509)* path = X509_STORE_CTX_get0_chain(context.get());
      for (int i = 0; path != nullptr && i < sk_X509_num(path); ++i) {
        X509* certificate = sk_X509_value(path, i);
        if (X509_up_ref(certificate) != 1) {
          ERR_clear_error();
          built->clear();  // the pin pass then searches the paths itself
          break;
        }
        built->emplace_back(certificate);
      }
    }
    return std::nullopt;
  }
  ERR_clear_error();
  int code = X509_STORE_CTX_get_error(context.get());
  if (code == X509_V_OK) {
    code = X509_V_ERR_UNSPECIFIED;
  }
  return refused(code);
}

std::string StandardVerifier::debug_text() const {
  return fmt::format("WebPkiVerifier {{ roots: {} }}", roots_.size());
}

std::string format_pinned_verifier_debug(const PinnedVerifier& verifier) {
  std::string pins;
  for (const PinDigest& pin : verifier.pins) {
    if (!pins.empty()) {
      pins += ", ";
    }
    pins += fmt::format("{:02x}", fmt::join(pin, ""));
  }
  const std::string delegate = verifier.delegate ? verifier.delegate->debug_text() : "None";
  return fmt::format("PinnedVerifier {{ delegate: {}, pins: [{}] }}", delegate, pins);
}

PinCheck check_certificate_pins(const PinnedVerifier& verifier, const CandidatePath& path) {
  if (path.end_entity != nullptr && key_is_pinned(verifier, path.end_entity)) {
    return PinCheck::kAccept;
  }
  for (X509* intermediate : path.intermediates) {
    if (key_is_pinned(verifier, intermediate)) {
      return PinCheck::kAccept;
    }
  }
  if (path.anchor != nullptr) {
    const PinDigest digest = sha256_digest(der_sequence(path.anchor->subject_public_key_info));
    if (pins_contain_digest(verifier.pins, digest)) {
      return PinCheck::kAccept;
    }
  }
  // The path search treats a refusal like an issuer it could not find: it goes on with the
  // next candidate.
  return PinCheck::kRefuse;
}

std::optional<TlsVerifyError> verify_pinned_server_cert(const PinnedVerifier& verifier,
                                                        const PresentedChain& chain,
                                                        std::string_view server_name,
                                                        std::span<const std::uint8_t> ocsp,
                                                        std::time_t now) {
  (void)ocsp;
  const std::string host = normalise_host(server_name);
  std::vector<X509Ptr> built;
  if (auto refused = verifier.delegate->verify(chain, host, now, &built)) {
    return refused;
  }
  if (is_ip_address(host) || !is_service_host(host)) {
    return std::nullopt;
  }
  if (chain.end_entity == nullptr || !key_info_der(chain.end_entity)) {
    return TlsVerifyError{TlsVerifyError::Kind::kGeneral, X509_V_ERR_APPLICATION_VERIFICATION,
                          "cert parse"};
  }
  PinPass pass(verifier, chain.end_entity, chain.intermediates, now);
  if (pass.run(built)) {
    return std::nullopt;
  }
  return TlsVerifyError{TlsVerifyError::Kind::kGeneral, X509_V_ERR_APPLICATION_VERIFICATION,
                        "pin mismatch"};
}

}  // namespace quelt::net
