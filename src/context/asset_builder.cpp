// Build-time half of the asset table: a built front-end folder turned into the table image.
#include "context/asset_builder.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/ascii.hpp"

namespace wendral::context {

namespace fs = std::filesystem;

// Packs a folder of front-end files into an AssetImageInput and computes the script hashes stored
// with it. build_asset_input lists and sorts the files, reads them all into memory and compresses
// them on several threads. The hashes are then taken on the calling thread from the uncompressed
// bytes: a .js file adds one to the global list, and an .html file gets a page entry with the
// hashes of the scripts that inline_scripts cuts out of it. When a step fails, build_asset_input
// returns nothing and leaves the reason in `error`.
std::string csp_hash_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // Base64 turns the 32 digest bytes into 4 * 11 = 44 characters; the extra byte is for the NUL
  // that EVP_EncodeBlock appends but leaves out of its return value.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

namespace {

bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  return ascii::istarts_with(s.substr(at), word);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// "</script" ends a script only when a blank, '/' or '>' follows, as in the
// HTML tokenizer; "</scripts" is text.
bool closes_script(std::string_view s, std::size_t at) {
  if (!starts_with_ci(s, at, "</script")) return false;
  const std::size_t next = at + 8;
  // Text that ends right after "</script" also counts as a close, which keeps s[next] in range.
  return next >= s.size() || is_space(s[next]) || s[next] == '/' || s[next] == '>';
}

// Parses the attributes of a start tag from `at` (just after the tag name);
// returns the position after '>' and whether a src attribute is present.
std::size_t scan_tag(std::string_view s, std::size_t at, bool& has_src) {
  has_src = false;
  std::size_t i = at;
  while (i < s.size()) {
    while (i < s.size() && (is_space(s[i]) || s[i] == '/')) ++i;
    if (i >= s.size()) break;
    if (s[i] == '>') return i + 1;
    const std::size_t name_start = i;
    while (i < s.size() && !is_space(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
    const std::string_view name = s.substr(name_start, i - name_start);
    // The whole name must match, so "data-src" does not count as src.
    if (ascii::iequals(name, "src")) has_src = true;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && is_space(s[i])) ++i;
      if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        // A quoted value is skipped up to its own quote character, so a '>' or the text "src="
        // inside it neither ends the tag nor sets has_src. Without a closing quote the scan runs
        // off the end and the result is npos.
        const char q = s[i++];
        while (i < s.size() && s[i] != q) ++i;
        if (i < s.size()) ++i;
      } else {
        while (i < s.size() && !is_space(s[i]) && s[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

// Hops from one '<' to the next. In "<script>a<b</script>" the body starts at 8, the '<' at 9
// closes nothing, the one at 11 does, and "a<b" is returned. The views point into `html`, which
// must outlive them.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    // Comments are skipped whole, so a script tag inside one yields no hash.
    if (html.compare(lt, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    // The character after the name must end it; otherwise "<scripts>" would be taken for a script.
    if (starts_with_ci(html, lt + 1, "script") && lt + 7 < html.size() &&
        (is_space(html[lt + 7]) || html[lt + 7] == '>' || html[lt + 7] == '/')) {
      bool has_src = false;
      const std::size_t body = scan_tag(html, lt + 7, has_src);
      if (body == std::string_view::npos) break;
      std::size_t close = body;
      while ((close = html.find('<', close)) != std::string_view::npos &&
             !closes_script(html, close))
        ++close;
      if (close == std::string_view::npos) break;
      // An element with src is still scanned to its end tag, so that a '<' in its body is not read
      // as markup.
      if (!has_src) out.push_back(html.substr(body, close - body));
      // Steps over the 8 characters of "</script"; the next search for '<' passes whatever is left
      // of the end tag.
      i = close + 8;
      continue;
    }
    i = lt + 1;
  }
  return out;
}

std::optional<std::string> brotli_encode(std::string_view bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  if (out.empty()) out.resize(16);
  // In: the room in `out`. Out: the bytes written, to which `out` is then cut.
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

namespace {

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets a failure flag on `ss` only, not on `in`, so it comes back as an empty
  // string and not as an error.
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

bool has_ext(const std::string& path, std::string_view ext) {
  return path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0;
}

}  // namespace

std::optional<AssetImageInput> build_asset_input(const fs::path& folder, const BuildOptions& options,
                                                 std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "not a folder: " + folder.string();
    return std::nullopt;
  }
  struct Item {
    std::string path;
    fs::path file;
    std::string plain;
  };
  std::vector<Item> items;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // An entry whose type cannot be read is skipped too: the increment that follows resets `ec`,
    // so only a failed walk or a failed relative path stops the build.
    if (!it->is_regular_file(ec)) continue;
    const std::string rel = fs::relative(it->path(), folder, ec).generic_string();
    if (ec) break;
    items.push_back({"/" + rel, it->path(), {}});
  }
  if (ec) {
    error = "cannot walk " + folder.string() + ": " + ec.message();
    return std::nullopt;
  }
  // A stable order keeps the image byte-identical between builds.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.path < b.path; });

  AssetImageInput input;
  input.files.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto bytes = read_file(items[i].file);
    if (!bytes) {
      error = "cannot read " + items[i].file.string();
      return std::nullopt;
    }
    items[i].plain = std::move(*bytes);
    input.files[i].path = items[i].path;
    // The image stores plain_size in 32 bits, so a larger file is refused before the cast below
    // could cut it.
    if (items[i].plain.size() > 0xffffffffu) {
      error = "file too large for the table: " + items[i].file.string();
      return std::nullopt;
    }
    input.files[i].plain_size = static_cast<std::uint32_t>(items[i].plain.size());
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // fetch_add hands each index to one worker, which writes only input.files[i]. Neither vector
    // changes size while the pool runs, so no lock is needed. A failure stops the others before
    // their next file.
    for (std::size_t i; (i = next.fetch_add(1)) < items.size() && !failed;) {
      auto c = brotli_encode(items[i].plain, options.quality);
      if (!c) {
        failed = true;
        return;
      }
      input.files[i].compressed = std::move(*c);
    }
  };
  std::vector<std::thread> pool;
  // The calling thread is one of the n workers: 4 threads and 10 files start 3 extra threads. With
  // threads == 0 or an empty folder it works alone.
  const unsigned n = std::max(1u, std::min<unsigned>(options.threads, static_cast<unsigned>(items.size())));
  for (unsigned t = 1; t < n; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();
  if (failed) {
    error = "brotli compression failed";
    return std::nullopt;
  }

  for (const auto& item : items) {
    if (has_ext(item.path, ".js")) input.global_hashes.push_back(csp_hash_source(item.plain));
    // A page without inline scripts still gets an entry, with an empty list.
    if (has_ext(item.path, ".html")) {
      std::vector<std::string> hashes;
      for (auto script : inline_scripts(item.plain)) hashes.push_back(csp_hash_source(script));
      input.pages.emplace_back(item.path, std::move(hashes));
    }
  }
  return input;
}

}  // namespace wendral::context
