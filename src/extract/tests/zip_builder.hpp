// Builds small ZIP archives in memory for the readers' tests (deflated with
// zlib), and a deflate bomb: one entry whose few hundred kilobytes inflate
// to hundreds of megabytes.
#pragma once
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendral::extract::test {

// Assembles ZIP archives as byte strings. A ZipEntry holds one member already compressed, with the
// CRC and size of its inflated bytes; entry() derives these from real data, while bomb() computes
// them for repeated pieces without ever holding the inflated whole. zip_entries() only lays out
// headers around what the entries carry and does not check them, and zip() joins the two steps for
// plain name and content pairs.
struct ZipEntry {
  std::string name;
  std::string deflated;  // raw deflate data
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // inflated
};

inline std::string raw_deflate(std::string_view data, int flush_at_end = Z_FINISH) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, since ZIP stores bare
  // deflate data and keeps the CRC in its headers.
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // There is one deflate call and no loop, so the buffer must take all the output at once; the
  // extra 64 bytes leave room for the marker a flush adds.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, flush_at_end);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

inline ZipEntry entry(std::string name, std::string_view data) {
  ZipEntry e;
  e.name = std::move(name);
  e.deflated = raw_deflate(data);
  e.crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  e.size = data.size();
  return e;
}

// `prefix`, then `repeat` blocks of `block` bytes of `fill`: each block is
// compressed once and its bytes repeated (a full flush makes the pieces
// independent), so even gigabytes cost little to build.
inline ZipEntry bomb(std::string name, std::string_view prefix, char fill, std::size_t block, std::size_t repeat) {
  ZipEntry e;
  e.name = std::move(name);
  const std::string chunk(block, fill);
  // A full flush ends on a byte boundary without a final block, so the next piece can be appended
  // directly.
  e.deflated = raw_deflate(prefix, Z_FULL_FLUSH);
  const std::string piece = raw_deflate(chunk, Z_FULL_FLUSH);
  for (std::size_t i = 0; i < repeat; ++i) e.deflated += piece;
  // Compressing nothing with Z_FINISH yields the final block; without it an inflater would reach
  // the end of the data still waiting for more.
  e.deflated += raw_deflate("", Z_FINISH);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(prefix.data()), static_cast<uInt>(prefix.size()));
  const uLong chunk_crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
  // Each step extends the CRC by `block` bytes from the two checksums alone. A 10-byte prefix with
  // 300 blocks of 1 MiB takes 300 steps, for a size of 314572810.
  for (std::size_t i = 0; i < repeat; ++i) crc = crc32_combine(crc, chunk_crc, static_cast<z_off_t>(block));
  e.crc = static_cast<std::uint32_t>(crc);
  e.size = prefix.size() + block * repeat;
  return e;
}

// Archive with every entry deflated, in the order given (sizes above 4 GiB
// are not written).
inline std::string zip_entries(const std::vector<ZipEntry>& entries) {
  std::string out;
  std::string central;
  // ZIP fields are little-endian, so the low byte goes first: 0x04034b50 is written as 50 4B 03
  // 04.
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  for (const auto& e : entries) {
    // Taken before the local header is written, because the central directory record must point at
    // that header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto csize = static_cast<std::uint32_t>(e.deflated.size());
    const auto usize = static_cast<std::uint32_t>(e.size);
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0);
    u16(out, 8);
    u16(out, 0);
    // A constant in the date field keeps the headers independent of the clock.
    u16(out, 0x5C21);
    u32(out, e.crc);
    u32(out, csize);
    u32(out, usize);
    u16(out, static_cast<std::uint16_t>(e.name.size()));
    u16(out, 0);
    out += e.name;
    out += e.deflated;
    u32(central, 0x02014b50);
    u16(central, 20);
    u16(central, 20);
    u16(central, 0);
    u16(central, 8);
    u16(central, 0);
    u16(central, 0x5C21);
    u32(central, e.crc);
    u32(central, csize);
    u32(central, usize);
    u16(central, static_cast<std::uint16_t>(e.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, offset);
    central += e.name;
  }
  // The central directory is collected apart and appended after the last entry, so its offset is
  // the archive's length at this point.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  // The count appears twice, for this disk and for the whole archive; they agree because there is
  // just one disk.
  u16(out, static_cast<std::uint16_t>(entries.size()));
  u16(out, static_cast<std::uint16_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

inline std::string zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<ZipEntry> entries;
  for (const auto& [name, data] : files) entries.push_back(entry(name, data));
  return zip_entries(entries);
}

}  // namespace wendral::extract::test
