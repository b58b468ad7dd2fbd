// Build-time half of the asset table: turns a built front-end folder into the
// table image. Used by the assetgen tool and by its tests.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"

namespace wendral::context {

// "'sha256-<standard base64 of the SHA-256 digest>'".
std::string csp_hash_source(std::string_view bytes);

// The text of each <script> element without a src attribute, exactly as it
// stands between the tags, in document order.
std::vector<std::string_view> inline_scripts(std::string_view html);

// One complete Brotli stream with a 22-bit window.
std::optional<std::string> brotli_encode(std::string_view bytes, int quality);

struct BuildOptions {
  int quality = 11;
  unsigned threads = 4;
};

// Every regular file under `folder` becomes "/<relative path>". On failure
// `error` says why and nothing is returned.
std::optional<AssetImageInput> build_asset_input(const std::filesystem::path& folder,
                                                 const BuildOptions& options, std::string& error);

}  // namespace wendral::context
