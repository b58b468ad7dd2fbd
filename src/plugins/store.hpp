// Key-value store plugin ("store"): JSON files in the application data
// folder, opened on first use and addressed by the page through a resource id.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipc.hpp"
#include "plugins/common.hpp"

namespace wendral::plugins {

// Answers an error text when the page-given name could leave the folder.
std::optional<std::string> check_store_name(std::string_view name);

// One store file. Every operation takes the store's own lock; saving writes
// through a temporary file so a crash keeps the last complete content.
class Store {
 public:
  Store(std::filesystem::path file, WriteHooks hooks = {});

  const std::filesystem::path& path() const { return path_; }
  // Reads the file; a missing file is an empty store, a damaged one is moved
  // aside (logged) and the store starts empty.
  void load();
  void save();  // throws std::system_error

  std::optional<Json> get(const std::string& key) const;
  void set(const std::string& key, Json value);
  bool erase(const std::string& key);
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  std::vector<Json> values() const;
  std::vector<std::pair<std::string, Json>> entries() const;
  size_t size() const;
  void clear();

 private:
  std::filesystem::path path_;
  WriteHooks hooks_;
  mutable std::mutex mu_;
  // Held across a whole save: a later save takes its snapshot, and renames,
  // after an earlier one.
  std::mutex save_mu_;
  Json data_ = Json::object();
};

class StorePlugin {
 public:
  // `folder` is the application data folder (data dir joined with the app id).
  explicit StorePlugin(std::filesystem::path folder, WriteHooks hooks = {});
  static constexpr std::string_view name = "store";

  // Handles "plugin:store|<command>"; false for an unknown command. File
  // work (load, reload, save) runs on the blocking pool.
  bool handle(std::string_view command, Invocation inv);

  // Opens (first use) or returns the store for a confined name.
  std::shared_ptr<Store> open(const std::string& name);
  std::shared_ptr<Store> by_rid(std::uint64_t rid) const;

 private:
  std::filesystem::path folder_;
  WriteHooks hooks_;
  mutable std::mutex mu_;
  std::map<std::string, std::uint64_t> rid_by_name_;
  std::map<std::uint64_t, std::shared_ptr<Store>> stores_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace wendral::plugins
