// Printing an artifact, to paper or straight to a PDF file: the document is
// registered as an artifact view, a print window loads it from the view
// scheme, and once it has loaded and settled the window's web view prints
// it; the window closes and the view goes in every case. The window system
// side sits behind PrintHost (GTK in the client, a fake in tests), so the
// sequence, its waits and its messages are tested without a display.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "views/registry.hpp"

namespace wendral::views {

struct PrintPage {
  double width_pt = 612, height_pt = 792;
};
// US Letter for a non-finite side, else each side cut to 72..14,400 points.
PrintPage clamp_page(double width_pt, double height_pt);
// The `page` argument ({widthPt, heightPt} or [width, height]), clamped.
std::optional<PrintPage> read_print_page(const Json& page);

struct WindowSize {
  double width = 0, height = 0;  // logical pixels
};
// The page less one inch at 96 pixels per inch, at least one inch a side.
WindowSize print_window_size(const PrintPage& page);

// The save dialog's file name: trimmed, "artifact" when empty, ".pdf" added
// unless it already ends so (any case).
std::string pdf_file_name(std::string_view suggested);

struct PrintWindowSpec {
  std::string label;  // "artifact-print-<id>"
  std::string url;    // "wendral-artifact://localhost/artifact/<id>"
  WindowSize size;
  PrintPage page;
};

struct PrintJob {
  enum class Target { dialog, pdf_file };
  Target target = Target::dialog;
  std::string pdf_path;  // pdf_file: where the PDF goes
};

// One print window. Callbacks may come on any thread.
class PrintWindow {
 public:
  virtual ~PrintWindow() = default;
  // Called once: true at the first finished load, false when the window
  // went away first (at once when either already happened).
  virtual void on_loaded(std::function<void(bool loaded)> done) = 0;
  virtual bool exists() const = 0;
  // Prints; done once printing has finished (or the user cancelled the
  // dialog) with nothing, or with the error text.
  virtual void print(const PrintJob& job, std::function<void(std::optional<std::string> error)> done) = 0;
  // Closes the window; harmless when already closed.
  virtual void close() = 0;
};

class PrintHost {
 public:
  virtual ~PrintHost() = default;
  // Opens the print window; done once with it, or with the error text.
  virtual void open(const PrintWindowSpec& spec,
                    std::function<void(std::shared_ptr<PrintWindow> window, std::string error)> done) = 0;
  // The save dialog for a PDF: done once with the chosen path, or nothing.
  virtual void save_pdf_dialog(const std::string& file_name,
                               std::function<void(std::optional<std::string> path)> done) = 0;
};

struct PrintTuning {
  std::chrono::milliseconds load_limit{20000};  // from the window's creation
  std::chrono::milliseconds settle{1500};       // after the load, before printing
};

// The managed state of the print commands. Without a host (a process
// without windows) every print fails to open its window.
class PrintService {
 public:
  PrintService(std::shared_ptr<ArtifactRegistry> artifacts, PrintTuning tuning = {})
      : artifacts_(std::move(artifacts)), tuning_(tuning) {}
  void set_host(std::shared_ptr<PrintHost> host);
  std::shared_ptr<PrintHost> host() const;
  ArtifactRegistry& artifacts() const { return *artifacts_; }
  const PrintTuning& tuning() const { return tuning_; }

 private:
  std::shared_ptr<ArtifactRegistry> artifacts_;
  PrintTuning tuning_;
  mutable std::mutex mu_;
  std::shared_ptr<PrintHost> host_;
};

inline constexpr std::string_view kOpenFailed = "could not open the print window: ";
inline constexpr std::string_view kNotLoaded = "the document did not finish loading";
inline constexpr std::string_view kWindowGone = "print window is gone";
inline constexpr std::string_view kFileIdRequired = "file id is required";
inline constexpr std::string_view kNoMyFiles = "saving to My Files is not available on this platform";

// The print sequence: nothing when the print call returned, else the error
// text. The view is registered under a fresh id and released, and the
// window closed, before it answers, also when the task is abandoned.
rt::awaitable<std::optional<std::string>> print_artifact_html(PrintService& service, std::string html,
                                                              PrintPage page, PrintJob job);

// artifact_print: the print dialog.
rt::awaitable<std::optional<std::string>> artifact_print(PrintService& service, std::string html, PrintPage page);
// artifact_save_pdf: true once the PDF was written to the chosen file, false
// when the dialog was cancelled, or the error text.
rt::awaitable<Result<bool, std::string>> artifact_save_pdf(PrintService& service, std::string html,
                                                           std::string suggested_name, PrintPage page);
// artifact_save_to_files: always refused on this platform; the message.
std::string artifact_save_to_files_refusal(std::string_view file_id);

}  // namespace wendral::views
