// Run-time access to the embedded front end: Brotli decoding and media types by extension.
#include "context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/ascii.hpp"

namespace wendral::context {

std::optional<std::string> brotli_decode(Bytes compressed, std::size_t size_hint) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  // Output goes straight into the result: sized once from the hint (or the
  // compressed length), doubled only if the stream holds more.
  std::string out;
  constexpr std::size_t kHintCap = std::size_t{1} << 28;  // a damaged hint must not reserve gigabytes
  out.resize(std::max<std::size_t>({std::min(size_hint, kHintCap), compressed.size(), 4096}));
  std::size_t produced = 0;
  std::size_t avail_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  for (;;) {
    if (produced == out.size()) out.resize(out.size() * 2);
    std::size_t avail_out = out.size() - produced;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what was packed.
        if (avail_in != 0) return std::nullopt;
        out.resize(produced);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      default:  // an error, or the input ended before the stream did
        return std::nullopt;
    }
  }
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const StoredAsset* stored = d_.assets.find(path);
  if (!stored) return std::nullopt;
  return brotli_decode(stored->content, stored->plain_size);
}

void AssetProvider::iter(const std::function<void(std::string_view, Bytes)>& visit) const {
  for (const auto& [path, stored] : d_.assets.entries) visit(path, stored.content);
}

std::vector<CspHash> AssetProvider::csp_hashes(std::string_view path) const {
  std::vector<CspHash> out = d_.global_hashes;
  if (const auto* page = d_.pages.find(path)) out.insert(out.end(), page->begin(), page->end());
  return out;
}

std::string_view mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},          {".json", "application/json"}, {".map", "application/json"},
      {".wasm", "application/wasm"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},       {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".woff", "font/woff"},        {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".txt", "text/plain"},        {".webmanifest", "application/manifest+json"},
  }};
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot != std::string_view::npos) {
    const auto ext = name.substr(dot);
    for (const auto& [e, type] : kTypes)
      if (ascii::iequals(e, ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace wendral::context
