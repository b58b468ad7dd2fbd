// Print windows and print operations on GTK and WebKitGTK.
#include "views/gtk/print_host.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "core/log.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/native.hpp"
#include "platform/gtk/signal.hpp"
#include "plugins/dialog.hpp"

namespace wendral::views {

namespace {

// Loads a page into an offscreen WebKitGTK window and prints it, either straight to a PDF file or
// through the desktop's print dialog. GtkPrintHost::open builds the window on the main thread and
// hands it to the caller, who waits with on_loaded, then calls print and close. GTK objects are
// touched only on the main thread; the load state has a mutex and the gone flag is atomic, as they
// can be asked for directly. Destroying the window settles both a waiting load callback and a
// waiting print callback.
constexpr const char* kLog = "wendral::views::print";

// Main thread: the open print windows' views and labels.
std::vector<std::pair<WebKitWebView*, std::string>> g_open;

bool is_print_view(WebKitWebView* v) {
  return std::any_of(g_open.begin(), g_open.end(), [v](const auto& e) { return e.first == v; });
}

// Print windows take no downloads.
void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer) {
  // The signal belongs to the web context, not to one view, so the download's view is looked up
  // and downloads of other views are left alone.
  if (is_print_view(webkit_download_get_web_view(d))) webkit_download_cancel(d);
}

// The caller owns the returned setup and must unref it.
GtkPageSetup* page_setup_for(const PrintPage& page) {
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper =
      gtk_paper_size_new_custom("wendral-artifact", "Artifact", page.width_pt, page.height_pt, GTK_UNIT_POINTS);
  gtk_page_setup_set_paper_size(setup, paper);
  // The setup has made its own copy of the paper size.
  gtk_paper_size_free(paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  // Half an inch all round: the print window's width is the page less one inch.
  for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                   gtk_page_setup_set_right_margin})
    set(setup, 36, GTK_UNIT_POINTS);
  return setup;
}

class GtkPrintWindow : public PrintWindow, public std::enable_shared_from_this<GtkPrintWindow> {
 public:
  GtkPrintWindow(std::weak_ptr<AppHandle> app, PrintWindowSpec spec) : app_(std::move(app)), spec_(std::move(spec)) {}

  // Returns an empty text on success, otherwise the reason. The object must already be held by a
  // shared_ptr, because shared_from_this is used below.
  std::string build(AppHandle& app) {
    WENDRAL_ASSERT_MAIN_THREAD();
    view_ = platform::new_content_view(app);
    if (!view_) return "the application's windows are not running";
    static bool downloads_watched = false;
    // Connected once, on the first window's context. The handler gets no window pointer and finds
    // the views through g_open, so it does not depend on that first window staying open.
    if (!downloads_watched) {
      g_signal_connect(webkit_web_view_get_context(view_), "download-started", G_CALLBACK(on_download_started),
                       nullptr);
      downloads_watched = true;
    }
    // An offscreen window lays out and draws its child without appearing on the screen.
    win_ = gtk_offscreen_window_new();
    gtk_window_set_title(GTK_WINDOW(win_), spec_.label.c_str());
    gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(spec_.size.width),
                                static_cast<int>(spec_.size.height));
    gtk_container_add(GTK_CONTAINER(win_), GTK_WIDGET(view_));
    // The handlers below receive a bare this pointer. The self-reference keeps the object alive
    // for them even if the caller lets go of its pointer; on_destroy gives it up.
    keep_ = shared_from_this();  // until the window is destroyed
    signals_.emplace_back(view_, "decide-policy", G_CALLBACK(&GtkPrintWindow::on_policy), this);
    signals_.emplace_back(view_, "create", G_CALLBACK(&GtkPrintWindow::on_create), this);
    signals_.emplace_back(view_, "load-changed", G_CALLBACK(&GtkPrintWindow::on_load_changed), this);
    signals_.emplace_back(win_, "destroy", G_CALLBACK(&GtkPrintWindow::on_destroy), this);
    g_open.emplace_back(view_, spec_.label);
    gtk_widget_show_all(win_);
    // Loading starts last, when the handlers are connected and the view is in g_open, so no policy
    // question, load event or download is missed.
    webkit_web_view_load_uri(view_, spec_.url.c_str());
    return {};
  }

  void on_loaded(std::function<void(bool)> done) override {
    std::unique_lock lock(mu_);
    // While the load is pending there is room for one callback: a second call replaces the first.
    // After that the stored outcome is answered at once, on the caller's thread.
    if (load_ == Load::pending) {
      loaded_cb_ = std::move(done);
      return;
    }
    const bool ok = load_ == Load::finished;
    // Unlocked before the call, so that done may use this window again without blocking on the
    // mutex.
    lock.unlock();
    done(ok);
  }

  bool exists() const override { return !gone_.load(); }

  void print(const PrintJob& job, std::function<void(std::optional<std::string>)> done) override {
    // The task holds a shared_ptr and its own copy of the job, so both last until the main thread
    // gets to it.
    on_main([self = shared_from_this(), job, done = std::move(done)]() mutable {
      self->print_on_main(job, std::move(done));
    });
  }

  void close() override {
    on_main([self = shared_from_this()] {
      // on_destroy clears win_, so closing twice, or closing a window that is already destroyed,
      // does nothing.
      if (self->win_) gtk_widget_destroy(self->win_);
    });
  }

 private:
  enum class Load { pending, finished, lost };

  void on_main(std::function<void()> work) {
    // Once the application handle has expired the work is dropped without being run.
    if (auto app = app_.lock()) app->post_main(std::move(work));
  }

  void settle_load(Load outcome) {
    std::function<void(bool)> cb;
    {
      std::lock_guard lock(mu_);
      // The first outcome stands. Destroying a window that had loaded does not turn finished into
      // lost; exists() tells that it is gone.
      if (load_ != Load::pending) return;
      load_ = outcome;
      // Taken out under the lock and called after it, so the callback runs once and may call
      // on_loaded itself.
      cb = std::move(loaded_cb_);
    }
    if (cb) cb(outcome == Load::finished);
  }

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<GtkPrintWindow*>(data);
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
        // Only the address the window was opened with may load, compared as exact text. FALSE
        // leaves the decision to WebKit's default handling; TRUE means it was settled here.
        if (uri && self->spec_.url == uri) return FALSE;
        webkit_policy_decision_ignore(d);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(d);
        return TRUE;
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(d))) {
          webkit_policy_decision_ignore(d);  // would be a download
          return TRUE;
        }
        return FALSE;
    }
    return FALSE;
  }

  // Returning no widget refuses the new view a script asks for.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkPrintWindow*>(data)->settle_load(Load::finished);
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkPrintWindow*>(data);
    // keep_ may be the last reference. Held in a local, it keeps the object alive until this
    // handler returns; resetting it directly could free self in the middle.
    auto keep = std::move(self->keep_);
    // Set before the callbacks below, so a callback that asks exists() gets false.
    self->gone_ = true;
    // Must come before view_ is cleared, since the entry is found by that pointer.
    g_open.erase(std::remove_if(g_open.begin(), g_open.end(), [&](const auto& e) { return e.first == self->view_; }),
                 g_open.end());
    // The view may outlive its window (WebKit holds it while a load ends).
    self->signals_.clear();
    self->view_ = nullptr;
    self->win_ = nullptr;
    // The pointers are null by now, so a print requested from one of these callbacks is answered
    // with kWindowGone. Each call has no callback to run if nobody is waiting.
    self->settle_load(Load::lost);
    self->finish_print(std::string(kWindowGone));
  }

  void print_on_main(const PrintJob& job, std::function<void(std::optional<std::string>)> done) {
    WENDRAL_ASSERT_MAIN_THREAD();
    // The window may have been destroyed between the call to print and this task.
    if (!view_) {
      done(std::string(kWindowGone));
      return;
    }
    print_done_ = std::move(done);
    // This reference is owned here and released in finish_print.
    op_ = webkit_print_operation_new(view_);
    GtkPageSetup* setup = page_setup_for(spec_.page);
    webkit_print_operation_set_page_setup(op_, setup);
    g_object_unref(setup);
    // Connected before printing starts: "failed" only records the message, and "finished" delivers
    // the result.
    op_signals_.emplace_back(op_, "failed", G_CALLBACK(&GtkPrintWindow::on_print_failed), this);
    op_signals_.emplace_back(op_, "finished", G_CALLBACK(&GtkPrintWindow::on_print_finished), this);
    if (job.target == PrintJob::Target::pdf_file) {
      GError* error = nullptr;
      // Fails for a relative path, among others. The early return goes through finish_print, which
      // also releases the operation made above.
      char* uri = g_filename_to_uri(job.pdf_path.c_str(), nullptr, &error);
      if (!uri) {
        std::string why = error ? error->message : "not a file name";
        if (error) g_error_free(error);
        finish_print(why);
        return;
      }
      GtkPrintSettings* settings = gtk_print_settings_new();
      // GTK names its file printer in the user's language.
      gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
      // The settings copy the text, so uri can be freed right after.
      gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
      g_free(uri);
      webkit_print_operation_set_print_settings(op_, settings);
      g_object_unref(settings);
      // Prints with the settings given and shows no dialog; the answer comes later through the
      // "finished" signal.
      webkit_print_operation_print(op_);
      return;
    }
    show_dialog(setup_parent());
  }

  GtkWindow* setup_parent() {
    auto app = app_.lock();
    auto main = app ? app->window("main") : nullptr;
    // Without an application or a main window the dialog simply opens without a parent.
    return main ? platform::native_window(*main) : nullptr;
  }

  // The desktop's print dialog, answered asynchronously (no nested loop):
  // the chosen printer and settings go to the print operation.
  void show_dialog(GtkWindow* parent) {
    WENDRAL_ASSERT_MAIN_THREAD();
    GtkWidget* dlg = gtk_print_unix_dialog_new(nullptr, parent);
    auto* ud = GTK_PRINT_UNIX_DIALOG(dlg);
    // Borrowed from the operation, so it is not unreferenced here. The dialog starts with the
    // artifact's paper size and margins.
    GtkPageSetup* setup = webkit_print_operation_get_page_setup(op_);
    gtk_print_unix_dialog_set_page_setup(ud, setup);
    gtk_print_unix_dialog_set_embed_page_setup(ud, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(
        ud, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES |
                                              GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_REVERSE |
                                              GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF |
                                              GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP |
                                              GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    dialog_ = dlg;
    // Kept apart from the other connections so that finish_print can cut it before it destroys an
    // open dialog.
    dialog_signal_ = platform::SignalConnection(dlg, "response", G_CALLBACK(&GtkPrintWindow::on_dialog_response), this);
    gtk_window_present(GTK_WINDOW(dlg));
  }

  static void on_dialog_response(GtkDialog* dlg, gint response, gpointer data) {
    auto* self = static_cast<GtkPrintWindow*>(data);
    // Cleared first, because this handler destroys the dialog itself and finish_print would
    // otherwise do so a second time.
    self->dialog_ = nullptr;
    // Any answer but OK, closing the dialog included, counts as cancelling. The caller gets the
    // same empty error as after a successful print.
    if (response != GTK_RESPONSE_OK || !self->op_) {
      gtk_widget_destroy(GTK_WIDGET(dlg));
      self->finish_print(std::nullopt);  // cancelled: nothing printed, no error
      return;
    }
    auto* ud = GTK_PRINT_UNIX_DIALOG(dlg);
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(ud);
    // No printer may be selected; the settings then keep the printer they came with.
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(ud))
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    webkit_print_operation_set_print_settings(self->op_, settings);
    webkit_print_operation_set_page_setup(self->op_, gtk_print_unix_dialog_get_page_setup(ud));
    // The dialog returned the settings as a new reference to be released here, while its page
    // setup is only borrowed and must be read before the dialog is destroyed.
    g_object_unref(settings);
    gtk_widget_destroy(GTK_WIDGET(dlg));
    webkit_print_operation_print(self->op_);
  }

  static void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    auto* self = static_cast<GtkPrintWindow*>(data);
    // The callback is not run yet: WebKit emits "finished" after "failed", and that handler passes
    // this text on.
    self->print_error_ = error && error->message ? error->message : "printing failed";
  }

  static void on_print_finished(WebKitPrintOperation*, gpointer data) {
    auto* self = static_cast<GtkPrintWindow*>(data);
    self->finish_print(self->print_error_);
  }

  // The one way out for a print, reached after success, failure, cancelling and the loss of the
  // window. With no print under way it finds nothing to do.
  void finish_print(std::optional<std::string> error) {
    dialog_signal_.reset();
    if (dialog_) {
      gtk_widget_destroy(dialog_);
      dialog_ = nullptr;
    }
    // Disconnected before the operation is released, so no late signal reaches this object.
    op_signals_.clear();
    if (op_) {
      g_object_unref(op_);
      op_ = nullptr;
    }
    // The callback is taken out before it runs, so a second call finds none and done is called
    // once per print. It runs last, when the dialog and the operation are already cleared.
    if (auto done = std::move(print_done_)) {
      print_done_ = nullptr;
      if (error) log::warn(kLog, "print: {}", *error);
      done(std::move(error));
    }
  }

  // Weak, so an open print window does not keep the application alive.
  std::weak_ptr<AppHandle> app_;
  PrintWindowSpec spec_;
  // win_, view_ and dialog_ are plain pointers without a reference of their own. They are set to
  // null when their widget goes, and null is what the methods test for.
  GtkWidget* win_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* dialog_ = nullptr;
  WebKitPrintOperation* op_ = nullptr;
  std::vector<platform::SignalConnection> signals_;  // the view's and the window's
  std::vector<platform::SignalConnection> op_signals_;
  platform::SignalConnection dialog_signal_;
  std::shared_ptr<GtkPrintWindow> keep_;
  std::atomic<bool> gone_{false};
  // Guards load_ and loaded_cb_ only. The other changing members, gone_ apart, belong to the main
  // thread.
  std::mutex mu_;
  Load load_ = Load::pending;
  std::function<void(bool)> loaded_cb_;
  std::function<void(std::optional<std::string>)> print_done_;
  std::optional<std::string> print_error_;
};

class GtkPrintHost : public PrintHost {
 public:
  explicit GtkPrintHost(std::shared_ptr<AppHandle> app) : app_(std::move(app)) {}

  void open(const PrintWindowSpec& spec,
            std::function<void(std::shared_ptr<PrintWindow>, std::string)> done) override {
    std::weak_ptr<AppHandle> weak = app_;
    // The task captures a weak pointer, so a queued request does not prolong the application's
    // life. Whenever the task runs, done is called on the main thread, with either a window or a
    // null pointer and the reason.
    app_->post_main([weak, spec, done = std::move(done)]() {
      auto app = weak.lock();
      if (!app) {
        done(nullptr, "the application is gone");
        return;
      }
      auto w = std::make_shared<GtkPrintWindow>(weak, spec);
      // build fails before it sets keep_, so the unfinished object is freed when w goes out of
      // scope.
      if (auto error = w->build(*app); !error.empty()) {
        done(nullptr, error);
        return;
      }
      done(w, {});
    });
  }

  void save_pdf_dialog(const std::string& file_name, std::function<void(std::optional<std::string>)> done) override {
    plugins::FileDialogOptions o;
    o.mode = plugins::FileDialogOptions::Mode::save;
    o.suggested_name = file_name;
    o.filters.push_back({"PDF", {"pdf"}});
    // Only asks for a file name. The printing itself is a separate print call whose job carries
    // the path.
    plugins::show_file_dialog(*app_, std::move(o), std::move(done));
  }

 private:
  // The host shares ownership of the application, unlike the windows it opens.
  std::shared_ptr<AppHandle> app_;
};

}  // namespace

std::shared_ptr<PrintHost> make_gtk_print_host(std::shared_ptr<AppHandle> app) {
  return std::make_shared<GtkPrintHost>(std::move(app));
}

std::vector<std::string> open_print_windows() {
  std::vector<std::string> out;
  // Labels come in the order the windows were opened. g_open has no lock, so this belongs on the
  // main thread.
  for (const auto& e : g_open) out.push_back(e.second);
  return out;
}

}  // namespace wendral::views
