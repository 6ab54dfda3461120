/*
 * Checks how a content type is picked from a file's first bytes and its path. Recognised
 * signatures win over the extension, the extension settles plain text, and text with an unlisted
 * or missing extension ends as text/html. Each table row is an independent call, so rows can be
 * added in any order.
 */
#include "context/content_type.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quelt::context {
namespace {

// Copies by the view's length, so zero bytes inside the content survive.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(ContentType, SignatureFirstThenExtension) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view content;
    std::string_view path;
    std::string_view type;
  };
  // The sv suffix matters: "\0asm\1\0\0\0"sv has eight bytes, while a plain literal would end at
  // its first zero. PNG bytes named logo.js stay image/png, "UPPER.JS" shows that extensions are
  // case-sensitive, and "<htmlx>" shows that a tag name must end before it counts as HTML.
  const Case cases[] = {
      {"\x89PNG\r\n\x1A\n...."sv, "logo.png", "image/png"},
      {"\x89PNG\r\n\x1A\n...."sv, "logo.js", "image/png"},
      {"RIFF\x10\0\0\0WEBPVP8 "sv, "a.webp", "image/webp"},
      {"\0\0\1\0\1\0"sv, "favicon.ico", "image/vnd.microsoft.icon"},
      {"wOF2...."sv, "f.woff2", "application/font-woff"},
      {"\0asm\1\0\0\0"sv, "m.wasm", "application/wasm"},
      {"ID3\4\0"sv, "new_mail.mp3", "audio/mpeg"},
      {"%PDF-1.7"sv, "doc", "application/pdf"},
      {"<!DOCTYPE html>\n<html>"sv, "assets/missing.js", "text/html"},
      {"  \n<html lang=en>"sv, "x.css", "text/html"},
      {"<!-- note -->"sv, "x.txt", "text/html"},
      {"<?xml version=\"1.0\"?><svg/>"sv, "image.svg", "image/svg+xml"},
      {"<?xml version=\"1.0\"?><feed/>"sv, "feed.json", "text/xml"},
      {"<svg xmlns=\"x\"></svg>"sv, "icon.svg", "image/svg+xml"},
      {"#!/bin/sh\n"sv, "run.js", "text/x-shellscript"},
      {"export const a = 1;"sv, "app.js", "text/javascript"},
      {"export const a = 1;"sv, "worker.mjs", "text/javascript"},
      {"body{}"sv, "s.css", "text/css"},
      {"body{}"sv, "s.less", "text/css"},
      {"{\"ok\":true}"sv, "version.json", "application/json"},
      {"{\"ok\":true}"sv, "ld.jsonld", "application/ld+json"},
      {"{\"name\":\"x\"}"sv, "manifest.webmanifest", "text/html"},
      {"a,b"sv, "t.csv", "text/csv"},
      {"text"sv, "robots.txt", "text/plain"},
      {"text"sv, "LICENSE", "text/html"},
      {"\x01\x02"sv, "blob.bin", "application/octet-stream"},
      {"{\\rtf1"sv, "doc.txt", "application/rtf"},
      {"text"sv, "dir.v2/file", "text/html"},
      {"text"sv, "UPPER.JS", "text/html"},
      {"<htmlx>"sv, "page.txt", "text/plain"},
      {""sv, "empty.js", "text/javascript"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_content_type(bytes(c.content), c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace quelt::context
