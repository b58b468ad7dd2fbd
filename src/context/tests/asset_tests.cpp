// The asset table end to end: the fixture folder is packed at build time by
// the real generator into this test binary; here every file must come back
// byte-exact through the run-time provider.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "context/asset_builder.hpp"
#include "context/assets.hpp"
#include "context/embedded.hpp"
#include "context/siphash.hpp"

// Packs, reads back and damages asset tables, using an image built from a fixture folder and
// linked into this binary. The folder on disk is the reference: its files are read afresh and
// compared with what the provider decodes from the image. The hash and the perfect-hash layout are
// checked on their own first, then lookups, script hashes, image parsing and the builder. The
// parsed fixture is shared between tests, so a test that wants to damage it works on a copy.
WENDRAL_DECLARE_ASSET_IMAGE(wendral_fixture_assets)

using namespace wendral::context;
namespace fs = std::filesystem;

namespace {

// The build supplies this path; it must name the same folder that the linked image was packed
// from.
const fs::path kFixture = WENDRAL_CONTEXT_FIXTURE_DIR;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Independent of the generator's helper: digest through the EVP interface.
std::string expected_hash(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  // Base64 turns each started group of three bytes into four characters: 32 digest bytes give 4 *
  // 11 = 44. EVP_EncodeBlock also writes a closing zero, which lands on the string's own
  // terminator.
  std::string b64(4 * ((len + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), md, static_cast<int>(len));
  return "'sha256-" + b64 + "'";
}

const AssetDescriptor& fixture() {
  static const AssetDescriptor d = [] {
    auto parsed = parse_asset_image(WENDRAL_ASSET_IMAGE(wendral_fixture_assets));
    // ASSERT cannot be used in a lambda that returns a value, so a refused image is reported here
    // and an empty descriptor lets the tests go on.
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(AssetDescriptor{});
  }();
  return d;
}

// Keys take the form of the table's paths: a leading slash, then the path relative to the folder
// with forward slashes.
std::map<std::string, std::string> fixture_files() {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(kFixture))
    if (e.is_regular_file()) out["/" + fs::relative(e.path(), kFixture).generic_string()] = slurp(e.path());
  return out;
}

}  // namespace

TEST(SipHash, MatchesReferenceVectors) {
  // Published SipHash-2-4 vectors (key 00..0f) check the shared round structure.
  std::string msg;
  // The 15 bytes 00 to 0e fill one whole 8-byte block and leave 7 for the last one, so both the
  // loop and the tail are exercised.
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  // The key bytes are read little-endian, so byte 00 is the lowest byte of k0 and 08 the lowest of
  // k1.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ((detail::siphash<2, 4, false>(k0, k1, "").h1), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((detail::siphash<2, 4, false>(k0, k1, msg).h1), 0xa129ca6149be45e5ULL);
  // The wide form alters the state at the start and before the final rounds, so its first half
  // differs from the narrow result for the same input.
  const Hash128 wide = detail::siphash<2, 4, true>(k0, k1, "");
  EXPECT_EQ(wide.h1, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(wide.h2, 0x930255c71472f66dULL);
  // SipHash-1-3 with a zero key, as CPython 3.11 computes it for bytes
  // (PYTHONHASHSEED=0 hash(b"...")).
  const std::pair<std::string_view, std::uint64_t> py[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"/index.html", 0x400c586a6e2df20aULL},
      {"/assets/index-qRNzZeHY.js", 0x0be504a34acfa018ULL},
      {"0123456789abcdefXYZ", 0x283e7687cd67183bULL},
  };
  for (auto [text, want] : py) EXPECT_EQ((detail::siphash<1, 3, false>(0, 0, text).h1), want) << text;
}

TEST(PerfectHash, EveryPathOnItsOwnIndex) {
  // Sizes on both sides of a bucket boundary: 5 paths need (5 + 4) / 5 = 1 displacement and 6
  // paths need 2.
  for (std::size_t n : {1u, 2u, 5u, 6u, 97u, 1500u}) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < n; ++i) names.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    // Taken only once names is complete, because growing that vector could move the strings and
    // leave the views dangling.
    std::vector<std::string_view> views(names.begin(), names.end());
    auto layout = generate_phf(views);
    ASSERT_TRUE(layout) << n;
    EXPECT_EQ(layout->displacements.size(), (n + 4) / 5);
    std::set<std::uint32_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
      const auto idx = phf_index(layout->key, layout->displacements, n, views[i]);
      // The layout's own record of each slot must agree with what a lookup computes, or entries
      // would be stored where no lookup finds them.
      EXPECT_EQ(idx, layout->slot_of_input[i]);
      seen.insert(idx);
    }
    EXPECT_EQ(seen.size(), n) << "collision with " << n << " paths";
  }
  std::vector<std::string_view> dup{"/a", "/b", "/a"};
  // Equal paths hash alike under every key, so no layout can separate them and the generator must
  // give up.
  EXPECT_FALSE(generate_phf(dup));
}

TEST(InlineScripts, TakesExactTextOfScriptsWithoutSrcInOrder) {
  const std::string html = slurp(kFixture / "index.html");
  const auto scripts = inline_scripts(html);
  ASSERT_EQ(scripts.size(), 3u);
  // Line breaks and indentation belong to the text, since a browser hashes a script exactly as it
  // stands between the tags.
  EXPECT_EQ(scripts[0], "\n      window.first = 1;\n    ");
  EXPECT_EQ(scripts[1], "window.second = \"</scrip\" + \"t>\";");
  EXPECT_EQ(scripts[2], "window.third = 3;");
  // Scripts with a src and scripts inside an HTML comment are both left out, as neither runs as
  // inline code.
  EXPECT_TRUE(inline_scripts("<p>no scripts</p><script src=x></script><!-- <script>y</script> -->").empty());
  EXPECT_TRUE(inline_scripts("<script>never closed").empty());
  // "</scripts>" does not close the element because the tag name goes on; a space or a slash after
  // "</script" does end the name.
  const auto tricky = inline_scripts("<script>a = '</scripts>';</script ><script>b</script/>");
  ASSERT_EQ(tricky.size(), 2u);
  EXPECT_EQ(tricky[0], "a = '</scripts>';");
  EXPECT_EQ(tricky[1], "b");
}

TEST(AssetTable, RoundTripsEveryFixtureFileByteExact) {
  const AssetProvider provider(fixture());
  const auto files = fixture_files();
  // The loop below starts from the files, so this count is what catches an extra entry in the
  // table.
  ASSERT_EQ(fixture().assets.entries.size(), files.size());
  for (const auto& [path, bytes] : files) {
    auto got = provider.get(path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, bytes) << path;
  }
  // Each entry sits where the lookup puts it.
  const auto& map = fixture().assets;
  for (std::size_t i = 0; i < map.entries.size(); ++i)
    EXPECT_EQ(phf_index(map.key, map.displacements, map.entries.size(), map.entries[i].first), i);
  std::size_t visited = 0;
  provider.iter([&](std::string_view path, Bytes stored) {
    ++visited;
    EXPECT_TRUE(files.count(std::string(path)));
    // An empty optional never equals a string, so a failed decode fails here too.
    EXPECT_EQ(brotli_decode(stored), files.at(std::string(path)));
  });
  EXPECT_EQ(visited, files.size());
}

TEST(AssetTable, AbsentAndNearMissPathsAnswerNothing) {
  const AssetProvider provider(fixture());
  // Each path misses a real one by little: no slash, one character less or more, another case,
  // another last letter, or a folder. A perfect hash gives some slot even to unknown paths, so the
  // stored path has to be compared.
  for (std::string_view path : {"index.html", "/index.htm", "/index.htmlx", "/Index.html", "/assets/app-Ab12_-xZ.js",
                                "/assets", "/", "", "/assets/deep"}) {
    EXPECT_FALSE(provider.get(path)) << path;
  }
}

TEST(AssetTable, DamagedStreamsAnswerNothing) {
  // A copy of the descriptor, so shortening an entry below leaves the shared fixture whole.
  AssetDescriptor d = fixture();
  const std::string target = "/assets/deep/blob-Rr33Tt44.wasm";
  std::string damaged;
  for (auto& [path, stored] : d.assets.entries) {
    if (path != target) continue;
    Bytes& bytes = stored.content;
    ASSERT_GT(bytes.size(), 100u);
    EXPECT_FALSE(brotli_decode(bytes.first(bytes.size() - 1))) << "cut by one byte";
    EXPECT_FALSE(brotli_decode(bytes.first(bytes.size() / 2))) << "cut in half";
    EXPECT_FALSE(brotli_decode(bytes.first(0))) << "empty";
    // Changes only the view held in the copied entry; the stored bytes themselves stay untouched.
    bytes = bytes.first(bytes.size() / 2);
  }
  EXPECT_FALSE(AssetProvider(d).get(target));
  // Damage to one stream must not stop the others from being served.
  EXPECT_TRUE(AssetProvider(d).get("/index.html"));
  const std::string junk = "\xff\xff\xff\xff not brotli";
  EXPECT_FALSE(brotli_decode(Bytes(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size())));
  // A complete stream followed by stray bytes is not what was packed either.
  auto good = brotli_encode("hello", 5).value();
  good += "tail";
  EXPECT_FALSE(brotli_decode(Bytes(reinterpret_cast<const std::uint8_t*>(good.data()), good.size())));
}

TEST(AssetTable, CspHashesAreGlobalScriptsThenPageScriptsInDocumentOrder) {
  const AssetProvider provider(fixture());
  // A multiset, because the order of the global hashes is not part of the check, but equal hashes
  // still count separately.
  std::multiset<std::string> want_global;
  for (const auto& [path, bytes] : fixture_files())
    if (path.ends_with(".js")) want_global.insert(expected_hash(bytes));
  ASSERT_EQ(want_global.size(), 3u);

  const auto page = provider.csp_hashes("/index.html");
  ASSERT_EQ(page.size(), want_global.size() + 3);
  std::multiset<std::string> got_global;
  for (std::size_t i = 0; i < want_global.size(); ++i) got_global.insert(std::string(page[i].source));
  EXPECT_EQ(got_global, want_global);
  const std::string_view inline_texts[] = {"\n      window.first = 1;\n    ",
                                           "window.second = \"</scrip\" + \"t>\";", "window.third = 3;"};
  // The page's own hashes follow the three global ones, so they are at 3, 4 and 5 and must keep
  // document order.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page[want_global.size() + i].source, expected_hash(inline_texts[i]));
  for (const auto& h : page) {
    // Eight characters of "'sha256-", 44 of base64 and the closing quote make 53.
    EXPECT_EQ(h.source.size(), 53u);
    EXPECT_TRUE(h.source.starts_with("'sha256-"));
    EXPECT_EQ(h.kind, CspHash::Kind::script);
  }
  // A page without inline scripts, a script path and an unknown path give the global list alone.
  for (std::string_view path : {"/about.html", "/assets/app-Ab12_-xY.js", "/nope"})
    EXPECT_EQ(provider.csp_hashes(path).size(), want_global.size()) << path;
}

TEST(AssetImage, MalformedImagesAreRefusedNotTrusted) {
  const Bytes image = WENDRAL_ASSET_IMAGE(wendral_fixture_assets);
  EXPECT_TRUE(parse_asset_image(image));
  for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{40}, image.size() / 2, image.size() - 1})
    EXPECT_FALSE(parse_asset_image(image.first(cut))) << "cut at " << cut;
  std::vector<std::uint8_t> copy(image.begin(), image.end());
  copy[0] ^= 1;
  EXPECT_FALSE(parse_asset_image(copy));
  // An entry count far beyond the image must not size a vector from it.
  copy.assign(image.begin(), image.end());
  // The count is little-endian at bytes 20 to 23, so this makes it at least 0x7f000000, over two
  // thousand million. The fresh copy above matters: with the first byte still flipped, the image
  // would be refused for that instead.
  copy[8 + 8 + 4 + 3] = 0x7f;  // high byte of the entry count
  EXPECT_FALSE(parse_asset_image(copy));
}

TEST(AssetImage, BuildIsReproducibleAndMatchesTheToolsOutput) {
  std::string error;
  const BuildOptions options{5, 3};  // the quality the fixture table is packed with
  auto a = build_asset_input(kFixture, options, error);
  ASSERT_TRUE(a) << error;
  // Only the second option differs from the first build, and it must not change a single byte of
  // the image.
  auto b = build_asset_input(kFixture, BuildOptions{5, 1}, error);
  ASSERT_TRUE(b) << error;
  const auto image_a = write_asset_image(*a).value();
  EXPECT_EQ(image_a, write_asset_image(*b).value());
  const Bytes embedded = WENDRAL_ASSET_IMAGE(wendral_fixture_assets);
  // Holds only while the build packs the fixture with the same quality as the options above.
  EXPECT_EQ(image_a, std::string(reinterpret_cast<const char*>(embedded.data()), embedded.size()));
  EXPECT_FALSE(build_asset_input(kFixture / "no-such-folder", options, error));
  EXPECT_NE(error.find("not a folder"), std::string::npos);
}

TEST(MimeType, ByExtension) {
  // The extension is matched without regard to case and taken from the last path segment, so
  // "/dir.js/file" counts as having none and gets the fallback type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},        {"/assets/a.js", "text/javascript"}, {"/assets/a.CSS", "text/css"},
      {"/a.woff2", "font/woff2"},          {"/a.woff", "font/woff"},            {"/a.wasm", "application/wasm"},
      {"/a.webp", "image/webp"},           {"/a.svg", "image/svg+xml"},         {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(mime_type(path), type) << path;
}
