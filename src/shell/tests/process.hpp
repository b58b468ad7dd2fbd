// Runs a program of ours as a child process with given input and environment.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wendral::shell::test {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// env entries replace (or, with nullopt, remove) the parent's variables.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::optional<std::string>>& env = {});

std::vector<std::string> lines(const std::string& text);

// A fresh folder under the system's temporary folder, removed on destruction.
struct TempDir {
  TempDir();
  ~TempDir();
  std::string path;
};

}  // namespace wendral::shell::test
