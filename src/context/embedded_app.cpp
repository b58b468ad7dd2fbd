// The asset table compiled into the client, parsed once on first use.
#include "context/embedded.hpp"

#include "core/log.hpp"

WENDRAL_DECLARE_ASSET_IMAGE(wendral_app_assets)

namespace wendral::context {

const AssetDescriptor& app_asset_descriptor() {
  static const AssetDescriptor d = [] {
    if (auto parsed = parse_asset_image(WENDRAL_ASSET_IMAGE(wendral_app_assets))) return std::move(*parsed);
    log::error("context", "the embedded asset table is damaged; no page can be served");
    return AssetDescriptor{};
  }();
  return d;
}

}  // namespace wendral::context
