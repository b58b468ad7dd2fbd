// Helpers for the plugin tests: a temporary folder and a capturing call.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "core/ipc.hpp"

namespace wendral::plugins::testing {

// A fresh folder that is deleted with the object. Errors while deleting are swallowed through ec,
// since a destructor must not throw.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "wendral-plugins-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the writable buffer of t.
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// A file that cannot be opened reads as an empty string, which lets tests poll for a file that
// does not exist yet.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
inline void write_file(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// One call with a capturing responder.
struct Call {
  struct Signal {
    std::mutex m;
    std::condition_variable cv;
  };
  // Shared with the responder, so an answer that arrives after this Call is gone still has a place
  // to go.
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
  std::shared_ptr<Signal> answered = std::make_shared<Signal>();
  Invocation inv;
  Call(std::string command, Json args) {
    inv.command = std::move(command);
    inv.payload.value = std::move(args);
    inv.responder = Responder([slot = answer, signal = answered](Answer a) {
      {
        // Storing under the lock keeps wait from missing an answer between its check and its
        // sleep.
        std::lock_guard lock(signal->m);
        *slot = std::move(a);
      }
      signal->cv.notify_all();
    });
  }
  // Waits for the answer of a command whose work runs elsewhere.
  bool wait(std::chrono::milliseconds limit) const {
    std::unique_lock lock(answered->m);
    return answered->cv.wait_for(lock, limit, [this] { return answer->has_value(); });
  }
  bool ok() const { return answer->has_value() && (*answer)->kind == Answer::Kind::ok_json; }
  // Needs an answer to be present; error texts are JSON too.
  Json value() const { return Json::parse((*answer)->json_text); }
};

}  // namespace wendral::plugins::testing
