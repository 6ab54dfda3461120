#pragma once
// The test seams of quelt-mail-test, the real program built for end-to-end tests and the demo.
// Its command line may carry, besides what the program itself reads:
//
//   --test-service 127.0.0.1:PORT   connections to the service's hosts go to this loopback port
//   --test-anchor FILE.pem          the test service's root: the only trust anchor, its key the
//                                   only pin
//   --automation                    WebKitWebDriver drives the main window's web view
//
// The first two come together or not at all. Nothing here is linked into quelt-mail.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/program/desktop_program_linux.hpp"
#include "util/result.hpp"

namespace quelt::test_build {

struct TestBuildArguments {
  std::uint16_t service_port = 0;  // 0: no test service
  std::filesystem::path anchor_file;
  bool automation = false;
};

// Reads the test options out of the full argument list (program name first); the program's own
// arguments are left alone. Failures name the bad option.
Result<TestBuildArguments> parse_test_build_arguments(const std::vector<std::string>& arguments);

// The anchor and pin read from a PEM file (its first certificate), owned for the program's life.
class TestAnchor {
 public:
  static Result<std::shared_ptr<const TestAnchor>> read(const std::filesystem::path& pem_file);
  const net::TrustAnchor& anchor() const { return anchor_; }
  const std::string& pin() const { return pin_; }

 private:
  TestAnchor() = default;
  std::vector<std::uint8_t> subject_;
  std::vector<std::uint8_t> key_info_;
  net::TrustAnchor anchor_;
  std::string pin_;
  std::string_view pin_view_;
  friend platform::linux_adapter::ServiceRouteForTesting loopback_service_route(
      std::shared_ptr<const TestAnchor> anchor, std::uint16_t port);
};

// Hosts of the service's domain go to 127.0.0.1:`port`; every other host resolves as usual
// (the bridge and the sync socket reach no other host anyway). Trust: `anchor` alone, pinned.
platform::linux_adapter::ServiceRouteForTesting loopback_service_route(
    std::shared_ptr<const TestAnchor> anchor, std::uint16_t port);

// The program's options for these arguments.
Result<platform::linux_adapter::DesktopProgramOptions> test_build_options(
    const TestBuildArguments& arguments);

}  // namespace quelt::test_build
