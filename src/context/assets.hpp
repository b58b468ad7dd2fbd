// Run-time access to the embedded front end: what the platform layer calls
// before it serves a path of the application's own origin.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"

namespace wendral::context {

class AssetProvider {
 public:
  AssetProvider() = default;
  explicit AssetProvider(AssetDescriptor descriptor) : d_(std::move(descriptor)) {}

  // Nothing to prepare: the table is read-only program data.
  void setup() const {}

  // The file's bytes, decompressed anew; nothing for a path that is not in
  // the table and for a damaged or cut-short stream alike.
  std::optional<std::string> get(std::string_view path) const;

  // Every entry as (path, stored Brotli bytes), in table order.
  void iter(const std::function<void(std::string_view path, Bytes compressed)>& visit) const;

  // The global script hashes, then the page's own inline-script hashes
  // (in document order) when the page has an entry.
  std::vector<CspHash> csp_hashes(std::string_view path) const;

  const AssetDescriptor& descriptor() const { return d_; }

 private:
  AssetDescriptor d_;
};

// Decodes one complete Brotli stream; nothing on an error or a cut-short stream.
// `size_hint` is the expected decoded size (0 when unknown).
std::optional<std::string> brotli_decode(Bytes compressed, std::size_t size_hint = 0);

// The media type the framework answers a path with (by its extension).
std::string_view mime_type(std::string_view path);

}  // namespace wendral::context
