// extract_document: decodes the body and waits for the runner on the
// blocking pool without holding the command's task.
#include "extract/command.hpp"

#include "gateway/upload_body.hpp"

namespace wendral::extract {

rt::awaitable<Result<std::string, std::string>> extract_document(const Payload& body, const RunnerTuning& tuning) {
  auto bytes = gateway::decode_upload_body(body);
  if (!bytes) co_return err(bytes.error().display());
  auto work = [b = std::move(bytes).value(), &tuning]() mutable { return run_extract_child(std::move(b), tuning); };
  Result<std::string, ExtractError> r;
  try {
    r = co_await rt::blocking(std::move(work));
  } catch (...) {
    r = ExtractError{ExtractError::Kind::spawn_failed, 0};
  }
  if (!r) co_return err(extract_error_message(r.error()));
  co_return std::move(r).value();
}

}  // namespace wendral::extract
