/*
 * Turns text into a URL value with a state machine that looks at one code point per turn, then
 * builds the serialised forms from the collected parts. The input is decoded and trimmed first;
 * states then gather text in buffer_ or write straight to a component of url_, and choose the next
 * state. A state that wants its successor to see the same code point steps pointer_ back, which
 * cancels the loop's increment. The scheme has to be set before hosts, slashes and queries are
 * handled, because all of these depend on whether it is special. Serialisation comes last, and the
 * accessors work from what was stored.
 */
#include "url/url.hpp"

#include <fmt/format.h>

#include "url/code_points.hpp"
#include "url/host.hpp"
#include "url/percent_encode.hpp"

namespace quelt::url {
namespace {

// Lies above U+10FFFF, so it cannot equal a code point of the input, and states can test for the
// end like for any other terminator.
constexpr char32_t kEof = 0xFFFFFFFFU;

constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kOpaqueBase = "relative URL with an opaque-path base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kInvalidPort = "invalid port number";

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
std::u32string preprocess(std::u32string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && input[begin] <= 0x20) ++begin;
  while (end > begin && input[end - 1] <= 0x20) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = input[i];
    // A line break inside a word joins its halves, so "ht", newline, "tp:" reads as "http:".
    // Spaces between other characters stay.
    if (c != 0x09 && c != 0x0A && c != 0x0D) out.push_back(c);
  }
  return out;
}

// Accepts the "C|" spelling too; the path state rewrites it to "C:" before storing, so stored
// segments are tested with the stricter form below.
bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The letter pair must be a whole segment: "C:", "C|/x" and "C:?q" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(a[i])) !=
        ascii_lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Percent-encoding a path leaves "%" alone, so a dot typed as "%2e" or "%2E" arrives here
// unchanged and has to be recognised in that spelling as well.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

}  // namespace

// The basic URL parser's state machine over code points. One instance per parse.
class Parser {
 public:
  Parser(std::u32string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  char32_t at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < input_.size()
               ? input_[static_cast<std::size_t>(i)]
               : kEof;
  }
  // The code points after the current one.
  std::u32string_view remaining() const {
    // At the end of the input pointer_ equals the size and next is one past it; substr would throw
    // there, hence the range test.
    const auto next = static_cast<std::size_t>(pointer_ + 1);
    return next <= input_.size() ? std::u32string_view(input_).substr(next) : std::u32string_view();
  }
  std::u32string_view from_pointer() const {
    const auto here = static_cast<std::size_t>(pointer_);
    return here <= input_.size() ? std::u32string_view(input_).substr(here) : std::u32string_view();
  }
  // Cached: the state machine asks for every code point.
  bool special() const { return special_; }
  // The one place that assigns the scheme, so that the cached special_ cannot disagree with it.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  // A backslash separates like a slash in special URLs; elsewhere it is ordinary text.
  bool is_slash(char32_t c) const { return c == '/' || (special() && c == '\\'); }
  void shorten_path();
  void copy_base_authority();
  Status set_host(std::u32string_view text);

  std::u32string input_;
  const Url* base_;
  Url url_;
  // Signed, because stepping back from the first code point leaves -1 until the loop increments
  // it.
  std::ptrdiff_t pointer_ = 0;
  std::u32string buffer_;
  bool special_ = false;
};

void Parser::shorten_path() {
  auto& path = url_.segments_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
    return;
  }
  if (!path.empty()) path.pop_back();
}

// Needs a base. Path and query are left to the caller, since a reference such as "/x" takes over
// the authority alone.
void Parser::copy_base_authority() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_kind_ = base_->host_kind_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

// The scheme must already be set, because it decides which kind of host is accepted. On failure
// url_ keeps its host fields untouched.
Status Parser::set_host(std::u32string_view text) {
  auto host = parse_host(text, !special());
  if (!host) return fail(std::move(host.error()));
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->text);
  return {};
}

// Consumes the parser: url_ is moved out at the end and buffer_ and pointer_ are not reset, so a
// second call would not start afresh.
Result<Url> Parser::run() {
  State state = State::kSchemeStart;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // The query's UTF-8 bytes before encoding; they are encoded together once the query ends.
  std::string query_bytes;

  for (;; ++pointer_) {
    const char32_t c = at(pointer_);
    switch (state) {
      case State::kSchemeStart:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // The code point that cannot start a scheme is read again by the next state.
          --pointer_;
        }
        break;

      case State::kScheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_.push_back(ascii_lower(c));
        } else if (c == ':') {
          set_scheme(to_utf8(buffer_));
          buffer_.clear();
          // Tested before the special branches, because "file" is special too but has its own
          // rules for hosts and drive letters.
          if (url_.scheme_ == "file") {
            state = State::kFile;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining().starts_with(U"/")) {
            state = State::kPathOrAuthority;
            // Skips the slash just seen, so the next state looks at the code point after it: a
            // second slash starts an authority, anything else the first path segment.
            ++pointer_;
          } else {
            url_.opaque_path_ = true;
            state = State::kOpaquePath;
          }
        } else {
          // What was collected was no scheme, as in "foo/bar". Everything is read again from the
          // start; the loop's increment turns -1 into 0.
          buffer_.clear();
          state = State::kNoScheme;
          pointer_ = -1;
        }
        break;

      case State::kNoScheme:
        if (base_ == nullptr) {
          return fail(std::string(kNoBase));
        }
        // An opaque path has no segments to resolve against, so such a base accepts a bare
        // fragment and nothing else.
        if (base_->opaque_path_ && c != '#') {
          return fail(std::string(kOpaqueBase));
        }
        // Here c is known to be "#". It is consumed, and "#top" against "mailto:x" keeps path and
        // query and gives "mailto:x#top".
        if (base_->opaque_path_) {
          set_scheme(base_->scheme_);
          url_.opaque_path_ = true;
          url_.pathname_ = base_->pathname_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (base_->scheme_ != "file") {
          state = State::kRelative;
          --pointer_;
        } else {
          state = State::kFile;
          --pointer_;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // c is the first slash and the increment skips the second. With a single slash the text is
        // relative to the base: "https:/x" keeps the base's host.
        if (c == '/' && remaining().starts_with(U"/")) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kRelative;
          --pointer_;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kRelative:
        // Reached only with a base. An empty reference copies authority, path and query and stops
        // there; the base's fragment is not carried over.
        set_scheme(base_->scheme_);
        if (is_slash(c)) {
          state = State::kRelativeSlash;
        } else {
          copy_base_authority();
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state = State::kPath;
            --pointer_;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_base_authority();
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && remaining().starts_with(U"/")) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer_;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --pointer_;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer_;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // An earlier "@" turned out to belong to the credentials, so it is put back in encoded
          // form: "a@b@h" has the user name "a%40b" and the host h.
          if (at_sign_seen) buffer_.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer_) {
            // Only the first colon separates name and password. Later ones are encoded, so
            // "u:p:q@h" gives the password "p%3Aq".
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url_.password_ : url_.username_, code_point,
                           EncodeSet::kUserinfo);
          }
          buffer_.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer_.empty()) {
            return fail(std::string(kEmptyHost));
          }
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state = State::kHost;
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::kHost:
        // Colons within brackets belong to an IPv6 address; in "[::1]:80" only the last one
        // introduces the port.
        if (c == ':' && !inside_brackets) {
          if (buffer_.empty()) {
            return fail(std::string(kEmptyHost));
          }
          if (auto status = set_host(buffer_); !status) return fail(std::move(status.error()));
          buffer_.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          // The terminator is left for the path start state, which tells a path from a query or
          // fragment.
          --pointer_;
          if (special() && buffer_.empty()) {
            return fail(std::string(kEmptyHost));
          }
          if (auto status = set_host(buffer_); !status) return fail(std::move(status.error()));
          buffer_.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer_.push_back(c);
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer_.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (char32_t digit : buffer_) {
              port = port * 10 + (digit - '0');
              // Checked after each digit: the value before the next multiplication is at most
              // 65535, so it cannot overflow 32 bits however many digits follow. Leading zeros are
              // harmless, "0080" is 80.
              if (port > 65535) {
                return fail(std::string(kInvalidPort));
              }
            }
            // For a scheme without a default port the optional is empty and compares unequal, so
            // the port is kept.
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state = State::kPathStart;
          --pointer_;
        } else {
          return fail(std::string(kInvalidPort));
        }
        break;

      case State::kFile:
        set_scheme("file");
        url_.host_kind_ = HostKind::kEmpty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          url_.segments_ = base_->segments_;
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          } else if (c != kEof) {
            url_.query_.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path();
            } else {
              url_.segments_.clear();
            }
            state = State::kPath;
            --pointer_;
          }
        } else {
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->segments_.empty() &&
                is_normalized_windows_drive_letter(base_->segments_[0])) {
              url_.segments_.push_back(base_->segments_[0]);
            }
          }
          state = State::kPath;
          --pointer_;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (is_windows_drive_letter(buffer_)) {
            // The drive letter stays in the buffer and becomes the first path segment.
            state = State::kPath;
          } else if (buffer_.empty()) {
            url_.host_kind_ = HostKind::kEmpty;
            url_.host_.clear();
            state = State::kPathStart;
          } else {
            if (auto status = set_host(buffer_); !status) return fail(std::move(status.error()));
            if (url_.host_ == "localhost") {
              url_.host_kind_ = HostKind::kEmpty;
              url_.host_.clear();
            }
            buffer_.clear();
            state = State::kPathStart;
          }
        } else {
          buffer_.push_back(c);
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          url_.query_ = "";
          state = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer_;
        }
        break;

      case State::kPath:
        if (c == kEof || is_slash(c) || c == '?' || c == '#') {
          const bool slash = is_slash(c);
          // The buffer holds ASCII only: everything else was percent-encoded on the way in,
          // except a drive letter handed over by the file host state.
          std::string segment = to_utf8(buffer_);
          // Dot segments are resolved as they end. One that closes the path adds an empty segment
          // to keep the trailing slash: "/a/b/.." gives "/a/" and "/a/." gives "/a/". Other empty
          // segments are stored as they are, so "/a//b" keeps both slashes.
          if (is_double_dot(segment)) {
            shorten_path();
            if (!slash) url_.segments_.emplace_back();
          } else if (is_single_dot(segment) && !slash) {
            url_.segments_.emplace_back();
          } else if (!is_single_dot(segment)) {
            // Only the first segment can be a drive, and only in a file URL; elsewhere "C|"
            // remains as typed.
            if (url_.scheme_ == "file" && url_.segments_.empty() &&
                is_windows_drive_letter(buffer_)) {
              segment[1] = ':';
            }
            url_.segments_.push_back(std::move(segment));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          std::string encoded;
          append_encoded(encoded, c, EncodeSet::kPath);
          // Each encoded byte becomes one entry, so "é" adds the six characters "%C3%A9".
          for (char byte : encoded) buffer_.push_back(static_cast<unsigned char>(byte));
        }
        break;

      case State::kOpaquePath:
        if (c == '?' || c == '#') {
          // Spaces that end the path are dropped, as at the end of the input: an opaque path
          // never ends in a space.
          while (url_.pathname_.ends_with(' ')) url_.pathname_.pop_back();
          if (c == '?') {
            url_.query_ = "";
            state = State::kQuery;
          } else {
            url_.fragment_ = "";
            state = State::kFragment;
          }
        } else if (c != kEof) {
          // Goes straight into pathname_: no segments are split and no dots resolved, and inner
          // spaces stay as spaces.
          append_encoded(url_.pathname_, c, EncodeSet::kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          // States that lead here set query_ to an empty string first, so it can be dereferenced,
          // and a bare "?" yields a present but empty query. The apostrophe becomes "%27" in
          // special URLs only.
          append_encoded_bytes(*url_.query_, query_bytes,
                               special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
          query_bytes.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state = State::kFragment;
          }
        } else {
          append_utf8(query_bytes, c);
        }
        break;

      case State::kFragment:
        // Nothing but the end of the input closes a fragment, so a further "#" is part of it.
        if (c != kEof) {
          append_encoded(*url_.fragment_, c, EncodeSet::kFragment);
        }
        break;
    }
    // Tested after the step back, so a state that returned the end marker gets its successor one
    // more turn. The cast matters: compared as unsigned, -1 would look like a huge position and
    // end the parse.
    if (pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
      break;
    }
  }
  url_.serialise();
  return std::move(url_);
}

// The base is used through its pointer during the call, and what is needed from it is copied into
// the result.
Result<Url> parse(std::string_view input, const Url* base) {
  Parser parser(preprocess(decode_code_points(input)), base);
  return parser.run();
}

// Rebuilds pathname_ from the segments, each with a leading slash, so "a" and "" give "/a/". An
// opaque path was written there during parsing and must not be cleared.
void Url::serialise() {
  if (!opaque_path_) {
    pathname_.clear();
    for (const auto& segment : segments_) {
      pathname_.push_back('/');
      pathname_ += segment;
    }
  }
  href_ = scheme_ + ":";
  if (has_host()) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) {
        href_ += ":" + password_;
      }
      href_.push_back('@');
    }
    href_ += host_;
    if (port_) {
      href_ += fmt::format(":{}", *port_);
    }
  } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    href_ += "/.";
  }
  href_ += pathname_;
  if (query_) {
    href_ += "?" + *query_;
  }
  if (fragment_) {
    href_ += "#" + *fragment_;
  }
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::host() const {
  if (port_) {
    return fmt::format("{}:{}", host_, *port_);
  }
  return host_;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    auto inner = parse(pathname_);
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" ||
      scheme_ == "ftp") {
    return scheme_ + "://" + host();
  }
  return "null";
}

// Used both to drop a redundant port while parsing and to supply one in port_or_default, so the
// two agree.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

}  // namespace quelt::url
