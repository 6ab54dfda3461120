/*
 * Checks the field lengths of a credential entry before handing it to the platform store. The
 * names are checked once, when make builds the entry, so the other calls rely on them; the comment
 * and secret are checked at each write, before the store is touched.
 */
#include "device/storage/credential_entry.hpp"

#include <fmt/format.h>

namespace quelt::device {
namespace {

std::unexpected<Error> too_long(std::string_view name, std::size_t limit) {
  return fail(fmt::format("Attribute '{}' is longer than platform limit of {} chars", name, limit),
              ErrorKind::kInvalidInput);
}

}  // namespace

std::size_t utf16_length(std::string_view utf8_text) {
  std::size_t units = 0;
  for (const char c : utf8_text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only lead bytes count: E2 82 AC gives one unit, F0 9F 98 80 gives two.
    if ((byte & 0xC0U) == 0x80U) {
      continue;  // continuation byte
    }
    units += (byte >= 0xF0U) ? 2 : 1;  // four-byte sequences become surrogate pairs
  }
  return units;
}

Result<CredentialEntry> CredentialEntry::make(platform::CredentialStore& store,
                                              std::string_view service, std::string_view user) {
  if (user.size() > kCredentialUserLimit) {
    return too_long("user", kCredentialUserLimit);
  }
  // The 1 is the dot joining user and service.
  if (user.size() + 1 + service.size() > kCredentialTargetLimit) {
    return too_long("target", kCredentialTargetLimit);
  }
  return CredentialEntry(store, std::string(service), std::string(user));
}

Result<std::optional<SecretString>> CredentialEntry::get_password() const {
  return store_->read(service_, user_);
}

Status CredentialEntry::set_password(const SecretString& text, std::string_view comment) const {
  if (comment.size() > kCredentialCommentLimit) {
    return too_long("comment", kCredentialCommentLimit);
  }
  // Two bytes per code unit: 1,280 units make 2,560 and pass, 1,281 make 2,562 and fail.
  if (utf16_length(text.view()) * 2 > kCredentialSecretLimit) {
    return too_long("password encoded as UTF-16", kCredentialSecretLimit);
  }
  return store_->write(service_, user_, comment, text);
}

Status CredentialEntry::delete_credential() const {
  auto removed = store_->remove(service_, user_);
  if (!removed) {
    return fail(std::move(removed.error()));
  }
  return {};
}

}  // namespace quelt::device
