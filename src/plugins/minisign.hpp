// Verification of minisign signatures (Ed25519; the prehashed form signs the
// BLAKE2b-512 digest of the file), including the signed trusted comment.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::plugins {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"; "Ed" signs the file bytes themselves
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

std::optional<std::string> base64_decode(std::string_view text);

// Accepts the public-key file text, its base64 form (as configured), or the
// bare base64 key line. Throws std::runtime_error with the reason.
MinisignPublicKey parse_minisign_public_key(std::string_view text);
// Accepts the signature file text or its base64 form.
MinisignSignature parse_minisign_signature(std::string_view text);

// Nothing when the file verifies under the key, else why not.
std::optional<std::string> minisign_verify_file(const MinisignPublicKey& key,
                                                const MinisignSignature& sig,
                                                const std::filesystem::path& file);

}  // namespace wendral::plugins
