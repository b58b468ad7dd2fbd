// Stream registries: subId to the stop signal of its task, by generation.
#include "streams/registry.hpp"

#include <optional>
#include <vector>

namespace wendral::streams {

Registration StreamRegistry::insert(const std::string& sub_id, boost::asio::any_io_executor ex) {
  auto pair = stop_channel_new(std::move(ex));
  std::lock_guard lock(mu_);
  // Taken under mu_, so generations follow the order in which entries are stored.
  std::uint64_t gen = next_generation_++;
  // Assigning over an existing entry drops its sender, closing its channel.
  auto it = entries_.find(sub_id);
  // Replacing an entry runs the old channel's wake callbacks with mu_ held, so they must not call
  // back into this registry.
  if (it == entries_.end()) entries_.emplace(sub_id, Entry{gen, std::move(pair.sender)});
  else it->second = Entry{gen, std::move(pair.sender)};
  return Registration{std::move(pair.receiver), gen};
}

void StreamRegistry::remove(const std::string& sub_id, std::uint64_t generation) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(sub_id);
  // If generation 1 was replaced by 2, the old task's remove(id, 1) finds 2 and leaves it alone.
  if (it != entries_.end() && it->second.generation == generation) entries_.erase(it);
}

void StreamRegistry::unsubscribe(const std::string& sub_id) {
  std::optional<StopSender> taken;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(sub_id);
    if (it == entries_.end()) return;
    // The moved-from sender is null, so the erase below closes nothing.
    taken.emplace(std::move(it->second.sender));
    entries_.erase(it);
  }
  // Sent after mu_ is released, so wake callbacks run without the registry lock; taken then closes
  // the channel on return.
  taken->send_stop();
}

void StreamRegistry::stop_all() {
  std::vector<StopSender> taken;
  {
    std::lock_guard lock(mu_);
    for (auto& [k, e] : entries_) taken.push_back(std::move(e.sender));
    entries_.clear();
  }
  for (auto& s : taken) s.send_stop();
}

std::size_t StreamRegistry::size() const {
  std::lock_guard lock(mu_);
  // Counts entries, so a finished task still counts until its entry is removed.
  return entries_.size();
}

}  // namespace wendral::streams
