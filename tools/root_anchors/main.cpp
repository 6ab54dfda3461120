// Writes the compiled-in table of public root anchors from a folder of PEM root certificates.
//
//   root_anchors <certificate folder> <output .cpp> [<source label>]
//
// Every "*.crt" file of the folder is read (one certificate each), in file-name order. A root
// enters the table when it is still valid at kValidAt; a root whose subject and key equal an
// earlier entry's (a re-issued root) adds nothing, since an anchor is only a name and a key.
// The table must then hold exactly kExpectedCount anchors, otherwise nothing is written and
// the tool fails: a changed root set needs a person to look at it (and at the pins, which must
// keep matching table anchors).
//
// Each anchor keeps three DER parts without their outer tag and length: the subject Name, the
// SubjectPublicKeyInfo and, when the root carries one, its NameConstraints. The comment above
// each entry names the file and the SHA-256 key pin of the anchor's key.

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace {

constexpr const char* kValidAt = "20300101000000Z";
constexpr std::size_t kExpectedCount = 118;

using Bytes = std::vector<std::uint8_t>;

struct Anchor {
  std::string file;
  Bytes subject;
  Bytes key_info;
  std::optional<Bytes> name_constraints;
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct TimeFree {
  void operator()(ASN1_TIME* t) const { ASN1_TIME_free(t); }
};

// The contents of one DER element: its bytes after the tag and the length.
std::optional<Bytes> contents_of(const Bytes& der) {
  if (der.size() < 2) {
    return std::nullopt;
  }
  std::size_t offset = 1;
  std::size_t length = der[offset++];
  if ((length & 0x80U) != 0) {
    const std::size_t count = length & 0x7FU;
    if (count == 0 || count > 2 || offset + count > der.size()) {
      return std::nullopt;
    }
    length = 0;
    for (std::size_t i = 0; i < count; ++i) {
      length = (length << 8U) | der[offset++];
    }
  }
  if (offset + length != der.size()) {
    return std::nullopt;
  }
  return Bytes(der.begin() + static_cast<std::ptrdiff_t>(offset), der.end());
}

template <class T, class Encode>
std::optional<Bytes> encode(const T* value, Encode encode_fn) {
  const int size = encode_fn(value, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  Bytes out(static_cast<std::size_t>(size));
  unsigned char* cursor = out.data();
  if (encode_fn(value, &cursor) != size) {
    return std::nullopt;
  }
  return out;
}

std::string key_pin(const Bytes& key_info_der) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(key_info_der.data(), key_info_der.size(), digest.data(), &length, EVP_sha256(),
             nullptr);
  std::array<unsigned char, 48> text{};
  EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return std::string(reinterpret_cast<const char*>(text.data()));
}

std::optional<Anchor> read_anchor(const std::filesystem::path& path, const ASN1_TIME* valid_at,
                                  std::string& why_skipped) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    why_skipped = "cannot be read";
    return std::nullopt;
  }
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) {
    why_skipped = "holds no PEM certificate";
    return std::nullopt;
  }
  if (ASN1_TIME_compare(X509_get0_notAfter(cert.get()), valid_at) < 0) {
    why_skipped = "expires too early";
    return std::nullopt;
  }
  Anchor anchor;
  anchor.file = path.filename().string();
  auto subject =
      encode(X509_get_subject_name(cert.get()),
             [](const X509_NAME* n, unsigned char** out) { return i2d_X509_NAME(n, out); });
  auto key =
      encode(X509_get_X509_PUBKEY(cert.get()),
             [](const X509_PUBKEY* k, unsigned char** out) { return i2d_X509_PUBKEY(k, out); });
  if (!subject || !key) {
    why_skipped = "cannot be encoded";
    return std::nullopt;
  }
  auto subject_contents = contents_of(*subject);
  auto key_contents = contents_of(*key);
  if (!subject_contents || !key_contents || key_contents->size() > 0xFFFF) {
    why_skipped = "has an unexpected encoding";
    return std::nullopt;
  }
  anchor.subject = std::move(*subject_contents);
  anchor.key_info = std::move(*key_contents);
  int critical = 0;
  auto* constraints = static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(cert.get(), NID_name_constraints, &critical, nullptr));
  if (constraints != nullptr) {
    auto der = encode(constraints, [](const NAME_CONSTRAINTS* c, unsigned char** out) {
      return ASN1_item_i2d(reinterpret_cast<const ASN1_VALUE*>(c), out,
                           ASN1_ITEM_rptr(NAME_CONSTRAINTS));
    });
    NAME_CONSTRAINTS_free(constraints);
    auto nc_contents = der ? contents_of(*der) : std::nullopt;
    if (!nc_contents) {
      why_skipped = "has name constraints that cannot be encoded";
      return std::nullopt;
    }
    anchor.name_constraints = std::move(*nc_contents);
  }
  return anchor;
}

void write_bytes(std::string& out, const char* name, std::size_t index, const Bytes& bytes) {
  out += fmt::format("constexpr std::uint8_t {}{}[] = {{", name, index);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    out += fmt::format("0x{:02x},", bytes[i]);
  }
  out += "\n};\n";
}

std::string generated_source(const std::vector<Anchor>& anchors, const std::string& source) {
  std::string out;
  out += "// Generated by tools/root_anchors from " + source + ":\n";
  out += "// the roots of that set still valid on 2030-01-01 00:00:00 UTC, one per subject and\n";
  out += "// key, in file-name order. Do not edit by hand; run tools/root_anchors/regenerate.\n\n";
  out += "#include \"net/public_root_anchors.hpp\"\n\n";
  out += "namespace quelt::net {\nnamespace {\n\n";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const Anchor& anchor = anchors[i];
    Bytes key_der = {0x30};
    const std::size_t n = anchor.key_info.size();
    if (n < 128) {
      key_der.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 256) {
      key_der.insert(key_der.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
      key_der.insert(key_der.end(),
                     {0x82, static_cast<std::uint8_t>(n >> 8U), static_cast<std::uint8_t>(n)});
    }
    key_der.insert(key_der.end(), anchor.key_info.begin(), anchor.key_info.end());
    out += fmt::format("// {}: {}\n// key pin {}\n", i, anchor.file, key_pin(key_der));
    write_bytes(out, "kSubject", i, anchor.subject);
    write_bytes(out, "kKeyInfo", i, anchor.key_info);
    if (anchor.name_constraints) {
      write_bytes(out, "kNameConstraints", i, *anchor.name_constraints);
    }
    out += "\n";
  }
  out += "}  // namespace\n\n";
  out += "const std::array<TrustAnchor, kPublicRootAnchorCount> PUBLIC_ROOT_ANCHORS = {{\n";
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    if (anchors[i].name_constraints) {
      out += fmt::format("    {{kSubject{0}, kKeyInfo{0}, kNameConstraints{0}}},\n", i);
    } else {
      out += fmt::format("    {{kSubject{0}, kKeyInfo{0}, std::nullopt}},\n", i);
    }
  }
  out += "}};\n\n}  // namespace quelt::net\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fputs("usage: root_anchors <certificate folder> <output .cpp> [<source label>]\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path output = argv[2];
  const std::string source = argc == 4 ? argv[3] : folder.string();

  std::unique_ptr<ASN1_TIME, TimeFree> valid_at(ASN1_TIME_new());
  if (!valid_at || ASN1_TIME_set_string(valid_at.get(), kValidAt) != 1) {
    std::fputs("root_anchors: cannot set the cut-off time\n", stderr);
    return 1;
  }

  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".crt") {
      files.push_back(entry.path());
    }
  }
  if (error) {
    std::fprintf(stderr, "root_anchors: cannot list %s: %s\n", folder.c_str(),
                 error.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::vector<Anchor> anchors;
  for (const auto& file : files) {
    std::string why;
    if (auto anchor = read_anchor(file, valid_at.get(), why)) {
      const bool repeated = std::any_of(anchors.begin(), anchors.end(), [&](const Anchor& seen) {
        return seen.subject == anchor->subject && seen.key_info == anchor->key_info;
      });
      if (repeated) {
        std::printf("skipped %s: same subject and key as an earlier root\n",
                    file.filename().c_str());
        continue;
      }
      anchors.push_back(std::move(*anchor));
    } else {
      std::printf("skipped %s: %s\n", file.filename().c_str(), why.c_str());
    }
  }
  if (anchors.size() != kExpectedCount) {
    std::fprintf(stderr, "root_anchors: %zu anchors selected, the table needs %zu\n",
                 anchors.size(), kExpectedCount);
    return 1;
  }

  const std::string text = generated_source(anchors, source);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "root_anchors: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("wrote %zu anchors to %s\n", anchors.size(), output.c_str());
  return 0;
}
