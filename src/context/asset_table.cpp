// The embedded asset table's image: its perfect-hash layout, written by assetgen and read in place.
#include "context/asset_table.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "context/siphash.hpp"

namespace wendral::context {

namespace {

// Lays out path-keyed maps so that a lookup probes one slot, and stores them in a flat binary
// image. When writing, generate_phf tries keys until try_layout finds a slot for every path, and
// write_asset_image emits the records in slot order with offsets into a data area at the end. When
// reading, parse_asset_image walks the same sequence through Reader and hands out views into the
// image, which must outlive the descriptor. Both sides depend on split_hash and displace giving
// the same numbers, so a change to either one makes existing images unreadable.
struct Split {
  std::uint32_t g, f1, f2;
};

// Cuts one 128-bit hash into three 32-bit parts: g picks the bucket, while f1 and f2 are combined
// with that bucket's displacement to give the slot.
Split split_hash(std::uint64_t key, std::string_view path) {
  const Hash128 h = siphash13_128(0, key, path);
  return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
          static_cast<std::uint32_t>(h.h2)};
}

// With f1 = 7, f2 = 9 and d = {2, 3} the sum is 3 + 14 + 9 = 26, which is slot 1 in a map of 5
// entries.
std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, Displacement d) {
  return d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32 by design
}

// splitmix64: a deterministic key sequence keeps builds reproducible.
std::uint64_t next_key(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Makes one attempt under one key: groups the paths into buckets, then looks for a displacement
// per bucket that sends its paths to free slots. There are exactly as many slots as paths. `paths`
// must not be empty, since the bucket count is used as a divisor; generate_phf sees to that.
std::optional<PhfLayout> try_layout(std::span<const std::string_view> paths, std::uint64_t key) {
  const std::size_t n = paths.size();
  // One bucket per five paths, rounded up: 12 paths give 3 buckets.
  const std::size_t buckets_n = (n + 4) / 5;
  std::vector<Split> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(buckets_n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = split_hash(key, paths[i]);
    buckets[hashes[i].g % buckets_n].push_back(i);
  }
  std::vector<std::size_t> order(buckets_n);
  for (std::size_t b = 0; b < buckets_n; ++b) order[b] = b;
  // The largest buckets go first, while many slots are still free; single paths can fill the gaps
  // later. The stable sort keeps ties in bucket order, so the same input gives the same layout.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout out;
  out.key = key;
  // Empty buckets keep {0, 0}. A lookup that falls into one still gets a valid index, and the path
  // comparison in find then rejects it.
  out.displacements.assign(buckets_n, {});
  out.slot_of_input.assign(n, 0);
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> tried;
  for (std::size_t b : order) {
    const auto& items = buckets[b];
    if (items.empty()) continue;
    bool placed = false;
    // Tries up to n * n pairs and takes the first that fits.
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        tried.clear();
        bool ok = true;
        for (std::size_t i : items) {
          const std::size_t slot = displace(hashes[i].f1, hashes[i].f2, {d1, d2}) % n;
          // `taken` holds the slots of earlier buckets, `tried` those of this bucket's own paths
          // under the current pair. Both must be checked, as nothing is marked in `taken` until
          // the whole bucket fits.
          if (taken[slot] || std::find(tried.begin(), tried.end(), slot) != tried.end()) {
            ok = false;
            break;
          }
          tried.push_back(slot);
        }
        if (!ok) continue;
        for (std::size_t k = 0; k < items.size(); ++k) {
          taken[tried[k]] = true;
          out.slot_of_input[items[k]] = tried[k];
        }
        out.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    // No pair fits under this key, for instance when two paths of the bucket share both f1 and f2.
    // Only another key can help.
    if (!placed) return std::nullopt;
  }
  return out;
}

// --- image writing / reading ---

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A cursor over the image that returns false instead of reading past the end. A failed u64, range
// or text may already have consumed its first half, so callers give up on the first false.
class Reader {
 public:
  explicit Reader(Bytes image) : image_(image) {}
  bool u32(std::uint32_t& v) {
    if (pos_ > image_.size() || image_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{image_[pos_ + i]} << (8 * i);
    pos_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    std::uint32_t lo = 0, hi = 0;
    if (!u32(lo) || !u32(hi)) return false;
    v = (std::uint64_t{hi} << 32) | lo;
    return true;
  }
  // A (offset, length) pair naming bytes inside the image.
  bool range(Bytes& out) {
    std::uint32_t off = 0, len = 0;
    if (!u32(off) || !u32(len)) return false;
    // Comparing with the space left avoids an addition that could wrap. In a 100-byte image,
    // offset 90 with length 20 fails because 20 > 10.
    if (off > image_.size() || len > image_.size() - off) return false;
    out = image_.subspan(off, len);
    return true;
  }
  bool text(std::string_view& out) {
    Bytes b;
    if (!range(b)) return false;
    out = {reinterpret_cast<const char*>(b.data()), b.size()};
    return true;
  }
  // Guards a count before vectors are sized from it.
  bool plausible(std::uint32_t count, std::size_t record) const {
    // With 1000 bytes left and 20-byte records, a count above 50 cannot be genuine and must not
    // drive a resize.
    return count <= (image_.size() - std::min(pos_, image_.size())) / record;
  }

 private:
  Bytes image_;
  std::size_t pos_ = 0;
};

template <class Value>
bool read_displacements(Reader& r, std::uint32_t count, PerfectHashMap<Value>& map) {
  if (!r.plausible(count, 8)) return false;
  map.displacements.resize(count);
  for (auto& d : map.displacements)
    if (!r.u32(d.d1) || !r.u32(d.d2)) return false;
  return true;
}

// A map whose entries are not where the lookup puts them would answer
// nothing for present paths; refuse such an image outright.
template <class Value>
bool placed_correctly(const PerfectHashMap<Value>& map) {
  if (map.entries.empty()) return true;
  // phf_index takes a remainder by the number of displacements, so this must come before the loop.
  if (map.displacements.empty()) return false;
  for (std::size_t i = 0; i < map.entries.size(); ++i)
    if (phf_index(map.key, map.displacements, map.entries.size(), map.entries[i].first) != i) return false;
  return true;
}

}  // namespace

// Repeats the arithmetic of try_layout for a single path; the two must stay in step, or stored
// entries are no longer found.
std::uint32_t phf_index(std::uint64_t key, std::span<const Displacement> displacements,
                        std::size_t entries, std::string_view path) {
  const Split s = split_hash(key, path);
  const Displacement d = displacements[s.g % displacements.size()];
  return displace(s.f1, s.f2, d) % static_cast<std::uint32_t>(entries);
}

std::optional<PhfLayout> generate_phf(std::span<const std::string_view> paths, std::uint64_t seed) {
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::sort(sorted.begin(), sorted.end());
  // Equal paths hash alike under every key, so no attempt could separate them.
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
  if (paths.empty()) return PhfLayout{};
  // The keys follow from the seed alone, so the same paths in the same order give the same layout
  // on each run.
  std::uint64_t state = seed;
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (auto layout = try_layout(paths, next_key(state))) return layout;
  }
  return std::nullopt;
}

std::optional<std::string> write_asset_image(const AssetImageInput& in) {
  std::vector<std::string_view> file_paths, page_paths;
  for (const auto& f : in.files) file_paths.push_back(f.path);
  for (const auto& p : in.pages) page_paths.push_back(p.first);
  auto files = generate_phf(file_paths);
  auto pages = generate_phf(page_paths, 0x9a9e'5eed'0000'0001ULL);
  if (!files || !pages) return std::nullopt;

  std::size_t page_hash_total = 0;
  for (const auto& p : in.pages) page_hash_total += p.second.size();

  // Layout: header, tables, then a data area with every string and stream.
  const std::size_t header = 8 + 8 + 4 + 4 + 4 + 8 + 4 + 4 + 4;
  // Must equal the bytes appended to `t` after the header, or every offset is wrong. One file with
  // one displacement and nothing else gives 48 + 8 + 20 = 76, so its path starts at offset 76.
  const std::size_t tables = files->displacements.size() * 8 + in.files.size() * 20 +
                             in.global_hashes.size() * 8 + pages->displacements.size() * 8 +
                             in.pages.size() * 16 + page_hash_total * 8;
  std::string data;
  const std::size_t data_base = header + tables;
  // Appends an (offset, length) pair to `out` and the bytes themselves to `data`. Fails when the
  // end of the bytes would not fit in 32 bits.
  auto place = [&](std::string_view bytes, std::string& out) -> bool {
    const std::size_t off = data_base + data.size();
    if (off + bytes.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    put32(out, static_cast<std::uint32_t>(off));
    put32(out, static_cast<std::uint32_t>(bytes.size()));
    data.append(bytes);
    return true;
  };

  std::string t;
  t.append(kAssetImageMagic);
  put64(t, files->key);
  put32(t, static_cast<std::uint32_t>(files->displacements.size()));
  put32(t, static_cast<std::uint32_t>(in.files.size()));
  put32(t, static_cast<std::uint32_t>(in.global_hashes.size()));
  put64(t, pages->key);
  put32(t, static_cast<std::uint32_t>(pages->displacements.size()));
  put32(t, static_cast<std::uint32_t>(in.pages.size()));
  put32(t, static_cast<std::uint32_t>(page_hash_total));
  for (auto d : files->displacements) put32(t, d.d1), put32(t, d.d2);
  std::vector<std::size_t> at_slot(in.files.size());
  // Inverts the layout: if input 0 lands at slot 2, at_slot[2] is 0.
  for (std::size_t i = 0; i < in.files.size(); ++i) at_slot[files->slot_of_input[i]] = i;
  // `slot` holds an input index here; the position in at_slot is the slot being written.
  for (std::size_t slot : at_slot) {
    if (!place(in.files[slot].path, t) || !place(in.files[slot].compressed, t)) return std::nullopt;
    put32(t, in.files[slot].plain_size);
  }
  for (const auto& h : in.global_hashes)
    if (!place(h, t)) return std::nullopt;
  for (auto d : pages->displacements) put32(t, d.d1), put32(t, d.d2);
  std::vector<std::size_t> page_at(in.pages.size());
  for (std::size_t i = 0; i < in.pages.size(); ++i) page_at[pages->slot_of_input[i]] = i;
  // Running start of each page's hashes in one shared list: pages with 2, 0 and 3 hashes get 0, 2
  // and 2.
  std::uint32_t first = 0;
  for (std::size_t slot : page_at) {
    if (!place(in.pages[slot].first, t)) return std::nullopt;
    put32(t, first);
    put32(t, static_cast<std::uint32_t>(in.pages[slot].second.size()));
    first += static_cast<std::uint32_t>(in.pages[slot].second.size());
  }
  // Has to follow the same page order as the loop above, because `first` was counted in that
  // order.
  for (std::size_t slot : page_at)
    for (const auto& h : in.pages[slot].second)
      if (!place(h, t)) return std::nullopt;
  // `t` is now data_base bytes long, which is what the offsets from `place` assume.
  t.append(data);
  return t;
}

std::optional<AssetDescriptor> parse_asset_image(Bytes image) {
  // The size test comes first so that memcmp has enough bytes to compare.
  if (image.size() < kAssetImageMagic.size() ||
      std::memcmp(image.data(), kAssetImageMagic.data(), kAssetImageMagic.size()) != 0)
    return std::nullopt;
  Reader r(image.subspan(0));
  std::uint32_t skip = 0;
  r.u32(skip), r.u32(skip);  // magic, checked above

  AssetDescriptor d;
  std::uint32_t n_disp = 0, n_files = 0, n_global = 0, n_page_disp = 0, n_pages = 0, n_page_hashes = 0;
  // The fields must be read in the order write_asset_image puts them.
  if (!r.u64(d.assets.key) || !r.u32(n_disp) || !r.u32(n_files) || !r.u32(n_global) ||
      !r.u64(d.pages.key) || !r.u32(n_page_disp) || !r.u32(n_pages) || !r.u32(n_page_hashes))
    return std::nullopt;
  if (!read_displacements(r, n_disp, d.assets) || !r.plausible(n_files, 20)) return std::nullopt;
  d.assets.entries.resize(n_files);
  for (auto& [path, stored] : d.assets.entries)
    if (!r.text(path) || !r.range(stored.content) || !r.u32(stored.plain_size)) return std::nullopt;
  if (!r.plausible(n_global, 8)) return std::nullopt;
  d.global_hashes.resize(n_global);
  for (auto& h : d.global_hashes)
    if (!r.text(h.source)) return std::nullopt;
  if (!read_displacements(r, n_page_disp, d.pages) || !r.plausible(n_pages, 16)) return std::nullopt;
  // The hash ranges are kept aside because the hashes they refer to come after all the page
  // records.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(n_pages);
  d.pages.entries.resize(n_pages);
  for (std::size_t i = 0; i < n_pages; ++i)
    if (!r.text(d.pages.entries[i].first) || !r.u32(spans[i].first) || !r.u32(spans[i].second))
      return std::nullopt;
  if (!r.plausible(n_page_hashes, 8)) return std::nullopt;
  std::vector<CspHash> all(n_page_hashes);
  for (auto& h : all)
    if (!r.text(h.source)) return std::nullopt;
  for (std::size_t i = 0; i < n_pages; ++i) {
    auto [first, count] = spans[i];
    if (first > all.size() || count > all.size() - first) return std::nullopt;
    // Copies the CspHash objects, but their `source` views still point into the image.
    d.pages.entries[i].second.assign(all.begin() + first, all.begin() + first + count);
  }
  if (!placed_correctly(d.assets) || !placed_correctly(d.pages)) return std::nullopt;
  return d;
}

}  // namespace wendral::context
