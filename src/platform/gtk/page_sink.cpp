// Channel frames and events of one page, handed to it in one script per
// main-loop turn.
#include "platform/gtk/page_sink.hpp"

#include "platform/gtk/main_thread.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

// Collects frames, end marks and events as text in one buffer and runs the whole buffer as a
// single script in the page. Entries are added under the mutex; the first one posts a flush to the
// main loop and later ones join its batch. After mark_gone, entries are refused and a pending
// flush does nothing.
bool PageSink::send(std::uint32_t id, std::string json_text) {
  std::lock_guard lock(mu_);
  if (gone_) return false;
  separate();
  wire::append_frame_entry(pending_, id, seq_[id]++, json_text);
  schedule();
  return true;
}

void PageSink::close(std::uint32_t id) {
  std::lock_guard lock(mu_);
  if (gone_) return;
  auto it = seq_.find(id);
  // The end entry carries the number of frames sent: after frames 0, 1 and 2 it is 3, and 0 for an
  // id that never sent.
  std::uint64_t seq = it == seq_.end() ? 0 : it->second;
  if (it != seq_.end()) seq_.erase(it);
  separate();
  wire::append_end_entry(pending_, id, seq);
  schedule();
}

bool PageSink::event(std::string_view name, const std::string& json_text) {
  std::lock_guard lock(mu_);
  if (gone_) return false;
  separate();
  wire::append_event_entry(pending_, name, json_text);
  schedule();
  return true;
}

void PageSink::mark_gone() {
  std::lock_guard lock(mu_);
  gone_ = true;
  pending_.clear();
  seq_.clear();
}

void PageSink::separate() {
  if (!pending_.empty()) pending_ += ',';
}

void PageSink::schedule() {
  if (scheduled_) return;
  scheduled_ = true;
  post_main_fn([self = shared_from_this()] { self->flush(); });
}

void PageSink::flush() {
  std::string batch;
  {
    std::lock_guard lock(mu_);
    // Reset under the lock that takes the batch, so an entry queued after it posts a new flush.
    scheduled_ = false;
    if (gone_) return;
    batch.swap(pending_);
  }
  if (batch.empty()) return;
  std::string script = wire::delivery_script(batch);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace wendral::platform
