// The embedded asset table: request path -> Brotli stream, with the script
// hashes the page policy needs. The generator (assetgen) writes it as one
// binary image that the executable carries; parse_asset_image reads that
// image in place, so entries point into read-only program data.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wendral::context {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// A CHD perfect-hash map keyed by path; entries sit at the index that
// phf_index computes for their path.
template <class Value>
struct PerfectHashMap {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::pair<std::string_view, Value>> entries;

  const Value* find(std::string_view path) const;
};

struct CspHash {
  enum class Kind { script };
  Kind kind = Kind::script;
  std::string_view source;  // "'sha256-<base64>'"
};

using Bytes = std::span<const std::uint8_t>;

// One packed file: its Brotli stream and the size it decodes to (a hint
// that lets get allocate once; the stream itself decides).
struct StoredAsset {
  Bytes content;
  std::uint32_t plain_size = 0;
};

struct AssetDescriptor {
  PerfectHashMap<StoredAsset> assets;
  std::vector<CspHash> global_hashes;
  PerfectHashMap<std::vector<CspHash>> pages;
};

// Index of `path` in a map of `entries` entries (entries > 0, displacements
// non-empty). Step 5 of the lookup (comparing the path) is the caller's.
std::uint32_t phf_index(std::uint64_t key, std::span<const Displacement> displacements,
                        std::size_t entries, std::string_view path);

template <class Value>
const Value* PerfectHashMap<Value>::find(std::string_view path) const {
  if (entries.empty() || displacements.empty()) return nullptr;
  const auto& e = entries[phf_index(key, displacements, entries.size(), path)];
  return e.first == path ? &e.second : nullptr;
}

// Chooses a key and displacements that put every path on its own index.
// Returns the key, the displacements and, for each index, which input path
// sits there. Nothing when the paths hold a duplicate.
struct PhfLayout {
  std::uint64_t key = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_input;  // input i lands at slot_of_input[i]
};
std::optional<PhfLayout> generate_phf(std::span<const std::string_view> paths,
                                      std::uint64_t seed = 0x5eed'0f'a55e7'7ab1eULL);

// Binary image. Everything little-endian; offsets are from the image start.
inline constexpr std::string_view kAssetImageMagic = "WNDAST02";

struct AssetImageInput {
  struct File {
    std::string path;        // "/..."
    std::string compressed;  // one complete Brotli stream
    std::uint32_t plain_size = 0;
  };
  std::vector<File> files;
  std::vector<std::string> global_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
};
std::optional<std::string> write_asset_image(const AssetImageInput& input);

// Nothing when the image is malformed (bad magic, an offset out of range).
std::optional<AssetDescriptor> parse_asset_image(Bytes image);

}  // namespace wendral::context
