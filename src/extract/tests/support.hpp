// Helpers the extraction tests share: fixtures from disk and Base64 text.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace wendral::extract::test {

// Reads a test fixture whole, in binary mode, and encodes bytes as padded Base64. A file that
// cannot be opened comes back as an empty string, not as an error.
inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(WENDRAL_EXTRACT_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string base64(std::string_view data) {
  static constexpr char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < data.size(); i += 3) {
    // Three bytes fill 24 bits, cut into four 6-bit indexes. "M" alone is 0x4D0000: indexes 19 and
    // 16 give "TQ", and "==" pads it.
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (i + 1 < data.size()) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    if (i + 2 < data.size()) v |= static_cast<unsigned char>(data[i + 2]);
    out += kTable[v >> 18];
    out += kTable[(v >> 12) & 63];
    out += i + 1 < data.size() ? kTable[(v >> 6) & 63] : '=';
    out += i + 2 < data.size() ? kTable[v & 63] : '=';
  }
  return out;
}

}  // namespace wendral::extract::test
