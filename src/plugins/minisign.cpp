// Verification of minisign signatures (Ed25519, prehashed with BLAKE2b-512) and trusted comments.
#include "plugins/minisign.hpp"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace wendral::plugins {
namespace {

// Parses minisign keys and signatures from text and checks a file against them with OpenSSL. Both
// parsers unwrap the input, split it into lines, decode the base64 fields and copy fixed byte
// ranges into structs, throwing on a malformed shape. minisign_verify_file then compares key ids,
// verifies the file's signature and last the signature over the trusted comment. It reports
// failure as text, and an empty optional means that every check passed.
std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r' || s[a] == '\n')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) --b;
  return std::string(s.substr(a, b - a));
}

// Splits at newlines, drops one carriage return per line and removes empty lines at the end:
// "a\r\nb\n\n" gives "a" and "b". Empty lines in the middle stay, because the parsers go by line
// position.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    auto line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// The text itself when it has lines, else the decoded base64 form.
std::string unwrap(std::string_view text) {
  auto t = trim(text);
  if (t.find('\n') != std::string::npos) return t;
  if (auto d = base64_decode(t); d && d->find('\n') != std::string::npos) return *d;
  return t;
}

// Ed25519 takes no separate digest and is verified in one call, so the whole message must be in
// memory. sig must point to 64 bytes. An OpenSSL failure gives false, just like a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, 32>& pk, const std::uint8_t* sig,
                    const std::uint8_t* msg, size_t len) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pk.data(), pk.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

std::string hex(const std::array<std::uint8_t, 8>& id) {
  std::string s;
  // Prints the last byte first, reading the id as a little-endian number: bytes 01 02 .. 08 give
  // 0807060504030201.
  for (int i = 7; i >= 0; --i) s += fmt::format("{:02X}", id[size_t(i)]);
  return s;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  std::string clean;
  for (char c : text)
    if (c != '\n' && c != '\r' && c != ' ') clean += c;
  // Unpadded base64 is refused here, since the decoder works on whole groups of four.
  if (clean.size() % 4 != 0) return std::nullopt;
  std::string out(clean.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), int(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes in its result, so they are cut off here: "QQ=="
  // decodes to 3 bytes, pad is 2, and "A" remains.
  size_t pad = 0;
  if (!clean.empty() && clean.back() == '=') ++pad;
  if (clean.size() > 1 && clean[clean.size() - 2] == '=') ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

MinisignPublicKey parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(unwrap(text));
  std::string b64;
  if (lines.size() == 1) b64 = lines[0];
  else if (lines.size() == 2 && lines[0].rfind("untrusted comment:", 0) == 0) b64 = lines[1];
  else throw std::runtime_error("the public key is not a minisign public key");
  auto raw = base64_decode(trim(b64));
  // 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the key. The offsets in the copies
  // below follow this layout, so the size check must come first.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    throw std::runtime_error("the public key is not a minisign Ed25519 key");
  MinisignPublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

MinisignSignature parse_minisign_signature(std::string_view text) {
  auto lines = lines_of(unwrap(text));
  // The line order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || lines[0].rfind("untrusted comment:", 0) != 0)
    throw std::runtime_error("the signature is not a minisign signature");
  constexpr std::string_view tc = "trusted comment: ";
  if (lines[2].rfind(tc, 0) != 0) throw std::runtime_error("the signature has no trusted comment");
  auto raw = base64_decode(trim(lines[1]));
  // 74 bytes: 2 for the algorithm, 8 for the key id, 64 for the signature.
  if (!raw || raw->size() != 74) throw std::runtime_error("the signature line is malformed");
  MinisignSignature s;
  if (raw->compare(0, 2, "ED") == 0) s.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) throw std::runtime_error("unsupported signature algorithm");
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // Kept untrimmed, because the global signature covers these exact bytes.
  s.trusted_comment = lines[2].substr(tc.size());
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) throw std::runtime_error("the global signature is malformed");
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

std::optional<std::string> minisign_verify_file(const MinisignPublicKey& key,
                                                const MinisignSignature& sig,
                                                const std::filesystem::path& file) {
  // Checked first so that a wrong key is reported with both ids instead of as a plain mismatch.
  if (key.key_id != sig.key_id)
    return fmt::format("the signature was made with key {}, not the trusted key {}", hex(sig.key_id),
                       hex(key.key_id));
  std::ifstream in(file, std::ios::binary);
  if (!in) return fmt::format("cannot read {}", file.string());
  bool ok = false;
  if (sig.prehashed) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1)
      return "BLAKE2b-512 is not available";
    std::vector<char> buf(1 << 16);
    while (in) {
      in.read(buf.data(), std::streamsize(buf.size()));
      // The last read usually comes up short and sets the stream's fail state, yet gcount still
      // holds its bytes. They must be hashed before the loop tests the stream again.
      if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), size_t(in.gcount()));
    }
    std::array<std::uint8_t, 64> digest{};
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &len);
    ok = ed25519_verify(key.key, sig.signature.data(), digest.data(), len);
  } else {
    // This form signs the file bytes themselves, so the whole file is loaded into memory.
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = ed25519_verify(key.key, sig.signature.data(), all.data(), all.size());
  }
  if (!ok) return std::string("the signature does not match the file");
  // The global signature covers the 64 signature bytes followed by the comment, which ties the
  // comment to this signature. A 10-byte comment makes a 74-byte message.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature.data(), global.data(), global.size()))
    return std::string("the trusted comment's signature does not match");
  return std::nullopt;
}

}  // namespace wendral::plugins
