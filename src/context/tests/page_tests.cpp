// The front-end document in a real WebKitGTK view: served from the packed
// table on a secure custom scheme with the application's policy, as the
// platform layer serves it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "context/app_context.hpp"
#include "context/embedded.hpp"
#include "core/json.hpp"

// Loads the front-end document in a live WebKitGTK view and reads the page's state back as JSON by
// evaluating script in it. PageView owns the view and answers its scheme requests; start scripts
// seed localStorage and install a snapshot function before the load, and eval fetches what they
// recorded afterwards. Everything runs on the test's own thread: load events, scheme requests,
// script results and the loopback image server are handled while pump_until iterates the main
// context. The tests check the values present at the first frame, which inline scripts the policy
// lets run, and which image paths it admits.
WENDRAL_DECLARE_ASSET_IMAGE(wendral_placeholder_assets)

using namespace wendral::context;
using wendral::Json;

namespace {

const AppContext& app() {
  // A function-local static, so the packed table is parsed once, on first use, and shared by the
  // tests and by PageView::serve.
  static const AppContext ctx = [] {
    auto d = parse_asset_image(WENDRAL_ASSET_IMAGE(wendral_placeholder_assets));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // lambda that returns one. A failed parse is recorded and the build goes on with an empty
    // descriptor.
    EXPECT_TRUE(d);
    return build_app_context(d.value_or(AssetDescriptor{}));
  }();
  return ctx;
}

// Pumps the main context until `done` holds; a generous cap stops a hung
// page from hanging the run (not a speed check).
template <class F>
bool pump_until(F done) {
  const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > cap) return false;
    // TRUE blocks until an event source is ready, so the loop does not spin; done is tested again
    // after each iteration.
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// One answer of the scheme handler: mime becomes the content type and policy the
// Content-Security-Policy header.
struct Served {
  std::string body;
  std::string mime;
  std::string policy;
};

// A view on the page scheme. Paths in `overrides` are answered with the
// given bytes and policy; every other path comes from the packed table with
// the policy the context gives for it.
class PageView {
 public:
  explicit PageView(std::map<std::string, Served> overrides = {}) : overrides_(std::move(overrides)) {
    // Ephemeral, so storage stays in memory and belongs to this context alone; localStorage left
    // by one PageView is not seen by the next.
    context_ = webkit_web_context_new_ephemeral();
    // The handler gets the bare this pointer, so the object must stay at its address for as long
    // as the context can send it requests.
    webkit_web_context_register_uri_scheme(context_, std::string(kPageScheme).c_str(), &PageView::serve, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    ucm_ = webkit_user_content_manager_new();
    // Both properties can be set only at construction, which is why the view comes from
    // g_object_new after the context and the content manager exist.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm_,
                                         nullptr));
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view_),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    // The container takes over the view's floating reference, so view_ is a plain pointer and the
    // destructor does not unref it.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The view has to be shown: WebKit holds back animation frames of a page that is not visible,
    // and the first-frame snapshot waits for one.
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&PageView::on_load), this);
  }
  ~PageView() {
    // Destroying the window takes the view with it, before the constructor's own references to the
    // manager and the context are dropped.
    gtk_widget_destroy(window_);
    g_object_unref(ucm_);
    g_object_unref(context_);
  }

  // Runs before any script of the page, like the platform's own scripts.
  void add_start_script(const std::string& js) {
    // The script stays in the content manager and runs again at the start of each later load of
    // this view, so it must be added before the load that needs it.
    auto* s = webkit_user_script_new(js.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm_, s);
    webkit_user_script_unref(s);
  }

  bool load(const std::string& path) {
    // Cleared first, since an earlier load leaves it true and the wait would end at once. A true
    // result means that the load ended, not that it succeeded: WebKit reports FINISHED after a
    // failed load too.
    finished_ = false;
    webkit_web_view_load_uri(view_, (std::string(kPageScheme) + "://localhost" + path).c_str());
    return pump_until([&] { return finished_; });
  }

  // Evaluates an expression that yields a JSON text.
  Json eval(const std::string& js) {
    struct Out {
      bool done = false;
      std::string text;
    } out;
    // The null world name selects the page's main script world, where the start scripts put
    // __wendralSnapshot and __firstFrame.
    webkit_web_view_evaluate_javascript(
        view_, js.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* err = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
          if (v) {
            char* s = jsc_value_to_string(v);
            o->text = s ? s : "";
            g_free(s);
            g_object_unref(v);
          } else {
            // A script exception becomes an object with the message under evalError. It compares
            // unequal to true, so polling callers keep waiting, and the message shows up where a
            // test dumps the value.
            o->text = std::string("{\"evalError\":") + Json(err ? err->message : "?").dump() + "}";
            if (err) g_error_free(err);
          }
          o->done = true;
        },
        &out);
    pump_until([&] { return out.done; });
    // With exceptions off, text that is not JSON gives a discarded value. For example,
    // JSON.stringify(undefined) arrives as the text undefined, which is neither equal to true nor
    // an object.
    return Json::parse(out.text, nullptr, false);
  }

  std::set<std::string> requested() const { return requested_; }

 private:
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<PageView*>(self)->finished_ = true;
  }

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<PageView*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    self->requested_.insert(path);
    Served s;
    if (auto it = self->overrides_.find(path); it != self->overrides_.end()) {
      s = it->second;
    } else if (auto bytes = app().assets->get(path)) {
      s = {std::move(*bytes), std::string(mime_type(path)), app().content_security_policy(path)};
    } else {
      // Fails the request as a load error instead of answering with a status code. The request is
      // finished here, so the function must return before the response is built.
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not in the asset table");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    // g_bytes_new copies the body, because WebKit may still read the stream after this function
    // has returned and s is gone.
    GBytes* bytes = g_bytes_new(s.body.data(), s.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(s.body.size()));
    webkit_uri_scheme_response_set_content_type(response, s.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", s.policy.c_str());
    // Takes ownership of the headers, so they are not released below with the response, the stream
    // and the bytes.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  std::map<std::string, Served> overrides_;
  std::set<std::string> requested_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;
  // Set by on_load and read by load's wait, both on the thread that iterates the main context, so
  // a plain bool is enough.
  bool finished_ = false;
};

// What the first-paint scripts set, as seen by the first animation frame
// (which runs before the first paint) and after the load.
const char* kSnapshot = R"js(
  window.__wendralSnapshot = function () {
    var r = document.documentElement, s = r.style;
    return {
      theme: r.getAttribute('data-theme'), dark: r.classList.contains('dark'),
      bg: s.backgroundColor, scheme: s.colorScheme,
      contrast: s.getPropertyValue('--wendral-contrast'), density: s.getPropertyValue('--wendral-density'),
      radius: s.getPropertyValue('--wendral-radius-x'),
      width: s.getPropertyValue('--wendral-app-sidebar-preferred-width'),
      tint: localStorage.getItem('wendral.theme.tint'), tintV2: localStorage.getItem('wendral.theme.tintV2'),
      systemDark: matchMedia('(prefers-color-scheme: dark)').matches,
      extra: r.getAttribute('data-extra'),
      placeholder: !!document.querySelector('[data-placeholder]')
    };
  };
  requestAnimationFrame(function () { window.__firstFrame = window.__wendralSnapshot(); });
)js";

// Builds a statement that empties localStorage and fills it from items, whose JSON text doubles as
// a script object literal. As a start script it resets the storage on each load. The closing
// semicolon lets kSnapshot be appended directly.
std::string storage_fixture(const Json& items) {
  return "localStorage.clear(); (function (items) { for (var k in items) localStorage.setItem(k, items[k]); })(" +
         items.dump() + ");";
}

class GtkEnv : public ::testing::Environment {
 public:
  // gtk_init_check returns false without a display, where gtk_init would end the process. A fatal
  // failure here keeps the tests from running.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};
// Registered during static initialisation, so it is in place before the tests start; the framework
// owns and deletes the object.
const auto* const kGtk = ::testing::AddGlobalTestEnvironment(new GtkEnv);

}  // namespace

bool entry_module_ran(PageView& page) {
  // Looks for an element with data-placeholder, which the tests take as the sign that the entry
  // module has run. An evaluation error also counts as not yet.
  return page.eval("JSON.stringify(window.__wendralSnapshot().placeholder)") == true;
}

TEST(FirstPaint, StoredThemeAndSidebarWidthApplyBeforeFirstFrame) {
  struct Case {
    const char* name;
    // A braced list of pairs that each begin with a string becomes a JSON object, so the rows
    // below read as name and value maps.
    Json storage;
    // "theme" of "system:<suffix>" means dark or light per the desktop, plus the suffix.
    Json want;
  };
  // A row lists just the snapshot keys it is about; keys it leaves out are not compared.
  const Case cases[] = {
      {"empty storage", Json::object(),
       {{"theme", "system:-neutral"}, {"density", "1"}, {"radius", "1"}, {"contrast", ""}, {"width", ""},
        {"tintV2", "1"}}},
      {"old pure tint migrates", {{"wendral.theme.mode", "dark"}, {"wendral.theme.tint", "pure"}},
       {{"theme", "dark-neutral"}, {"dark", true}, {"bg", "rgb(17, 17, 16)"}, {"scheme", "dark"},
        {"tint", "neutral"}, {"tintV2", "1"}}},
      {"pure after migration stays",
       {{"wendral.theme.mode", "light"}, {"wendral.theme.tint", "pure"}, {"wendral.theme.tintV2", "1"}},
       {{"theme", "light-pure"}, {"dark", false}, {"tint", "pure"}}},
      {"light warm", {{"wendral.theme.mode", "light"}, {"wendral.theme.tint", "warm"}},
       {{"theme", "light"}, {"dark", false}, {"bg", "rgb(243, 243, 243)"}, {"scheme", "light"}}},
      {"unknown mode is system", {{"wendral.theme.mode", "sepia"}, {"wendral.theme.tint", "warm"}},
       {{"theme", "system:"}}},
      {"contrast zero", {{"wendral.theme.contrast", "0"}}, {{"contrast", ""}}},
      {"contrast negative", {{"wendral.theme.contrast", "-2"}}, {{"contrast", ""}}},
      {"contrast text", {{"wendral.theme.contrast", "abc"}}, {{"contrast", ""}}},
      {"contrast number", {{"wendral.theme.contrast", "1.25"}, {"wendral.theme.density", "compact"}},
       {{"contrast", "1.25"}, {"density", "0.85"}}},
      {"unknown density, pillow radius", {{"wendral.theme.density", "huge"}, {"wendral.theme.radius", "pillow"}},
       {{"density", ""}, {"radius", "1.6"}}},
      {"width below range", {{"wendral.sidebar.width", "150"}}, {{"width", "208px"}}},
      {"width above range", {{"wendral.sidebar.width", "999"}}, {{"width", "400px"}}},
      {"width rounds", {{"wendral.sidebar.width", "300.6"}}, {{"width", "301px"}}},
      {"width half rounds up", {{"wendral.sidebar.width", "207.5"}}, {{"width", "208px"}}},
      {"width as a string", {{"wendral.sidebar.width", "\"300\""}}, {{"width", ""}}},
      {"width not json", {{"wendral.sidebar.width", "wide"}}, {{"width", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageView page;
    // Storage must be filled before the page's inline scripts read it. The snapshot's frame
    // request is made at document start, ahead of any page script, so its callback sees what those
    // scripts set before the first frame.
    page.add_start_script(storage_fixture(c.storage) + kSnapshot);
    ASSERT_TRUE(page.load("/index.html"));
    // The load can finish before a frame has run, so this polls until the snapshot exists. Each
    // poll calls eval, which iterates the main context itself.
    ASSERT_TRUE(pump_until([&] { return page.eval("JSON.stringify(!!window.__firstFrame)") == true; }));
    const Json first = page.eval("JSON.stringify(window.__firstFrame)");
    // The entry module is fetched and run after the first frame; wait for it.
    pump_until([&] { return entry_module_ran(page); });
    // If the wait above ran out, placeholder is still false here, and the last expectation of the
    // loop reports it.
    const Json last = page.eval("JSON.stringify(window.__wendralSnapshot())");
    ASSERT_TRUE(first.is_object()) << first.dump();
    for (const auto& [key, value] : c.want.items()) {
      Json want = value;
      // The desktop's preference is read from the page itself. On a dark desktop "system:-neutral"
      // loses its first 7 characters and becomes "dark-neutral"; "system:" alone becomes "dark".
      if (key == "theme" && value.get<std::string>().starts_with("system:"))
        want = std::string(first["systemDark"].get<bool>() ? "dark" : "light") + value.get<std::string>().substr(7);
      // A key in want must be one the snapshot returns, since operator[] on a constant JSON object
      // requires the key to exist.
      EXPECT_EQ(first[key], want) << key << " in " << first.dump();
    }
    EXPECT_TRUE(last["placeholder"].get<bool>()) << "the entry module did not run";
  }
}

TEST(PagePolicy, InlineScriptWithoutCompiledHashDoesNotRun) {
  const std::string doc = app().assets->get("/index.html").value();
  std::string tampered = doc;
  // One character changed in the theme script, and a new inline script.
  const auto at = tampered.find("'#111110'");
  // Stops the test if the colour is no longer in the document; otherwise an unchanged page would
  // be tested as the tampered one.
  ASSERT_NE(at, std::string::npos);
  // Nine characters: seven for the colour and two quotes. The length stays the same and one digit
  // differs, which is enough to change the script's hash.
  tampered.replace(at, 9, "'#111111'");
  const auto head_end = tampered.find("</head>");
  ASSERT_NE(head_end, std::string::npos);
  tampered.insert(head_end, "<script>document.documentElement.setAttribute('data-extra', 'ran');</script>\n");

  const std::string policy = app().content_security_policy("/index.html");
  // Both documents get the policy made for /index.html, so any difference between the two loads
  // comes from their bytes. /same.html is the control.
  PageView page({{"/tampered.html", {tampered, "text/html", policy}}, {"/same.html", {doc, "text/html", policy}}});
  page.add_start_script(storage_fixture({{"wendral.theme.mode", "dark"}, {"wendral.sidebar.width", "333"}}) +
                        kSnapshot);

  ASSERT_TRUE(page.load("/same.html"));
  Json s = page.eval("JSON.stringify(window.__wendralSnapshot())");
  EXPECT_EQ(s["theme"], "dark-neutral");  // the untouched document runs under the same policy
  EXPECT_EQ(s["width"], "333px");

  // The same view loads a second document, and the start script clears and refills the storage, so
  // nothing the first page stored carries over.
  ASSERT_TRUE(page.load("/tampered.html"));
  s = page.eval("JSON.stringify(window.__wendralSnapshot())");
  // getAttribute gives null for a missing attribute, so null means that the altered theme script
  // did not run.
  EXPECT_TRUE(s["theme"].is_null()) << s.dump();
  EXPECT_EQ(s["bg"], "");
  EXPECT_TRUE(s["extra"].is_null()) << s.dump();
  EXPECT_EQ(s["width"], "333px");  // the unchanged sidebar script keeps its hash
  EXPECT_TRUE(pump_until([&] { return entry_module_ran(page); }));  // same-origin module scripts still load
}

namespace {

// A small HTTP server that answers each path with the same image and records the path in hits, so
// a test can tell a request that was never sent from one that failed.
struct ImageServer {
  SoupServer* server = nullptr;
  std::set<std::string> hits;
  int port = 0;

  ImageServer() {
    // The server works on the main context that pump_until iterates, so hits is written on the
    // test's thread and needs no lock.
    server = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          static_cast<ImageServer*>(self)->hits.insert(path);
          // Static storage is required: SOUP_MEMORY_STATIC makes libsoup refer to these bytes
          // without copying them.
          static const char svg[] = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
          soup_server_message_set_status(msg, 200, nullptr);
          soup_server_message_set_response(msg, "image/svg+xml", SOUP_MEMORY_STATIC, svg, sizeof svg - 1);
        },
        this, nullptr);
    GError* err = nullptr;
    // Loopback only, on a port the system picks.
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &err)) {
      // A constructor cannot return an error, so port stays 0 and the test's check for a port
      // above 0 stops it.
      ADD_FAILURE() << err->message;
      g_error_free(err);
      return;
    }
    // Port 0 was asked for, so the real port is known only from the listening address. The list
    // and its entries belong to the caller and are freed together.
    GSList* uris = soup_server_get_uris(server);
    if (uris) port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~ImageServer() { g_object_unref(server); }
};

}  // namespace

TEST(PagePolicy, ApiImagesOnlyFromTheTwoAllowedPaths) {
  ImageServer api;
  ASSERT_GT(api.port, 0);
  const std::string origin = "http://127.0.0.1:" + std::to_string(api.port);
  CspSources sources = default_csp_sources();
  sources.api = origin;
  sources.loopback_cloud.clear();  // only the API origin itself may admit these
  const std::string policy = policy_with_hashes(build_csp(sources), app().assets->csp_hashes("/images.html"));

  // "lookalike" shares the text of an allowed path but not its closing slash. "dotdot" is
  // normalised by the URL parser to /v2/files/e.svg, so it is judged as a files path.
  const Json urls = {
      {"rendition", origin + "/v2/attachment-renditions/a.svg"},
      {"favicon", origin + "/v2/favicons/b.svg"},
      {"other", origin + "/v2/files/c.svg"},
      {"lookalike", origin + "/v2/favicons-x/d.svg"},
      {"dotdot", origin + "/v2/favicons/../files/e.svg"},
      {"root", origin + "/f.svg"},
  };
  // The handlers are attached before src is set, so no result can be missed; each name ends up as
  // load or error.
  const std::string probe = "window.__img = {}; var urls = " + urls.dump() +
                            "; Object.keys(urls).forEach(function (k) { var i = new Image();"
                            " i.onload = function () { window.__img[k] = 'load'; };"
                            " i.onerror = function () { window.__img[k] = 'error'; };"
                            " i.src = urls[k]; });";
  // The probe is a file of its own on the page's origin, so it runs without an inline script hash.
  PageView page({{"/images.html",
                  {"<!doctype html><html><head><script src=\"/probe.js\"></script></head><body></body></html>",
                   "text/html", policy}},
                 {"/probe.js", {probe, "text/javascript", policy}}});
  ASSERT_TRUE(page.load("/images.html"));
  // Waits until all six images have reported, so blocked and loaded ones are judged together.
  ASSERT_TRUE(pump_until([&] {
    return page.eval("JSON.stringify(Object.keys(window.__img || {}).length)") == Json(urls.size());
  }));
  const Json got = page.eval("JSON.stringify(window.__img)");
  EXPECT_EQ(got["rendition"], "load");
  EXPECT_EQ(got["favicon"], "load");
  for (const char* blocked : {"other", "lookalike", "dotdot", "root"}) EXPECT_EQ(got[blocked], "error") << blocked;
  // Proves that the blocked images were never requested, which an error event alone would not
  // show. The parentheses keep the commas of the list from splitting the macro's arguments.
  EXPECT_EQ(api.hits, (std::set<std::string>{"/v2/attachment-renditions/a.svg", "/v2/favicons/b.svg"}));
}
