// Channel frames and events of one page, batched per main-loop turn.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "core/ipc.hpp"

namespace wendral::platform {

// Channel frames and events of one page (one document of one web view).
// Queued from any thread, handed over in one script per main-loop turn.
class PageSink : public ChannelSink, public std::enable_shared_from_this<PageSink> {
 public:
  explicit PageSink(WebKitWebView* view) : view_(view) {}

  bool send(std::uint32_t id, std::string json_text) override;
  void close(std::uint32_t id) override;
  bool event(std::string_view name, const std::string& json_text);
  // The document is gone: what is queued is dropped, later sends refused.
  void mark_gone();

 private:
  void separate();
  void schedule();
  void flush();

  WebKitWebView* view_;  // used on the main thread while not gone
  std::mutex mu_;
  bool gone_ = false;
  bool scheduled_ = false;
  std::string pending_;
  std::unordered_map<std::uint32_t, std::uint64_t> seq_;
};

}  // namespace wendral::platform
