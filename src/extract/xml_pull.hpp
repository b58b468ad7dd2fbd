// A pull reader of XML events over libxml2's push parser: start, end and
// empty-element tags by local name, and character data with the predefined
// entities and character references resolved. Other entity references
// give nothing; no DTD is read, nothing is fetched. A well-formedness error
// ends the events.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wendral::extract {

enum class XmlEventType { start, end, empty, text };

struct XmlEvent {
  XmlEventType type = XmlEventType::text;
  std::string name;  // local name (after the prefix and its colon)
  std::string text;  // character data
  // Attributes of start and empty-element tags: whole names and values.
  std::vector<std::pair<std::string, std::string>> attributes;
};

class XmlPullReader {
 public:
  // Fills up to `n` bytes of `buf`; 0 at the end, negative on a read error.
  using Source = std::function<std::ptrdiff_t(char* buf, std::size_t n)>;

  explicit XmlPullReader(Source source);
  ~XmlPullReader();
  XmlPullReader(const XmlPullReader&) = delete;
  XmlPullReader& operator=(const XmlPullReader&) = delete;

  // The next event; false at the end of the document, after a
  // well-formedness error, or when the source failed.
  bool next(const XmlEvent*& event);
  bool malformed() const { return malformed_; }
  bool source_failed() const { return source_failed_; }

  struct Impl;

 private:
  bool fill();

  Source source_;
  std::unique_ptr<Impl> impl_;
  std::vector<char> buf_;
  bool done_ = false;
  bool malformed_ = false;
  bool source_failed_ = false;
};

// Silences libxml2's own diagnostics and refuses every external entity for
// the rest of the process.
void quiet_libxml2();

}  // namespace wendral::extract
