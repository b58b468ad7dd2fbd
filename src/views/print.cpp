// The print sequence of artifact_print and artifact_save_pdf over a PrintHost.
#include "views/print.hpp"

#include <cmath>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/ascii.hpp"
#include "views/csp.hpp"

namespace wendral::views {

namespace asio = boost::asio;

namespace {

// Runs a print as one coroutine over callback-based window calls: register the HTML under a fresh
// id, open a window on its URL, wait for the load and a settling pause, then print. Each callback
// posts its result into a one-slot Shot channel that the coroutine awaits. artifact_print and
// artifact_save_pdf both go through print_artifact_html; the latter first asks for a path. Once
// the view is registered, PrintCleanup undoes the registration and the window on every exit.
template <class... T>
using Shot = asio::experimental::concurrent_channel<void(boost::system::error_code, T...)>;

// Closes the window and releases the view when the print is over, however
// it ends (an abandoned task included).
struct PrintCleanup {
  // Held by reference, so the registry must outlive this object.
  ArtifactRegistry& artifacts;
  std::string id;
  // Null until a window has opened; before that the destructor only releases the view.
  std::shared_ptr<PrintWindow> window;
  ~PrintCleanup() {
    if (window) {
      // An exception leaving a destructor would terminate the process, and the release below would
      // be skipped.
      try {
        window->close();
      } catch (...) {
      }
    }
    release_artifact_view(artifacts, id);
  }
};

// NaN fails both comparisons and would come back unchanged, so clamp_page tests for finite values
// first. 50 gives 72 and 20000 gives 14400.
double clamp_side(double v) { return v < 72 ? 72 : (v > 14400 ? 14400 : v); }

}  // namespace

// One non-finite side discards both: (NaN, 300) gives 612 by 792, not 612 by 300.
PrintPage clamp_page(double width_pt, double height_pt) {
  if (!std::isfinite(width_pt) || !std::isfinite(height_pt)) return PrintPage{612, 792};
  return PrintPage{clamp_side(width_pt), clamp_side(height_pt)};
}

// Accepts an object with both keys or an array of exactly two elements. w and h point into `page`,
// so nothing is copied before the shared number check.
std::optional<PrintPage> read_print_page(const Json& page) {
  const Json *w = nullptr, *h = nullptr;
  if (page.is_object()) {
    auto iw = page.find("widthPt"), ih = page.find("heightPt");
    if (iw == page.end() || ih == page.end()) return std::nullopt;
    w = &*iw;
    h = &*ih;
  } else if (page.is_array() && page.size() == 2) {
    w = &page[0];
    h = &page[1];
  } else {
    return std::nullopt;
  }
  if (!w->is_number() || !h->is_number()) return std::nullopt;
  return clamp_page(w->get<double>(), h->get<double>());
}

WindowSize print_window_size(const PrintPage& page) {
  // Works in points, then scales: 612 by 792 becomes 540 by 720 points, hence 720 by 960 pixels. A
  // 100-point side leaves 28, is raised to 72 and gives 96 pixels.
  auto side = [](double pt) { return (pt - 72 > 72 ? pt - 72 : 72) * 96.0 / 72.0; };
  return WindowSize{side(page.width_pt), side(page.height_pt)};
}

std::string pdf_file_name(std::string_view suggested) {
  std::string name(trim_unicode_space(suggested));
  if (name.empty()) name = "artifact";
  // The length test must come first: for a shorter name the subtraction would wrap and substr
  // would throw. "Plan.PDF" is returned as it is.
  if (name.size() >= 4 && ascii::iequals(std::string_view(name).substr(name.size() - 4), ".pdf")) return name;
  return name + ".pdf";
}

void PrintService::set_host(std::shared_ptr<PrintHost> host) {
  std::lock_guard lock(mu_);
  host_ = std::move(host);
}

// Returns a shared copy, so a running print keeps its host alive even if set_host replaces it
// meanwhile.
std::shared_ptr<PrintHost> PrintService::host() const {
  std::lock_guard lock(mu_);
  return host_;
}

rt::awaitable<std::optional<std::string>> print_artifact_html(PrintService& service, std::string html,
                                                              PrintPage page, PrintJob job) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  // Errors arrive as the first tuple element instead of being thrown, so each wait below can
  // answer with its own message.
  auto token = asio::as_tuple(rt::use_awaitable);

  // 1. A fresh view for this print.
  std::string id = new_view_id();
  // A refused registration returns before the cleanup object exists, as there is nothing to
  // release.
  if (auto err = register_artifact_view(service.artifacts(), id, std::move(html))) co_return err;
  PrintCleanup cleanup{service.artifacts(), id, nullptr};

  // 2-4. The window on the view's URL.
  PrintWindowSpec spec;
  spec.label = "artifact-print-" + id;
  spec.url = std::string(kShellOrigin) + std::string(kArtifactPrefix) + id;
  spec.size = print_window_size(page);
  spec.page = page;
  auto host = service.host();
  if (!host) co_return std::string(kOpenFailed) + "this process has no windows";
  // The callback co-owns the channel, so it stays valid if the call comes after this coroutine has
  // ended. The single slot keeps a result that arrives before the receive starts.
  auto opened = std::make_shared<Shot<std::shared_ptr<PrintWindow>, std::string>>(ex, 1);
  host->open(spec, [opened](std::shared_ptr<PrintWindow> w, std::string error) {
    opened->try_send(boost::system::error_code{}, std::move(w), std::move(error));
  });
  auto [open_ec, window, open_error] = co_await opened->async_receive(token);
  // Taken after the open has answered, so time spent opening does not count against the load
  // limit.
  const auto created = std::chrono::steady_clock::now();
  if (open_ec || !window) co_return std::string(kOpenFailed) + (open_error.empty() ? "no window" : open_error);
  cleanup.window = window;

  // 5. The first finished load, or the time limit from the window's creation.
  auto loaded = std::make_shared<Shot<bool>>(ex, 1);
  window->on_loaded([loaded](bool ok) { loaded->try_send(boost::system::error_code{}, ok); });
  asio::steady_timer limit(ex);
  limit.expires_at(created + service.tuning().load_limit);
  // Whichever wait finishes first wins and the other is cancelled. Index 0 is the load with its
  // (error, loaded) pair; on a timeout the index is 1, and the test below must stop there because
  // std::get on the inactive alternative throws.
  auto first = co_await (loaded->async_receive(token) || limit.async_wait(token));
  if (first.index() != 0 || std::get<0>(std::get<0>(first)) || !std::get<1>(std::get<0>(first)))
    co_return std::string(kNotLoaded);

  // 6. Fonts, images and scripts of the artifact settle.
  asio::steady_timer settle(ex);
  settle.expires_after(service.tuning().settle);
  co_await settle.async_wait(token);

  // 7. Print; the window stays until the print call has returned.
  if (!window->exists()) co_return std::string(kWindowGone);
  auto printed = std::make_shared<Shot<std::optional<std::string>>>(ex, 1);
  window->print(job, [printed](std::optional<std::string> error) {
    printed->try_send(boost::system::error_code{}, std::move(error));
  });
  auto [print_ec, print_error] = co_await printed->async_receive(token);
  if (print_ec) co_return std::string(kWindowGone);
  co_return print_error;
}

rt::awaitable<std::optional<std::string>> artifact_print(PrintService& service, std::string html, PrintPage page) {
  PrintJob job;
  job.target = PrintJob::Target::dialog;
  co_return co_await print_artifact_html(service, std::move(html), page, std::move(job));
}

rt::awaitable<Result<bool, std::string>> artifact_save_pdf(PrintService& service, std::string html,
                                                           std::string suggested_name, PrintPage page) {
  auto ex = co_await asio::this_coro::executor;
  auto host = service.host();
  // No window system: the dialog cannot run, which reads as a cancel.
  if (!host) co_return false;
  std::string file_name = pdf_file_name(suggested_name);
  auto chosen = std::make_shared<Shot<std::optional<std::string>>>(ex, 1);
  host->save_pdf_dialog(file_name, [chosen](std::optional<std::string> path) {
    chosen->try_send(boost::system::error_code{}, std::move(path));
  });
  auto [ec, path] = co_await chosen->async_receive(asio::as_tuple(rt::use_awaitable));
  // A failed wait counts as a cancel too, and nothing has been registered yet.
  if (ec || !path) co_return false;
  // The chosen file is the print's output: no second dialog.
  PrintJob job;
  job.target = PrintJob::Target::pdf_file;
  job.pdf_path = std::move(*path);
  auto failure = co_await print_artifact_html(service, std::move(html), page, std::move(job));
  // The optional holds an error text, so a value here means failure.
  if (failure) co_return wendral::err(std::move(*failure));
  co_return true;
}

std::string artifact_save_to_files_refusal(std::string_view file_id) {
  if (trim_unicode_space(file_id).empty()) return std::string(kFileIdRequired);
  return std::string(kNoMyFiles);
}

}  // namespace wendral::views
