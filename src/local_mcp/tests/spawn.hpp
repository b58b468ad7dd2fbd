// Starts a test's helper program as a child process. Spawned, not forked: a
// test program already runs threads by then (the runtime's, a relay an
// earlier test left stopping), and a forked child that allocates before its
// exec can wait forever on an allocator lock one of them held (the
// sanitizers' allocator takes no care of fork). All the child needs is built
// here, in the parent.
#pragma once
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace wendral::local_mcp::testing {

// Runs argv[0] (looked up on PATH unless it has a slash) with fds[i] as its
// descriptor i (-1: this program's own) and `env` as its environment (none:
// this program's). The child's pid; throws when it cannot be started.
inline pid_t spawn_child(std::vector<std::string> argv, const std::vector<int>& fds = {},
                         std::optional<std::vector<std::string>> env = std::nullopt) {
  if (argv.empty()) throw std::invalid_argument("spawn_child: no program");
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (auto& s : *env) envp.push_back(s.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  for (std::size_t i = 0; i < fds.size(); i++)
    if (fds[i] >= 0) ::posix_spawn_file_actions_adddup2(&actions, fds[i], static_cast<int>(i));
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env ? envp.data() : environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace wendral::local_mcp::testing
