#pragma once
// What a new-mail notification says and where its click leads: the cleaned title and body, the
// launch URL, the application identity it is shown under, and its toast document. Pure
// functions; safe on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelt::mail_notification {

inline constexpr std::size_t kTitleLimit = 256;
inline constexpr std::size_t kBodyLimit = 1024;

// Drops the control characters U+0000..U+0009, U+000B..U+001F and U+007F..U+009F (the line
// feed stays) and keeps at most `limit` of the remaining characters (code points). Not
// trimmed. Ill-formed UTF-8 counts as U+FFFD.
std::string sanitize_notification_text(std::string_view text, std::size_t limit);

// "quelt://notification/open?id=<id>" when `email_id` passes the e-mail id rule, otherwise the
// bare "quelt://notification/open".
std::string notification_launch_url(const std::optional<std::string>& email_id);

// The identity notifications are shown and cleared under: `identifier`, except for an
// executable that runs from a "target/debug" or "target/release" build folder (whole
// components, case-sensitive, either separator), which borrows the identity of the system's
// shell so that the notification platform knows it.
std::string notification_app_id(const std::optional<std::filesystem::path>& executable,
                                std::string_view identifier);
inline constexpr std::string_view kBuildFolderAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The toast document: the fixed template with the launch URL as the root's "launch" attribute
// and the title and body as the text of its two "text" elements. The values are set on a
// parsed tree and serialised with XML escaping, never pasted into the template text, so "<"
// and "&" show as written.
inline constexpr std::string_view kToastTemplate =
    R"(<toast activationType="protocol"><visual><binding template="ToastGeneric"><text></text><text></text></binding></visual></toast>)";
std::string build_toast_xml(std::string_view launch_url, std::string_view title,
                            std::string_view body);

}  // namespace quelt::mail_notification
