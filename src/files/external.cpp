// open_external: the link checked, then the opener programs tried off the
// runtime's workers.
#include "files/external.hpp"

namespace wendral::files {

rt::awaitable<wendral::Result<Unit, std::string>> open_external_url(std::string url, plugins::OpenerTuning tuning) {
  // Refused links start no task at all.
  if (auto refused = plugins::check_open_url(url)) co_return err(std::move(*refused));
  auto work = [u = std::move(url), t = std::move(tuning)] { return plugins::open_url(u, t); };
  std::optional<std::string> failed;
  try {
    failed = co_await rt::blocking(std::move(work));
  } catch (const std::exception& e) {
    failed = std::string("opener task failed: ") + e.what();
  }
  if (failed) co_return err(std::move(*failed));
  co_return Unit{};
}

}  // namespace wendral::files
