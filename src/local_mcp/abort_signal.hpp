// A one-shot abort shared by everything one attempt opened: firing it (from
// any thread, e.g. a deadline timer) runs every registered hook once, so
// requests are cancelled and queue waits wake. A hook registered after the
// signal fired runs at once.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace wendral::local_mcp {

class AbortSignal : public std::enable_shared_from_this<AbortSignal> {
 public:
  static std::shared_ptr<AbortSignal> make() { return std::shared_ptr<AbortSignal>(new AbortSignal); }

  void fire() {
    std::map<std::uint64_t, std::function<void()>> hooks;
    {
      std::lock_guard lock(mu_);
      if (fired_) return;
      fired_ = true;
      hooks.swap(hooks_);
    }
    for (auto& [id, h] : hooks) h();
  }
  bool fired() const {
    std::lock_guard lock(mu_);
    return fired_;
  }

  // Unregisters its hook when dropped.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<AbortSignal> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
    Registration(Registration&& o) noexcept : s_(std::move(o.s_)), id_(o.id_) { o.id_ = 0; }
    Registration& operator=(Registration&& o) noexcept {
      if (this != &o) {
        reset();
        s_ = std::move(o.s_);
        id_ = o.id_;
        o.id_ = 0;
      }
      return *this;
    }
    ~Registration() { reset(); }
    void reset() {
      if (auto s = s_.lock(); s && id_) {
        std::lock_guard lock(s->mu_);
        s->hooks_.erase(id_);
      }
      id_ = 0;
    }

   private:
    std::weak_ptr<AbortSignal> s_;
    std::uint64_t id_ = 0;
  };

  [[nodiscard]] Registration on_abort(std::function<void()> hook) {
    {
      std::lock_guard lock(mu_);
      if (!fired_) {
        auto id = next_++;
        hooks_.emplace(id, std::move(hook));
        return Registration(weak_from_this(), id);
      }
    }
    hook();
    return {};
  }

 private:
  AbortSignal() = default;
  mutable std::mutex mu_;
  bool fired_ = false;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> hooks_;
};

}  // namespace wendral::local_mcp
