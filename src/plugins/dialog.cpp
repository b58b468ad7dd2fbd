// Dialog plugin: GTK file choosers and message boxes on the main thread.
#include "plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "core/ascii.hpp"
#include "platform/gtk/main_thread.hpp"
#include "plugins/common.hpp"

namespace wendral::plugins {
namespace {

// Shows native file choosers and message boxes and sends the user's choice back as the command's
// answer. Arguments are read in handle, then a job posted to the main thread builds the dialog,
// and the reply comes later from its response signal. For file dialogs a shared Pending carries
// the callback along this path and lets it run at most once, with its destructor reporting a
// cancel if nothing else answered. State handed to a signal lives on the heap and is deleted by
// that signal's destroy callback.
struct Pending {
  PathAnswer done;
  bool answered = false;
  void answer(std::optional<std::string> path) {
    if (answered) return;
    // Set before the callback runs, so a nested call or the destructor cannot answer again.
    answered = true;
    if (done) done(std::move(path));
  }
  ~Pending() { answer(std::nullopt); }  // a dialog that never answered counts as cancelled
};

void run_on_main(const FileDialogOptions& o, std::shared_ptr<Pending> pending) {
  WENDRAL_ASSERT_MAIN_THREAD();
  GtkFileChooserAction action = o.mode == FileDialogOptions::Mode::save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : o.mode == FileDialogOptions::Mode::pick_folder
                                    ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = o.title ? *o.title
                      : o.mode == FileDialogOptions::Mode::save        ? "Save File"
                      : o.mode == FileDialogOptions::Mode::pick_folder ? "Select Folder"
                                                                       : "Open File";
  const char* accept = o.mode == FileDialogOptions::Mode::save ? "_Save"
                       : o.mode == FileDialogOptions::Mode::pick_folder ? "_Select" : "_Open";
  // The native chooser is not a widget that GTK keeps alive: this code owns the reference, and the
  // response handler releases it.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Limits the choice to local files, because the answer is a file system path and a remote
  // location may have none.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (o.mode == FileDialogOptions::Mode::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, o.confirm_overwrite);
    if (o.suggested_name) gtk_file_chooser_set_current_name(chooser, o.suggested_name->c_str());
  }
  if (o.folder) gtk_file_chooser_set_current_folder(chooser, o.folder->c_str());
  for (const auto& f : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns match case-sensitively; accept both cases of the extension.
      std::string pattern = "*.";
      // A letter becomes a two-case set, so png gives *.[pP][nN][gG]. Wildcard characters are
      // wrapped in brackets to match literally, and the rest, such as the dot in tar.gz, is
      // copied.
      for (char c : ext) {
        if (ascii::is_alpha(c))
          pattern += std::string("[") + ascii::lower(c) + ascii::upper(c) + "]";
        else if (c == '*' || c == '?' || c == '[' || c == ']')
          pattern += std::string("[") + c + "]";
        else
          pattern += c;
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    // The chooser takes over the new filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The signal carries only a raw pointer, so a heap copy of the shared_ptr keeps Pending alive
  // while the dialog is open. If the dialog goes away without a response, deleting this copy
  // releases Pending, whose destructor then reports a cancel.
  auto* holder = new std::shared_ptr<Pending>(std::move(pending));
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
        std::optional<std::string> path;
        // Any other response, such as Cancel or closing the window, leaves path empty, as does an
        // accepted choice without a local file name.
        if (response == GTK_RESPONSE_ACCEPT) {
          if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
            path = name;
            g_free(name);
          }
        }
        p->answer(std::move(path));
        // Drops the reference from creation. It comes last because the holder behind p is deleted
        // along with the signal connection.
        g_object_unref(d);
      }),
      holder,
      +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Leaves the mode at its default; handle changes it only for the open command. A wrongly typed
// option throws ArgError, so the caller must be ready to catch it.
FileDialogOptions read_options(const Invocation& inv, const std::string& cmd) {
  FileDialogOptions o;
  o.title = arg_opt_string(inv, cmd, "title");
  if (auto path = arg_opt_string(inv, cmd, "defaultPath")) {
    std::filesystem::path p(*path);
    if (std::filesystem::is_directory(p)) o.folder = p.string();
    else {
      if (p.has_parent_path()) o.folder = p.parent_path().string();
      o.suggested_name = p.filename().string();
    }
  }
  if (const Json* filters = arg(inv, cmd, "filters")) {
    if (!filters->is_array()) throw ArgError(invalid_args(cmd, "filters", "invalid type: expected a sequence"));
    for (const auto& f : *filters) {
      // The null default makes a missing member fail the same type check as a wrong one, so the
      // plain lookups below run only on members that exist.
      if (!f.is_object() || !f.value("name", Json()).is_string() || !f.value("extensions", Json()).is_array())
        throw ArgError(invalid_args(cmd, "filters", "invalid type: expected {name, extensions}"));
      FileFilter ff{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) throw ArgError(invalid_args(cmd, "filters", "invalid type: an extension must be a string"));
        ff.extensions.push_back(e.get<std::string>());
      }
      o.filters.push_back(std::move(ff));
    }
  }
  return o;
}

}  // namespace

// Returns before the dialog appears, and done is called later. If the posted job is discarded
// without running, the last reference to Pending goes with it and done still receives an empty
// path.
void show_file_dialog(AppHandle& app, FileDialogOptions options, PathAnswer done) {
  auto pending = std::make_shared<Pending>();
  pending->done = std::move(done);
  app.post_main([options = std::move(options), pending]() mutable { run_on_main(options, pending); });
}

bool DialogPlugin::handle(std::string_view command, Invocation inv) {
  const std::string cmd(command);
  // False leaves the command unanswered for the caller to deal with. From here on the result is
  // true, even when the answer is an error.
  if (cmd != "save" && cmd != "open" && cmd != "message") return false;
  // app_ is filled in by the plugin's setup step, so a command arriving earlier gets an error
  // instead of a null dereference.
  if (!app_) {
    inv.responder.error(Json("the application is not running yet"));
    return true;
  }
  // Catches bad arguments while they are being read. The posted jobs run after this call has
  // returned and are outside its reach.
  answer_errors(inv, [&] {
    if (cmd == "message") {
      auto message = arg_string(inv, cmd, "message");
      auto title = arg_opt_string(inv, cmd, "title").value_or("Wendral");
      auto kind = arg_opt_string(inv, cmd, "kind").value_or("info");
      // A kind other than error or warning, including an unknown word, is shown as info.
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR
                            : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
      app_->post_main([message, title, type, inv]() mutable {
        WENDRAL_ASSERT_MAIN_THREAD();
        // The text is passed as an argument to "%s", so a message such as "50% done" is not read
        // as a format string.
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                              message.c_str());
        gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        // The handler gets a raw pointer, so the invocation moves to the heap and belongs to the
        // connection until the destroy callback deletes it.
        auto* holder = new Invocation(std::move(inv));
        g_signal_connect_data(
            d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer data) {
              static_cast<Invocation*>(data)->responder.ok(true);
              gtk_widget_destroy(GTK_WIDGET(dlg));
            }),
            holder, +[](gpointer data, GClosure*) {
              auto* i = static_cast<Invocation*>(data);
              i->responder.ok(true);
              delete i;
            },
            GConnectFlags(0));
        gtk_widget_show(d);
      });
      return;
    }
    auto options = read_options(inv, cmd);
    if (cmd == "open") {
      const Json* dir = arg(inv, cmd, "directory");
      // Only a JSON true selects folders; an absent key, the number 1 or the string "true" gives
      // the file chooser.
      options.mode = dir && dir->is_boolean() && dir->get<bool>() ? FileDialogOptions::Mode::pick_folder
                                                                  : FileDialogOptions::Mode::open_file;
    }
    // inv is copied so that answer_errors still has one to reply through if this call throws. A
    // cancelled dialog is answered with null, not with an error.
    show_file_dialog(*app_, std::move(options), [inv](std::optional<std::string> path) mutable {
      inv.responder.ok(path ? Json(*path) : Json());
    });
  });
  return true;
}

platform::Plugin dialog_plugin() {
  // Both closures below share this object, so it lives as long as either of them does.
  auto plugin = std::make_shared<DialogPlugin>();
  platform::Plugin p;
  p.name = std::string(DialogPlugin::name);
  p.setup = [plugin](AppHandle& app) -> std::optional<std::string> {
    // Only the address is stored, so the application must outlive the plugin's use of it.
    plugin->set_app(&app);
    return std::nullopt;
  };
  p.handler = [plugin](Invocation inv) {
    // Copied out first because inv is moved in the same call, and a view into its own command text
    // could be left pointing at moved-from data.
    std::string command = inv.command;
    return plugin->handle(command, std::move(inv));
  };
  return p;
}

}  // namespace wendral::plugins
