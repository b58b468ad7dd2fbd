// Managed state: one shared instance per type, registered at start-up and
// looked up by commands. Lookups are lock-guarded so plugins may add state
// from the setup step while commands already run.
#pragma once
#include <any>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include <boost/core/demangle.hpp>

namespace wendral {

class StateManager {
 public:
  // Returns false when a value of that type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mu_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  template <class T>
  std::shared_ptr<T> try_get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  template <class T>
  static std::string type_name() {
    return boost::core::demangle(typeid(T).name());
  }

  // The texts of the two managed-state failures.
  template <class T>
  static std::string already_managed_message() {
    return "state for type '" + type_name<T>() + "' is already being managed";
  }
  static std::string not_managed_message(const std::string& key, const std::string& command) {
    return "state not managed for field `" + key + "` on command `" + command +
           "`. You must call `.manage()` before using this command";
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::any> states_;
};

}  // namespace wendral
