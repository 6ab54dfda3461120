const SERVICE_DOMAINS = ["quelt.invalid"];
const OAUTH_CALLBACK = "quelt://oauth/callback";
const OAUTH_COMPLETE_PATH = "/mail/v1/external_accounts/oauth/complete";
const SANDBOXED_PACKAGE_GLOBAL = "__QUELT_SANDBOXED_PACKAGE__";
export {
  OAUTH_CALLBACK,
  OAUTH_COMPLETE_PATH,
  SANDBOXED_PACKAGE_GLOBAL,
  SERVICE_DOMAINS
};
