// Access to a table image that assetgen placed in read-only data.
#pragma once
#include <cstddef>
#include <cstdint>

#include "context/asset_table.hpp"

// Declares the bounds of the image packed under `sym` (assetgen --symbol).
#define WENDRAL_DECLARE_ASSET_IMAGE(sym)          \
  extern "C" {                                    \
  extern const unsigned char sym##_start[];       \
  extern const unsigned char sym##_end[];         \
  }

#define WENDRAL_ASSET_IMAGE(sym) \
  (::wendral::context::Bytes{sym##_start, static_cast<std::size_t>(sym##_end - sym##_start)})

namespace wendral::context {

// The application's own table (link wendral_assets). A damaged image gives
// an empty descriptor, which answers nothing for every path.
const AssetDescriptor& app_asset_descriptor();

}  // namespace wendral::context
