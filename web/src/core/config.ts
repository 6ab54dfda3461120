// Fixed values of this build that the page's rules depend on.

// The service's own domains: links to them (or their subdomains) open without a warning.
export const SERVICE_DOMAINS = ["quelt.invalid"] as const;

// The return address of OAuth imports of outside mail accounts.
export const OAUTH_CALLBACK = "quelt://oauth/callback";
export const OAUTH_COMPLETE_PATH = "/mail/v1/external_accounts/oauth/complete";

// Present only in a sandboxed Linux package, whose store delivers updates itself.
export const SANDBOXED_PACKAGE_GLOBAL = "__QUELT_SANDBOXED_PACKAGE__";
