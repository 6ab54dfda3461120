#pragma once
// The security section of the compiled-in configuration: the content security policy every page
// of the application runs under, and the directives the asset server must leave as written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelt::context {

struct SecuritySettings {
  // Sent with every page the asset server answers.
  std::optional<std::string> csp;
  // An alternative policy for development servers; absent.
  std::optional<std::string> dev_csp;
  // Directives the asset server never extends with nonces or hashes.
  std::vector<std::string> preserved_directives;
  // When on, the pages' initialisation script starts by freezing Object.prototype.
  bool freeze_prototype = false;
};

// One directive of a policy: its name and its sources, in order.
struct CspDirective {
  std::string name;
  std::vector<std::string> sources;
  friend bool operator==(const CspDirective&, const CspDirective&) = default;
};

// The desktop a policy is written for. The Windows shell receives command calls through the
// pseudo-host http://ipc.localhost, which the page must be allowed to reach; on Linux that name
// would reach a real loopback server instead, so its policy leaves it out.
enum class PolicyPlatform { kLinux, kWindows };

// The program's policy text (thirteen directives, "; " between them).
std::string content_security_policy(PolicyPlatform platform = PolicyPlatform::kLinux);

SecuritySettings build_security_settings(PolicyPlatform platform = PolicyPlatform::kLinux);

// Splits a policy text at ";" into directives: the first word of each is its name, the others
// its sources. Empty directives are skipped; of a repeated name only the first counts.
std::vector<CspDirective> parse_policy(std::string_view text);

// Each directive as its name and its sources joined by single spaces; directives joined by "; ".
std::string write_policy(const std::vector<CspDirective>& policy);

}  // namespace quelt::context
