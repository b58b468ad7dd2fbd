// Key-value store plugin: JSON files in the data folder addressed by resource id.
#include "plugins/store.hpp"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"

namespace wendral::plugins {
namespace fs = std::filesystem;

// Holds JSON objects in memory, each backed by one file in a folder, and lets the page work on
// them by number. A name is checked first; `open` then loads the file into a shared Store and
// records it under a resource id, by which later commands find it. Changes stay in memory until a
// save writes them out. The plugin's lock guards the two maps, each store's own lock guards its
// data, and slow file work is passed to the blocking pool with neither held across it.
std::optional<std::string> check_store_name(std::string_view name) {
  if (name.empty()) return "store name is empty";
  if (name == "." || name == "..") return fmt::format("store name `{}` is not a file name", name);
  // An embedded NUL is refused too, because C file calls would end the path there. Dots inside a
  // name are fine: `a..b` passes, `a/b` does not.
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0')
      return fmt::format("store name `{}` must be a plain file name without separators", name);
  return std::nullopt;
}

Store::Store(fs::path file, WriteHooks hooks) : path_(std::move(file)), hooks_(std::move(hooks)) {}

// Reads and parses without the data lock and takes it only for the final swap, so other threads
// see either the old content or the new, never a mixture. On a reload, changes not yet saved are
// replaced.
void Store::load() {
  std::ifstream in(path_, std::ios::binary);
  // Stays empty when the file cannot be opened. The data must be a JSON object at all times, since
  // the other methods address it by key.
  Json fresh = Json::object();
  if (in) {
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // With exceptions off, broken text comes back as a discarded value. Valid JSON that is not an
    // object, such as `[1]`, is treated as damaged as well.
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded() && parsed.is_object()) {
      fresh = std::move(parsed);
    } else {
      auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      fs::path aside = path_;
      // Appends to the full file name, so `a.json` becomes `a.json.damaged-<milliseconds>` and
      // files set aside at other times keep their own names.
      aside += fmt::format(".damaged-{}", stamp);
      std::error_code ec;
      fs::rename(path_, aside, ec);
      if (ec)
        log::warn("plugins::store", "store file {} is damaged and could not be moved aside: {}",
                  path_.filename().string(), ec.message());
      else
        log::warn("plugins::store", "store file {} is damaged; moved aside to {}, starting empty",
                  path_.filename().string(), aside.filename().string());
    }
  }
  std::lock_guard lock(mu_);
  data_ = std::move(fresh);
}

void Store::save() {
  std::lock_guard saving(save_mu_);
  std::string text;
  {
    // Held only while the text is made; reads and changes can go on during the disk write and are
    // not part of this snapshot.
    std::lock_guard lock(mu_);
    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw and fail the whole save.
    text = data_.dump(2, ' ', false, Json::error_handler_t::replace);
  }
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  // Mode 0600 lets only the owning user read and write the file.
  atomic_write(path_, text, hooks_, 0600);
}

std::optional<Json> Store::get(const std::string& key) const {
  std::lock_guard lock(mu_);
  auto it = data_.find(key);
  // Nothing means the key is absent; a key stored with null answers a JSON null instead.
  if (it == data_.end()) return std::nullopt;
  return *it;
}
void Store::set(const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  data_[key] = std::move(value);
}
bool Store::erase(const std::string& key) {
  std::lock_guard lock(mu_);
  return data_.erase(key) > 0;
}
bool Store::has(const std::string& key) const {
  std::lock_guard lock(mu_);
  return data_.contains(key);
}
std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.push_back(it.key());
  return out;
}
std::vector<Json> Store::values() const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  // Copies, so the caller can go through them after the lock is gone.
  for (const auto& v : data_) out.push_back(v);
  return out;
}
std::vector<std::pair<std::string, Json>> Store::entries() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, Json>> out;
  for (auto it = data_.begin(); it != data_.end(); ++it) out.emplace_back(it.key(), it.value());
  return out;
}
size_t Store::size() const {
  std::lock_guard lock(mu_);
  return data_.size();
}
void Store::clear() {
  std::lock_guard lock(mu_);
  data_ = Json::object();
}

StorePlugin::StorePlugin(fs::path folder, WriteHooks hooks)
    : folder_(std::move(folder)), hooks_(std::move(hooks)) {}

std::shared_ptr<Store> StorePlugin::open(const std::string& name) {
  if (auto err = check_store_name(name)) throw std::runtime_error(*err);
  {
    // Released again before the file is read, so a slow load does not hold up commands on other
    // stores.
    std::lock_guard lock(mu_);
    if (auto it = rid_by_name_.find(name); it != rid_by_name_.end()) return stores_.at(it->second);
  }
  auto store = std::make_shared<Store>(folder_ / name, hooks_);
  store->load();
  std::lock_guard lock(mu_);
  // Another thread may have opened the same name during the load. Its store is kept and ours
  // dropped, so two callers never work on separate copies of one file.
  if (auto it = rid_by_name_.find(name); it != rid_by_name_.end()) return stores_.at(it->second);
  // Ids start at 1 and are not reused, as nothing here removes a store from the maps.
  auto rid = next_rid_++;
  rid_by_name_[name] = rid;
  stores_[rid] = store;
  return store;
}

std::shared_ptr<Store> StorePlugin::by_rid(std::uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = stores_.find(rid);
  if (it == stores_.end()) return nullptr;
  return it->second;
}

// The result only tells whether the command is known. Answers and errors of a known command travel
// through the invocation, and for file work they come later, from the pool.
bool StorePlugin::handle(std::string_view command, Invocation inv) {
  static const char* const known[] = {"load", "get_store", "get",    "set",  "delete",
                                      "has",  "keys",      "values", "entries", "length",
                                      "clear", "reset",    "reload", "save"};
  bool found = false;
  for (auto* k : known) found = found || command == k;
  if (!found) return false;
  const std::string cmd(command);
  answer_errors(inv, [&] {
    if (cmd == "get_store") {
      auto path = arg_string(inv, cmd, "path");
      if (auto err = check_store_name(path)) throw std::runtime_error(*err);
      // Only looks the name up: a store that is not open yet answers null and is not loaded.
      std::lock_guard lock(mu_);
      auto it = rid_by_name_.find(path);
      inv.responder.ok(it == rid_by_name_.end() ? Json() : Json(it->second));
      return;
    }
    if (cmd == "load") {
      auto path = arg_string(inv, cmd, "path");
      // Checked before the job is queued, although `open` checks again, so a bad name costs no
      // pool work.
      if (auto err = check_store_name(path)) throw std::runtime_error(*err);
      run_on_blocking_pool(inv, [this, path]() -> Json {
        open(path);
        // Must come after `open`, which takes this same non-recursive lock itself. The entry is
        // certain to exist by then.
        std::lock_guard lock(mu_);
        return rid_by_name_.at(path);
      });
      return;
    }
    auto rid = arg_u64(inv, cmd, "rid");
    auto store = by_rid(rid);
    if (!store) throw std::runtime_error(fmt::format("store resource {} is not open", rid));
    if (cmd == "get") {
      auto v = store->get(arg_string(inv, cmd, "key"));
      // Pairs the value with a found flag: a missing key gives [null, false], a stored null gives
      // [null, true].
      inv.responder.ok(Json::array({v ? *v : Json(), v.has_value()}));
    } else if (cmd == "set") {
      auto key = arg_string(inv, cmd, "key");
      store->set(key, arg_json(inv, cmd, "value"));
      inv.responder.ok(nullptr);
    } else if (cmd == "delete") {
      inv.responder.ok(store->erase(arg_string(inv, cmd, "key")));
    } else if (cmd == "has") {
      inv.responder.ok(store->has(arg_string(inv, cmd, "key")));
    } else if (cmd == "keys") {
      inv.responder.ok(store->keys());
    } else if (cmd == "values") {
      Json out = Json::array();
      for (auto& v : store->values()) out.push_back(std::move(v));
      inv.responder.ok(out);
    } else if (cmd == "entries") {
      Json out = Json::array();
      for (auto& [k, v] : store->entries()) out.push_back(Json::array({k, v}));
      inv.responder.ok(out);
    } else if (cmd == "length") {
      inv.responder.ok(store->size());
    } else if (cmd == "clear" || cmd == "reset") {
      store->clear();
      inv.responder.ok(nullptr);
    } else if (cmd == "reload") {
      // Captures the shared pointer by value, so the store outlives this call for as long as the
      // job needs it.
      run_on_blocking_pool(inv, [store]() -> Json {
        store->load();
        return nullptr;
      });
    } else if (cmd == "save") {
      run_on_blocking_pool(inv, [store]() -> Json {
        try {
          store->save();
        } catch (const std::exception& e) {
          throw std::runtime_error(fmt::format("failed to save store {}: {}",
                                               store->path().filename().string(), e.what()));
        }
        return nullptr;
      });
    }
  });
  return true;
}

}  // namespace wendral::plugins
