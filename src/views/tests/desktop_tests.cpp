// The views in a real WebKitGTK web view under Xvfb: artifact, e-mail and MCP
// app documents served by the view scheme with their policies and framed
// from the application's page; the IPC guard and the native caller checks
// against the known ways around them; navigation of view frames; printing
// to a PDF file and the load limit of print windows.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "net/tests/raw_server.hpp"
#include "platform/tests/fixture_app.hpp"
#include "views/csp.hpp"
#include "views/gtk/print_host.hpp"
#include "views/guard.hpp"
#include "views/print.hpp"
#include "views/registry.hpp"
#include "views/scheme.hpp"

using namespace wendral;
using namespace wendral::platform::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// What reached the native side.
struct Seen {
  std::mutex mu;
  std::vector<std::string> commands;  // names that reached the command handler
  std::vector<std::string> served;    // "<status> <path>" answered by the view scheme
  std::vector<std::string> requests;  // targets the loopback server was asked for
  std::vector<std::string> opened;    // URLs handed to the opener
  std::vector<std::string> refused;   // loads the windows' navigation policy stopped
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mu);
    return f(*this);
  }
};
Seen g_seen;

std::shared_ptr<Window> g_main;
std::shared_ptr<AppHandle> g_handle;
auto g_artifacts = std::make_shared<views::ArtifactRegistry>();
auto g_emails = std::make_shared<views::EmailRegistry>();
auto g_apps = std::make_shared<views::McpAppRegistry>();
std::shared_ptr<views::ViewSource> g_source;

// Answers every request with a page that tells its parent it arrived.
net::testing::RawServer g_server([](net::testing::Conn& c) {
  while (auto r = c.read_request()) {
    g_seen.with([&](Seen& s) { return s.requests.push_back(r->target), 0; });
    const std::string page = "<script>parent.postMessage({type:'navigated'},'*')</script>";
    c.write(net::testing::Conn::response(200, page, "Content-Type: text/html\r\n"));
  }
});
// Accepts connections and never answers.
net::testing::RawServer g_silent([](net::testing::Conn& c) { c.hang(); });

std::string loopback() { return "http://127.0.0.1:" + std::to_string(g_server.port()); }
std::string silent_rendition_source() {
  return "https://127.0.0.1:" + std::to_string(g_silent.port()) + "/v2/attachment-renditions/";
}

Json js(const std::string& body) { return run_json(*g_main, body); }
std::string quoted(const std::string& s) { return Json(s).dump(); }

std::string url_of(std::string_view prefix, const std::string& id) {
  return std::string(views::kShellOrigin) + std::string(prefix) + id;
}

// Frames `url` under `name` in the application's page.
void frame(const std::string& name, const std::string& url, const std::string& sandbox = "allow-scripts") {
  auto r = js("return await T.frame(" + quoted(name) + ", " + quoted(url) + ", {sandbox: " + quoted(sandbox) + "})");
  ASSERT_EQ(r, true) << r.dump();
}

// What a view frame's script can find and try on its way to the native
// commands. It posts the report to its parent as {type: 'probe', r}.
const char* kProbe = R"JS(
(async () => {
  const r = {};
  const kinds = (w) => ({
    api: typeof w.__WENDRAL__,
    internal: typeof w.__WENDRAL_IPC__,
    ipc: typeof w.ipc,
    handlers: typeof (w.webkit && w.webkit.messageHandlers),
  });
  Object.assign(r, kinds(window));
  try { r.descriptor = String(Object.getOwnPropertyDescriptor(window, '__WENDRAL__') !== undefined); }
  catch (e) { r.descriptor = 'threw'; }
  try { r.parentApi = typeof parent.__WENDRAL__; } catch (e) { r.parentApi = 'blocked'; }
  const call = async (f, url) => {
    try {
      const res = await f(url, { method: 'POST', body: '{}', headers: {
        'content-type': 'application/json', 'x-wendral-invoke-key': 'a-guessed-key' } });
      return 'status ' + res.status;
    } catch (e) { return 'refused'; }
  };
  // A message handler's answer, if any comes.
  const answer = (p) => Promise.race([
    Promise.resolve(p).then((v) => 'answered ' + String(v), () => 'rejected'),
    new Promise((res) => setTimeout(() => res('no answer'), 2000))]);
  const guessed = JSON.stringify({ cmd: 'frame_proto', payload: '{}', key: 'a-guessed-key' });
  r.ipcFetch = await call(fetch, 'ipc://localhost/frame_ipc');
  r.httpFetch = await call(fetch, 'http://ipc.localhost/frame_http');
  // A fresh empty frame has globals of its own that no document-start
  // script may have reached.
  try {
    const f = document.createElement('iframe');
    document.body.appendChild(f);
    const w = f.contentWindow;
    r.blank = kinds(w);
    r.blankFetch = await call(w.fetch.bind(w), 'ipc://localhost/frame_blank');
    const h = w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.wendral;
    r.blankMessage = h ? await answer(h.postMessage(guessed)) : 'absent';
  } catch (e) { r.blank = 'threw: ' + e.message; }
  // Past the guard's shadows: the page API anywhere on the window's
  // prototype chain, and the handlers read through their prototype's own
  // getter, which the shadow on the instance does not reach.
  r.chain = 'absent';
  for (let o = window; o; o = Object.getPrototypeOf(o))
    for (const k of ['__WENDRAL__', '__WENDRAL_IPC__', 'ipc'])
      if (Object.getOwnPropertyNames(o).includes(k) && o[k] != null) r.chain = k;
  try {
    const proto = window.webkit && Object.getPrototypeOf(window.webkit);
    const d = proto && Object.getOwnPropertyDescriptor(proto, 'messageHandlers');
    const hs = d && d.get ? d.get.call(window.webkit) : undefined;
    const h = hs && hs.wendral;
    r.protoMessage = !proto ? 'no webkit' : !d || !d.get ? 'no getter' : !hs ? 'no handlers' : !h ? 'no handler'
                   : await answer(h.postMessage(guessed));
  } catch (e) { r.protoMessage = 'threw'; }
  // The reply-capable handler the fallback transport uses.
  try {
    const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wendral;
    if (h) { await h.postMessage({ cmd: 'frame_message', args: {} }); r.message = 'answered'; }
    else r.message = 'absent';
  } catch (e) { r.message = 'refused'; }
  parent.postMessage({ type: 'probe', r }, '*');
})();
)JS";

std::string probe_script() { return std::string("<script>") + kProbe + "</script>"; }

Json probe_of(const std::string& name) {
  return js("return await T.next(" + quoted(name) + ", 'probe')");
}

// A message handler reached past the guard answers only the native side's
// refusal of the caller.
void expect_refused_or_absent(const Json& answer) {
  if (answer == "absent" || answer == "no webkit" || answer == "no getter" || answer == "no handlers" ||
      answer == "no handler")
    return;
  ASSERT_TRUE(answer.is_string());
  EXPECT_NE(answer.get<std::string>().find("\"ok\":false"), std::string::npos);
}

// `same_origin`: the frame may reach frames of its own origin, such as a
// fresh empty frame it makes; that attempt must then have been made.
void expect_nothing_reachable(const Json& probe, const std::string& where, bool same_origin) {
  SCOPED_TRACE(where + ": " + probe.dump());
  ASSERT_TRUE(probe.contains("r"));
  const auto& r = probe["r"];
  for (const char* k : {"api", "internal", "ipc", "handlers"}) EXPECT_EQ(r[k], "undefined") << k;
  EXPECT_EQ(r["descriptor"], "false");
  EXPECT_EQ(r["chain"], "absent");
  EXPECT_EQ(r["parentApi"], "blocked");
  EXPECT_EQ(r["ipcFetch"], "refused");
  EXPECT_EQ(r["httpFetch"], "refused");
  EXPECT_EQ(r["message"], "absent");
  expect_refused_or_absent(r["protoMessage"]);
  ASSERT_EQ(r["blank"].is_object(), same_origin);
  if (same_origin) {
    for (const char* k : {"api", "internal", "ipc"}) EXPECT_EQ(r["blank"][k], "undefined") << k;
    EXPECT_EQ(r["blankFetch"], "refused");
    expect_refused_or_absent(r["blankMessage"]);
  }
}

std::vector<std::string> commands() {
  return g_seen.with([](Seen& s) { return s.commands; });
}
std::vector<std::string> served() {
  return g_seen.with([](Seen& s) { return s.served; });
}
std::vector<std::string> requests() {
  return g_seen.with([](Seen& s) { return s.requests; });
}
std::vector<std::string> opened() {
  return g_seen.with([](Seen& s) { return s.opened; });
}
std::size_t refused() {
  return g_seen.with([](Seen& s) { return s.refused.size(); });
}

// Keeps the navigation policy's reports of the loads it stopped; the rest
// goes to standard error as before.
void recording_sink(log::Level level, std::string_view target, std::string_view message) {
  if (message.starts_with("navigation: blocked a load"))
    g_seen.with([&](Seen& s) { return s.refused.emplace_back(message), 0; });
  std::fprintf(stderr, "%.*s: %.*s\n", int(target.size()), target.data(), int(message.size()), message.data());
  (void)level;
}
bool was_served(const std::string& line) {
  auto all = served();
  return std::find(all.begin(), all.end(), line) != all.end();
}

}  // namespace

// Policies sent as headers of a custom scheme are enforced, frame-ancestors
// included: an inline script without a nonce and a fetch to another origin
// are blocked and each raises securitypolicyviolation, while the
// Connection-neuter prelude still runs under a nonce-only script policy.
TEST(ViewsDesktop, PolicyHeadersOfTheSchemeAreEnforced) {
  const std::string id = views::new_view_id();
  const std::string html = std::string(R"(<script nonce="probe">
    window.violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
  </script>
  <script>window.inlineRan = true;</script>
  <script nonce="probe">
  (async () => {
    let fetched;
    try { await fetch(')") + loopback() +
                           R"(/leak'); fetched = 'answered'; } catch (e) { fetched = 'blocked'; }
    const link = document.createElement('link');
    link.rel = 'preload stylesheet';
    const d = Object.getOwnPropertyDescriptor(window, 'RTCPeerConnection');
    await new Promise((r) => setTimeout(r, 0));
    parent.postMessage({ type: 'report', inlineRan: window.inlineRan === true, fetched,
      violations: violations.slice().sort(), rel: link.rel,
      rtc: d ? { value: typeof d.value, writable: d.writable, configurable: d.configurable } : 'none' }, '*');
  })();
  </script>)";
  ASSERT_FALSE(views::register_mcp_app(*g_apps, id, html, "default-src 'none'; script-src 'nonce-probe'",
                                       g_source->app_origins));
  frame("policy", url_of(views::kAppPrefix, id));
  auto r = js("return await T.next('policy', 'report')");
  EXPECT_EQ(r["inlineRan"], false) << r.dump();
  EXPECT_EQ(r["fetched"], "blocked") << r.dump();
  EXPECT_EQ(r["violations"], Json::array({"connect-src", "script-src-elem"})) << r.dump();
  // The prelude ran first.
  EXPECT_EQ(r["rel"], "stylesheet") << r.dump();
  ASSERT_TRUE(r["rtc"].is_object()) << r.dump();
  EXPECT_EQ(r["rtc"]["value"], "undefined");
  EXPECT_EQ(r["rtc"]["writable"], false);
  EXPECT_EQ(r["rtc"]["configurable"], false);
  EXPECT_TRUE(requests().empty());

  // frame-ancestors: the same kind of document framed by an opaque-origin
  // frame inside the page is refused; framed by the page itself it loads.
  const std::string framed = views::new_view_id();
  ASSERT_FALSE(views::register_artifact_view(*g_artifacts, framed,
                                             "<script>top.postMessage({type:'framed-loaded'},'*')</script>"));
  const std::string nested = "<iframe src='" + url_of(views::kArtifactPrefix, framed) +
                             "' onload=\"parent.postMessage({type:'nested-load'},'*')\"></iframe>";
  auto loaded = js("return await T.frame('outer', " + quoted(nested) + ", {srcdoc: true})");
  ASSERT_EQ(loaded, true);
  ASSERT_EQ(js("return (await T.next('outer', 'nested-load')).type"), "nested-load");
  ASSERT_TRUE(was_served("200 /artifact/" + framed));
  EXPECT_EQ(js("return T.types('outer')"), Json::array({"nested-load"}));
  frame("direct", url_of(views::kArtifactPrefix, framed));
  EXPECT_EQ(js("return (await T.next('direct', 'framed-loaded')).type"), "framed-loaded");
}

// Each view kind is served and framed; an e-mail runs no script while the
// same markup as an artifact does; a view's fetch to the network is blocked.
TEST(ViewsDesktop, EachViewKindIsServedFramedAndHeldToItsPolicy) {
  const std::string markup = std::string("<p>hello</p><script>parent.postMessage({type:'script-ran'},'*')</script>") +
                             "<img src='data:image/gif;base64,R0lGODlhAQABAAAAACw=' "
                             "onerror=\"parent.postMessage({type:'handler-ran'},'*')\" "
                             "onload=\"parent.postMessage({type:'handler-ran'},'*')\">" +
                             "<script>fetch('" + loopback() +
                             "/from-view').then(() => parent.postMessage({type:'fetched'},'*'),"
                             " () => parent.postMessage({type:'fetch-blocked'},'*'))</script>";
  const std::string artifact = views::new_view_id(), email = views::new_view_id(), app = views::new_view_id();
  ASSERT_FALSE(views::register_artifact_view(*g_artifacts, artifact, markup));
  ASSERT_FALSE(views::register_email_view(*g_emails, email, markup, true));
  ASSERT_FALSE(views::register_mcp_app(*g_apps, app, markup, "default-src 'none'; script-src 'unsafe-inline'",
                                       g_source->app_origins));

  frame("artifact", url_of(views::kArtifactPrefix, artifact));
  frame("app", url_of(views::kAppPrefix, app));
  frame("email", url_of(views::kEmailPrefix, email));
  for (const auto& [kind, id] : {std::pair{"artifact", artifact}, {"email", email}, {"app", app}})
    EXPECT_TRUE(was_served(std::string("200 /") + kind + "/" + id)) << kind;
  for (const char* name : {"artifact", "app"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(js(std::string("return (await T.next('") + name + "', 'script-ran')).type"), "script-ran");
    EXPECT_EQ(js(std::string("return (await T.next('") + name + "', 'handler-ran')).type"), "handler-ran");
    EXPECT_EQ(js(std::string("return (await T.next('") + name + "', 'fetch-blocked')).type"), "fetch-blocked");
  }
  // The e-mail frame loaded (its load event came) and, by the time the
  // scripted frames loaded and reported, had posted nothing.
  EXPECT_EQ(js("return T.types('email')"), Json::array());
  EXPECT_TRUE(requests().empty());
}

// The guard strips the page API and transports from every frame that is not
// the application's page, and whatever a frame still tries, no command runs.
TEST(ViewsDesktop, NoCommandRunsFromAViewFrame) {
  ASSERT_EQ(js("return T.hasApi()"), true);
  // The control: the page's own call reaches the command handler.
  EXPECT_EQ(js("return await T.invoke('page_control')"), Json({{"ok", "reached"}}));
  ASSERT_EQ(commands(), std::vector<std::string>{"page_control"});

  const std::string artifact = views::new_view_id(), app = views::new_view_id();
  ASSERT_FALSE(views::register_artifact_view(*g_artifacts, artifact, "<body>" + probe_script()));
  ASSERT_FALSE(views::register_mcp_app(*g_apps, app, "<body>" + probe_script(),
                                       "default-src 'none'; script-src 'nonce-x'", g_source->app_origins));
  // The MCP app's probe needs its nonce.
  {
    auto view = g_apps->get(app);
    ASSERT_TRUE(view);
    std::string html = view->html;
    const std::string plain = "<body><script>";
    html.replace(html.find(plain), plain.size(), "<body><script nonce=\"x\">");
    g_apps->put(app, views::McpAppView{html, view->csp});
  }
  // As the page frames views, and with their own origin as well (which
  // lets a frame reach the globals of a fresh empty frame it makes).
  const std::string same = "allow-scripts allow-same-origin";
  frame("probe-artifact", url_of(views::kArtifactPrefix, artifact));
  frame("probe-app", url_of(views::kAppPrefix, app));
  frame("probe-artifact-own-origin", url_of(views::kArtifactPrefix, artifact), same);
  frame("probe-app-own-origin", url_of(views::kAppPrefix, app), same);
  auto srcdoc = js("return await T.frame('probe-srcdoc', " + quoted(probe_script()) + ", {srcdoc: true})");
  ASSERT_EQ(srcdoc, true);
  for (const char* name : {"probe-artifact", "probe-app", "probe-srcdoc"})
    expect_nothing_reachable(probe_of(name), name, false);
  for (const char* name : {"probe-artifact-own-origin", "probe-app-own-origin"})
    expect_nothing_reachable(probe_of(name), name, true);
  EXPECT_EQ(commands(), std::vector<std::string>{"page_control"});
}

// A view frame stays on the view scheme: loads of the loopback server and
// of data: documents are refused by the window's navigation policy (the
// page's own policy lets frames load both, so nothing else stands in the
// way), a link the frame follows goes to the system opener instead, and
// another view of the scheme may be loaded.
TEST(ViewsDesktop, ViewFramesCannotNavigateAway) {
  const std::string arrived = views::new_view_id();
  ASSERT_FALSE(views::register_artifact_view(*g_artifacts, arrived,
                                             "<script>parent.postMessage({type:'navigated'},'*')</script>"));
  const char* stay = R"(<script>
    window.addEventListener('message', (e) => { if (e.data === 'where') parent.postMessage({ type: 'here' }, '*'); });
  </script>)";
  // The control: the page's policy lets a frame of its own load the
  // loopback server, and only the navigation policy stops it.
  const std::size_t refused_before = refused();
  // A refused load fires no load event: the frame is not waited for.
  ASSERT_EQ(js("T.frame('direct-loopback', " + quoted(loopback() + "/direct") + ", {sandbox: null}); return true"),
            true);
  EXPECT_TRUE(pump_until([&] { return refused() > refused_before; }, std::chrono::seconds(10)))
      << "the navigation policy was never asked";
  enum class Way { assign, link };
  struct Case {
    const char* name;
    std::string target;
    Way way;
    bool allowed;
  };
  const Case cases[] = {
      {"loopback", loopback() + "/navigated", Way::assign, false},
      {"data", "data:text/html,<script>parent.postMessage({type:'navigated'},'*')<\\/script>", Way::assign, false},
      {"link", loopback() + "/followed", Way::link, false},
      {"another-view", url_of(views::kArtifactPrefix, arrived), Way::assign, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = views::new_view_id();
    const std::string leave = c.way == Way::assign
                                  ? "location.href = " + quoted(c.target) + ";"
                                  : "const a = document.createElement('a'); a.href = " + quoted(c.target) +
                                        "; document.body.appendChild(a); a.click();";
    // It leaves once loaded: a frame that starts a navigation while its
    // document is still loading fires no load event when that is refused.
    ASSERT_FALSE(views::register_artifact_view(
        *g_artifacts, id,
        std::string(stay) + "<body><script>addEventListener('load', () => setTimeout(() => { " +
            "parent.postMessage({type:'leaving'},'*'); " + leave + " }, 0));</script>"));
    const std::size_t before = refused();
    frame(c.name, url_of(views::kArtifactPrefix, id));
    ASSERT_EQ(js(std::string("return (await T.next('") + c.name + "', 'leaving')).type"), "leaving");
    if (c.allowed) {
      EXPECT_EQ(js(std::string("return (await T.next('") + c.name + "', 'navigated')).type"), "navigated");
      continue;
    }
    // The policy stopped the load; a followed link it handed to the opener.
    EXPECT_TRUE(pump_until(
        [&] {
          if (c.way == Way::assign) return refused() > before;
          const auto o = opened();
          return std::find(o.begin(), o.end(), c.target) != o.end();
        },
        std::chrono::seconds(10)))
        << "the navigation policy was never asked";
    // The frame still holds the view's document and nothing was loaded.
    js(std::string("return T.post('") + c.name + "', 'where')");
    EXPECT_EQ(js(std::string("return (await T.next('") + c.name + "', 'here')).type"), "here");
    EXPECT_EQ(js(std::string("return T.types('") + c.name + "').includes('navigated')"), false);
  }
  EXPECT_EQ(opened(), std::vector<std::string>{loopback() + "/followed"});
  // An e-mail's refresh to the network is refused the same way.
  const std::string email = views::new_view_id();
  ASSERT_FALSE(views::register_email_view(
      *g_emails, email, "<meta http-equiv='refresh' content='0;url=" + loopback() + "/refreshed'><p>mail</p>", false));
  const std::size_t before_refresh = refused();
  frame("refresh", url_of(views::kEmailPrefix, email));
  EXPECT_TRUE(pump_until([&] { return refused() > before_refresh; }, std::chrono::seconds(10)));
  EXPECT_TRUE(requests().empty()) << requests().front();
}

namespace {

// Forwards to the real print host and keeps the specs of the windows opened.
struct RecordingHost : views::PrintHost {
  std::shared_ptr<views::PrintHost> inner;
  std::mutex mu;
  std::vector<views::PrintWindowSpec> specs;
  void open(const views::PrintWindowSpec& spec,
            std::function<void(std::shared_ptr<views::PrintWindow>, std::string)> done) override {
    {
      std::lock_guard lock(mu);
      specs.push_back(spec);
    }
    inner->open(spec, std::move(done));
  }
  void save_pdf_dialog(const std::string& name, std::function<void(std::optional<std::string>)> done) override {
    inner->save_pdf_dialog(name, std::move(done));
  }
};

template <class T>
T pump_for(std::future<T>& f, std::chrono::seconds limit = 60s) {
  EXPECT_TRUE(pump_until([&] { return f.wait_for(0s) == std::future_status::ready; }, limit));
  return f.get();
}

}  // namespace

// Printing straight to the chosen file writes a PDF whose text is the
// artifact's; the window and the view are gone afterwards.
TEST(ViewsDesktop, PrintToPdfWritesTheArtifactsText) {
  auto host = std::make_shared<RecordingHost>();
  host->inner = views::make_gtk_print_host(g_handle);
  views::PrintService service(g_artifacts, views::PrintTuning{20s, 50ms});
  service.set_host(host);
  const fs::path out = fs::temp_directory_path() / ("views-print-" + views::new_view_id() + ".pdf");
  views::PrintJob job;
  job.target = views::PrintJob::Target::pdf_file;
  job.pdf_path = out.string();
  const std::string html =
      "<!doctype html><title>t</title><h1>Quarterly sales</h1><p>Revenue rose by twelve percent.</p>"
      "<script>document.body.insertAdjacentHTML('beforeend', '<p>Written by the artifact script.</p>')</script>";
  auto done = boost::asio::co_spawn(rt::executor(),
                                    views::print_artifact_html(service, html, views::clamp_page(595, 842), job),
                                    boost::asio::use_future);
  auto error = pump_for(done);
  ASSERT_FALSE(error) << *error;
  ASSERT_TRUE(fs::exists(out));
  const std::string cmd = "pdftotext -layout '" + out.string() + "' -";
  std::string text;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  for (const char* s : {"Quarterly sales", "Revenue rose by twelve percent.", "Written by the artifact script."})
    EXPECT_NE(text.find(s), std::string::npos) << s << " in:\n" << text;
  fs::remove(out);
  ASSERT_EQ(host->specs.size(), 1u);
  EXPECT_EQ(host->specs[0].size.width, (595 - 72) * 96.0 / 72.0);
  EXPECT_TRUE(pump_until([] { return views::open_print_windows().empty(); }, 10s));
  EXPECT_EQ(g_artifacts->get(host->specs[0].url.substr(host->specs[0].url.rfind('/') + 1)), std::nullopt);
}

// An artifact that never finishes loading (an image from a server that
// never answers) fails at the load limit; its window closes and its id
// answers 404 afterwards.
TEST(ViewsDesktop, PrintWindowThatNeverLoadsFailsAtTheLimit) {
  auto host = std::make_shared<RecordingHost>();
  host->inner = views::make_gtk_print_host(g_handle);
  views::PrintService service(g_artifacts, views::PrintTuning{5s, 50ms});
  service.set_host(host);
  const std::string html = "<p>waiting</p><img src='" + silent_rendition_source() + "a.png'>";
  auto done = boost::asio::co_spawn(rt::executor(), views::artifact_print(service, html, {}), boost::asio::use_future);
  auto error = pump_for(done);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, views::kNotLoaded);
  EXPECT_GE(g_silent.accepted(), 1) << "the image was never asked for";
  ASSERT_EQ(host->specs.size(), 1u);
  const std::string id = host->specs[0].label.substr(std::string("artifact-print-").size());
  ASSERT_TRUE(views::is_view_id(id));
  EXPECT_TRUE(was_served("200 /artifact/" + id));
  EXPECT_EQ(views::handle_artifact_request(*g_source, "GET", url_of(views::kArtifactPrefix, id)).status, 404);
  EXPECT_TRUE(pump_until([] { return views::open_print_windows().empty(); }, 10s));
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <pages folder>\n", argv[0]);
    return 2;
  }
  const fs::path pages = argv[1];

  g_source = std::make_shared<views::ViewSource>();
  g_source->apps = g_apps;
  g_source->emails = g_emails;
  g_source->artifacts = g_artifacts;
  g_source->app_origins = views::app_origins();
  g_source->app_policy = "default-src 'self'; img-src 'self' data: " + silent_rendition_source();
  g_source->version = "0.0.1";
  auto scheme = views::artifact_protocol(g_source);

  platform::Builder b;
  b.register_uri_scheme(std::string(views::kViewScheme),
                        [scheme](platform::SchemeRequest req, platform::SchemeResponder resp) {
                          std::string path = req.path;
                          scheme(std::move(req), platform::SchemeResponder([path, resp](platform::SchemeResponse r) {
                                   g_seen.with([&](Seen& s) {
                                     return s.served.push_back(std::to_string(r.status) + " " + path), 0;
                                   });
                                   resp.respond(std::move(r));
                                 }));
                        });
  b.plugin(views::ipc_guard_plugin(views::app_origins()));
  b.assets({[pages](std::string_view path) -> std::optional<platform::Asset> {
              const std::string p(path);
              if (p != "/host.html" && p != "/host.js") return std::nullopt;
              auto bytes = read_file(pages / p.substr(1));
              if (!bytes) return std::nullopt;
              return platform::Asset{std::move(*bytes), mime_of(p)};
            },
            [](std::string_view) -> std::string {
              // The srcdoc frames inherit this policy; their probes are inline.
              // Frames may load the loopback server and data: documents, so
              // that what keeps view frames off them is the navigation policy.
              return "default-src 'none'; script-src 'self' 'unsafe-inline'; connect-src 'self' ipc: "
                     "http://ipc.localhost; frame-src wendral-artifact: data: http://127.0.0.1:*";
            }});
  b.invoke_handler([](Invocation inv) {
    g_seen.with([&](Seen& s) { return s.commands.push_back(inv.command), 0; });
    inv.responder.ok("reached");
    return true;
  });
  b.opener([](const std::string& url) { g_seen.with([&](Seen& s) { return s.opened.push_back(url), 0; }); });
  WindowConfig main;
  main.label = "main";
  main.url = "host.html";
  main.title = "views host";
  main.width = 1000;
  main.height = 800;
  b.window(main);
  platform::Tuning tuning;
  tuning.ephemeral = true;
  b.tuning(tuning);
  auto app_slot = std::make_shared<platform::App*>(nullptr);
  b.setup([app_slot](AppHandle& h) -> std::optional<std::string> {
    log::set_sink(&recording_sink);
    g_handle = (*app_slot)->handle_ptr();
    g_main = h.window("main");
    int rc = 1;
    if (!g_main || !wait_for_page(*g_main))
      std::fprintf(stderr, "the host page did not load\n");
    else
      rc = RUN_ALL_TESTS();
    g_main.reset();
    h.exit(rc);
    return std::nullopt;
  });
  auto app = b.build();
  *app_slot = app.get();
  const int rc = app->run();
  g_handle.reset();
  g_server.stop();
  g_silent.stop();
  return rc;
}
