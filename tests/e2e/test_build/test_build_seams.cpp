/*
 * Turns the test options of a command line into program options that send the service's hosts to a
 * loopback port and trust one certificate read from a PEM file. The parser checks the options and
 * their pairing; test_build_options then reads the anchor and builds the route from it. The
 * route's TLS hook shares ownership of the anchor, because the trust settings it passes on point
 * into that object. Each failure comes back as a Result before a program is run, so a bad option
 * or certificate does not fall back to the usual route.
 */
#include "e2e/test_build/test_build_seams.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <charconv>

#include <boost/asio/ip/address_v4.hpp>

#include "net/certificate_pins.hpp"
#include "net/service_host.hpp"
#include "util/base64.hpp"

namespace quelt::test_build {
namespace {

constexpr std::string_view kLoopbackPrefix = "127.0.0.1:";

// The contents of one DER element (its tag and length taken off); empty when malformed.
std::vector<std::uint8_t> der_contents(const std::vector<std::uint8_t>& der) {
  if (der.size() < 2) return {};
  std::size_t offset = 1;
  std::size_t length = der[offset++];
  // Below 0x80 the byte is the length itself. Otherwise its low seven bits count the length bytes
  // that follow: for 30 82 01 0A the count is 2, the length 0x010A = 266, and the contents start
  // at offset 4.
  if ((length & 0x80U) != 0) {
    const std::size_t count = length & 0x7FU;
    // A count of 0 is the indefinite form, which DER does not allow. The bounds check has to come
    // before the loop reads the bytes.
    if (count == 0 || count > 3 || offset + count > der.size()) return {};
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8U) | der[offset++];
  }
  // The element must fill the input exactly; both cut-off data and trailing bytes are refused.
  if (offset + length != der.size()) return {};
  return {der.begin() + static_cast<std::ptrdiff_t>(offset), der.end()};
}

// Wraps OpenSSL's i2d functions, which are called twice: with a null target to learn the size,
// then to write. The second call advances the pointer it is given, hence the separate cursor. An
// empty result means failure.
template <class T, int (*Encode)(const T*, unsigned char**)>
std::vector<std::uint8_t> encode(const T* object) {
  const int size = Encode(object, nullptr);
  if (size <= 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  return Encode(object, &cursor) == size ? out : std::vector<std::uint8_t>{};
}

}  // namespace

Result<TestBuildArguments> parse_test_build_arguments(const std::vector<std::string>& arguments) {
  TestBuildArguments out;
  bool service = false;
  // Starts at 1 to skip the program's name. If an option is repeated, the last value wins.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--automation") {
      out.automation = true;
      continue;
    }
    // Arguments of the program itself are passed over without an error.
    if (name != "--test-service" && name != "--test-anchor") continue;
    if (i + 1 >= arguments.size()) return fail(name + " needs a value");
    // Steps past the value so that it is not read as an option in the next round. It is taken as
    // it stands, even if it begins with "--".
    const std::string& value = arguments[++i];
    if (name == "--test-anchor") {
      out.anchor_file = value;
      continue;
    }
    // Loopback only: the test build can be pointed at the test service and nowhere else.
    unsigned port = 0;
    // Without the prefix the view starts at the end of the value and is empty, which the check
    // below refuses.
    const std::string_view digits = std::string_view(value).substr(
        value.starts_with(kLoopbackPrefix) ? kLoopbackPrefix.size() : value.size());
    // Parsed into an unsigned, wider than a port, so that 70000 reaches the range check instead of
    // being cut. For "44x" the parse stops at the x, and end is then not the end of the digits.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        port == 0 || port > 65535) {
      return fail("--test-service takes 127.0.0.1:PORT, not " + value);
    }
    out.service_port = static_cast<std::uint16_t>(port);
    service = true;
  }
  // Fails when exactly one of the two is given: with a service and no anchor file, true != false.
  // An empty anchor value counts as not given.
  if (service != !out.anchor_file.empty()) {
    return fail("--test-service and --test-anchor come together");
  }
  return out;
}

Result<std::shared_ptr<const TestAnchor>> TestAnchor::read(const std::filesystem::path& pem_file) {
  const std::string failure = "cannot read a certificate from " + pem_file.string();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pem_file.c_str(), "r"), BIO_free);
  if (!bio) return fail(failure, ErrorKind::kIo);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return fail(failure);
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<TestAnchor> out(new TestAnchor());
  // Both getters return pointers into the certificate, which are not freed here and are valid
  // while cert lives.
  const auto subject = encode<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert.get()));
  const auto key_info = encode<X509_PUBKEY, i2d_X509_PUBKEY>(X509_get_X509_PUBKEY(cert.get()));
  // The anchor takes both fields without their outer tag and length, while the pin below is hashed
  // over the complete key info.
  out->subject_ = der_contents(subject);
  out->key_info_ = der_contents(key_info);
  if (out->subject_.empty() || out->key_info_.empty()) return fail(failure);
  out->anchor_.subject = out->subject_;
  out->anchor_.subject_public_key_info = out->key_info_;
  const auto digest = net::sha256_digest(key_info);
  out->pin_ = base64::encode_standard_padded(digest);
  // Points into pin_, so it is set after pin_ has its final value, and the object must stay where
  // it is; sharing it by pointer keeps it in place.
  out->pin_view_ = out->pin_;
  return std::shared_ptr<const TestAnchor>(std::move(out));
}

platform::linux_adapter::ServiceRouteForTesting loopback_service_route(
    std::shared_ptr<const TestAnchor> anchor, std::uint16_t port) {
  platform::linux_adapter::ServiceRouteForTesting route;
  // The requested port is ignored: a service host goes to the loopback port whichever port was
  // asked for. An empty optional leaves the connection to the usual path.
  route.connect_override = [port](std::string_view host,
                                  std::uint16_t) -> std::optional<boost::asio::ip::tcp::endpoint> {
    if (!net::is_service_host(host)) return std::nullopt;
    return boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
  };
  // Owns a share of the anchor, since both spans view its members; the anchor thus lives as long
  // as a copy of this hook does.
  route.build_tls = [anchor = std::move(anchor)] {
    net::TlsTrust trust;
    trust.anchors = std::span<const net::TrustAnchor>(&anchor->anchor_, 1);
    trust.pins = std::span<const std::string_view>(&anchor->pin_view_, 1);
    return net::build_pinned_tls_config(trust);
  };
  return route;
}

Result<platform::linux_adapter::DesktopProgramOptions> test_build_options(
    const TestBuildArguments& arguments) {
  platform::linux_adapter::DesktopProgramOptions options;
  options.allow_automation_for_testing = arguments.automation;
  // Port 0 stands for no test service. The route then stays unset and the anchor file is not read.
  if (arguments.service_port != 0) {
    auto anchor = TestAnchor::read(arguments.anchor_file);
    if (!anchor) return fail(anchor.error());
    options.service_route_for_testing =
        loopback_service_route(std::move(*anchor), arguments.service_port);
  }
  return options;
}

}  // namespace quelt::test_build
