// Plain-text documents: UTF-8 as it is, anything else read as Windows-1254
// (the Turkish code page), one character per byte.
#pragma once
#include <string>
#include <string_view>

namespace wendral::extract {

// Every byte one character: ASCII, the Windows-1254 table for 0x80-0x9F
// (its undefined bytes as the code points of the same value) and Latin-1
// for 0xA0-0xFF apart from the six Turkish letters.
std::string cp1254_to_unicode(std::string_view bytes);

// The bytes themselves when they are valid UTF-8 (a byte-order mark kept),
// else their Windows-1254 reading. Line ends are left alone.
std::string decode_text_bytes(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Checks UTF-8 handed over in pieces: a sequence may be split between two.
class Utf8Validator {
 public:
  // False once any ill-formed sequence has been seen.
  bool feed(std::string_view piece);
  // False when the input ended inside a sequence (or was ill-formed).
  bool finish() const { return ok_ && need_ == 0; }

 private:
  bool ok_ = true;
  unsigned need_ = 0;        // continuation bytes still expected
  unsigned char lo_ = 0x80;  // allowed range of the next continuation byte
  unsigned char hi_ = 0xBF;
};

}  // namespace wendral::extract
