/*
 * Prepares the strings of a mail notification: cleaned text, launch URL, application identity and
 * toast document. For the document, TemplateReader turns the constant template into a tree of
 * XmlElement, build_toast_xml sets the launch attribute and the two texts on it, and write
 * serialises the tree, escaping the values on the way. The functions share no state, and a fresh
 * tree is built for each document.
 */
#include "mail_notification/notification_text.hpp"

#include <utility>
#include <vector>

#include "mail_notification/notification_argument.hpp"
#include "util/path_text.hpp"
#include "util/utf8.hpp"

namespace quelt::mail_notification {
namespace {

constexpr std::string_view kLaunchBase = "quelt://notification/open";

bool dropped_from_notification(char32_t c) {
  return (c < 0x20 && c != U'\n') || (c >= 0x7F && c <= 0x9F);
}

// A small element tree: enough to load the toast template, set values on it and write it out.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<XmlElement> children;
};

// Fit for the constant template only. expect steps over a matching character and reports nothing
// on a mismatch, and a closing tag is skipped by the length of the opening name, without comparing
// the two. Text between tags is not read.
class TemplateReader {
 public:
  explicit TemplateReader(std::string_view source) : source_(source) {}

  // The template holds elements with quoted attributes and nothing else.
  XmlElement element() {
    expect('<');
    XmlElement node;
    node.name = word();
    while (peek() == ' ') {
      ++pos_;
      std::string key = word();
      expect('=');
      expect('"');
      const auto end = source_.find('"', pos_);
      node.attributes.emplace_back(std::move(key), std::string(source_.substr(pos_, end - pos_)));
      pos_ = end + 1;
    }
    expect('>');
    // Recurses once per child until a closing tag follows. "<text></text>" meets "</" at once and
    // so gets no children.
    while (source_.substr(pos_, 2) != "</") {
      node.children.push_back(element());
    }
    pos_ += 2;
    pos_ += node.name.size();
    expect('>');
    return node;
  }

 private:
  char peek() const { return pos_ < source_.size() ? source_[pos_] : '\0'; }
  void expect(char c) {
    if (peek() == c) ++pos_;
  }
  std::string word() {
    const auto start = pos_;
    while (pos_ < source_.size() && source_[pos_] != ' ' && source_[pos_] != '=' &&
           source_[pos_] != '>') {
      ++pos_;
    }
    return std::string(source_.substr(start, pos_ - start));
  }

  std::string_view source_;
  std::size_t pos_ = 0;
};

// A quote is escaped only in attributes, where it would end the value; in element text it stays as
// it is.
void append_escaped(std::string& out, std::string_view value, bool attribute) {
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (attribute) {
          out += "&quot;";
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
}

void write(const XmlElement& node, std::string& out) {
  out.push_back('<');
  out += node.name;
  for (const auto& [key, value] : node.attributes) {
    out.push_back(' ');
    out += key;
    out += "=\"";
    append_escaped(out, value, true);
    out.push_back('"');
  }
  out.push_back('>');
  // Text goes out before the children, so an element holding both does not interleave them.
  append_escaped(out, node.text, false);
  for (const auto& child : node.children) {
    write(child, out);
  }
  out += "</";
  out += node.name;
  out.push_back('>');
}

// Visits a parent before its children and siblings in order, so `found` follows the order of the
// document. The pointers lead into the tree and hold only while no `children` vector on the way is
// resized.
void collect(XmlElement& node, std::string_view name, std::vector<XmlElement*>& found) {
  if (node.name == name) found.push_back(&node);
  for (auto& child : node.children) {
    collect(child, name, found);
  }
}

// Splits at both separators and drops empty pieces, so "a//b/" gives "a" and "b". The loop runs
// one step past the last character to add the final piece. The pieces are views into `text`, which
// must outlive them.
std::vector<std::string_view> path_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

std::string sanitize_notification_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for (char32_t c : utf8::scalars(text)) {
    // Only kept characters count towards the limit: with a limit of 2, a tab followed by "abc"
    // gives "ab". A limit of 0 gives an empty text.
    if (kept >= limit) break;
    if (dropped_from_notification(c)) continue;
    utf8::append_scalar(out, c);
    ++kept;
  }
  return out;
}

std::string notification_launch_url(const std::optional<std::string>& email_id) {
  std::string url(kLaunchBase);
  if (email_id) {
    if (auto valid = validate_email_id(*email_id)) {
      url += "?id=";
      url += *valid;
    }
  }
  return url;
}

std::string notification_app_id(const std::optional<std::filesystem::path>& executable,
                                std::string_view identifier) {
  if (!executable) return std::string(identifier);
  const auto folder = executable->parent_path();
  if (folder.empty()) return std::string(identifier);
  // Kept in a named string because the pieces below are views into it.
  const std::string folder_bytes = path_bytes(folder);
  const auto pieces = path_pieces(folder_bytes);
  // Only the last two folders count: "/work/target/debug/app" matches,
  // "/work/target/debug/deps/app" does not. The size test comes first because the index would wrap
  // around for a single piece.
  if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "target" &&
      (pieces.back() == "debug" || pieces.back() == "release")) {
    return std::string(kBuildFolderAppId);
  }
  return std::string(identifier);
}

std::string build_toast_xml(std::string_view launch_url, std::string_view title,
                            std::string_view body) {
  TemplateReader reader(kToastTemplate);
  XmlElement toast = reader.element();
  toast.attributes.emplace_back("launch", std::string(launch_url));
  std::vector<XmlElement*> texts;
  collect(toast, "text", texts);
  // Title first, body second, by their order in the template. at() throws if the template ever
  // holds fewer than two "text" elements.
  texts.at(0)->text = std::string(title);
  texts.at(1)->text = std::string(body);
  std::string out;
  write(toast, out);
  return out;
}

}  // namespace quelt::mail_notification
