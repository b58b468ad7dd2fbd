// Tests of the compiled-in configuration, the page policy and the context thread.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "context/app_context.hpp"
#include "context/embedded.hpp"

// Builds the application context from the fixture assets and checks its settings, its content
// policy and the thread it is built on. Most tests build their own context and read plain values
// from it. The policy tests split the text into directives so that order and content can be
// compared one by one. The thread tests record what the work sees from inside, cover a builder
// that throws, and end with a child process in which the thread cannot start.
WENDRAL_DECLARE_ASSET_IMAGE(wendral_fixture_assets)

using namespace wendral::context;

namespace {

// Splits on "; " and keeps the order. "a; b" gives "a" and "b", an empty policy gives one empty
// item, and a trailing separator adds an empty one, so stray separators show up in the count.
std::vector<std::string> directives(std::string_view policy) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= policy.size()) {
    auto end = policy.find("; ", at);
    out.emplace_back(policy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 2;
  }
  return out;
}

const AssetDescriptor& fixture() {
  // A refused image makes value() throw, so the test that asked first fails at once.
  static const AssetDescriptor d = parse_asset_image(WENDRAL_ASSET_IMAGE(wendral_fixture_assets)).value();
  return d;
}

}  // namespace

TEST(AppContext, MainWindowAndPackage) {
  const AppContext ctx = build_app_context(fixture());
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 832);
  EXPECT_EQ(w.minWidth, 720);
  EXPECT_EQ(w.minHeight, 480);
  // No maximum is set, which is not the same as a maximum of zero.
  EXPECT_FALSE(w.maxWidth);
  EXPECT_FALSE(w.maxHeight);
  EXPECT_FALSE(w.dragDropEnabled);
  EXPECT_FALSE(w.useHttpsScheme);
  EXPECT_TRUE(w.decorations && w.visible && w.focus && w.resizable);
  EXPECT_EQ(w.titleBarStyle, TitleBarStyle::overlay);
  EXPECT_EQ(w.title, "Wendral");

  EXPECT_EQ(ctx.config.productName, "Wendral");
  EXPECT_EQ(ctx.config.mainBinaryName, "Wendral");
  EXPECT_EQ(ctx.config.version, "0.1.375");
  // Must stay in step with the version text above; both have to change on a new version.
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 375, "", ""}));
  EXPECT_EQ(ctx.package.name, "Wendral");
  EXPECT_EQ(ctx.package.packageName, "wendral-desktop");
  EXPECT_EQ(ctx.package.description, "Wendral desktop client");
  EXPECT_FALSE(ctx.package.authors.empty());
  EXPECT_EQ(ctx.config.identifier.size(), 18u);
  EXPECT_EQ(ctx.config.devUrl, "http://localhost:5173/");
  EXPECT_EQ(ctx.config.frontendDist, "../dist");
  EXPECT_EQ(ctx.config.bundleIcons.size(), 5u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html"));
  ASSERT_TRUE(ctx.acl);
  EXPECT_TRUE(ctx.acl->resolve_command_access("host_os", "main", true).allowed);
  // An icon of all-transparent pixels would mean the file was not read.
  EXPECT_TRUE(std::any_of(ctx.defaultWindowIcon.begin(), ctx.defaultWindowIcon.end(), [](auto b) { return b != 0; }));
}

TEST(AppContext, RefusalInThePlatformHookShape) {
  const AppContext ctx = build_app_context(fixture());
  // The window comes first here and the command second, the reverse of resolve_command_access.
  // Both are text, so swapped arguments would still compile.
  EXPECT_EQ(ctx.acl->refusal_for("menubar", "chat_stream"), "Command chat_stream not allowed by ACL");
  // An allowed call gives no value, not an empty string.
  EXPECT_EQ(ctx.acl->refusal_for("main", "chat_stream"), std::nullopt);
  EXPECT_EQ(ctx.acl->refusal_for("main", "chat_stream", /*local_page=*/false), "Command chat_stream not allowed by ACL");
}

TEST(AppContext, PluginSettings) {
  const AppContext ctx = build_app_context(fixture());
  const auto& p = ctx.config.plugins;
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(p["deep-link"]["desktop"]["schemes"], wendral::Json::array({"wendral"}));
  const auto& u = p["updater"];
  ASSERT_EQ(u["endpoints"].size(), 1u);
  const std::string endpoint = u["endpoints"][0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://"));
  // Built from the host table, so the test follows a change of host and fixes only the path.
  EXPECT_EQ(endpoint, maker_hosts().downloads + "/desktop/latest.json");
  EXPECT_EQ(u["windows"]["installMode"], "passive");
  // The key is the whole minisign public-key file in base64.
  const std::string pubkey = u["pubkey"].get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_TRUE(pubkey.starts_with("dW50cnVzdGVkIGNvbW1lbnQ6"));  // "untrusted comment:"
}

TEST(AppContext, PolicyKeepsDirectiveOrderAndAddsPageHashesToScriptSrc) {
  const AppContext ctx = build_app_context(fixture());
  const auto& api = maker_hosts().api;
  const auto d = directives(ctx.config.csp);
  // The checks below use fixed positions in this list, such as 3 for img-src and 6 for script-src,
  // so a new directive shifts them.
  ASSERT_EQ(d.size(), 12u);
  const char* names[] = {"default-src", "style-src", "font-src", "img-src", "media-src", "connect-src", "script-src",
                         "frame-src", "object-src", "base-uri", "form-action", "frame-ancestors"};
  // The added space makes the whole name match, so "script-src-elem" would not pass for
  // "script-src".
  for (std::size_t i = 0; i < d.size(); ++i) EXPECT_TRUE(d[i].starts_with(std::string(names[i]) + " ")) << d[i];
  EXPECT_EQ(d[0], "default-src 'self' wendral-app: ipc:");
  std::string loopback_images;
#if defined(WENDRAL_LOOPBACK_CLOUD)
  // A build with the loopback setting allows both spellings of the local host, each with the same
  // two paths as the API host. In other builds the string stays empty and the comparison below is
  // unchanged.
  loopback_images = " http://127.0.0.1:*/v2/attachment-renditions/ http://127.0.0.1:*/v2/favicons/"
                    " http://localhost:*/v2/attachment-renditions/ http://localhost:*/v2/favicons/";
  EXPECT_TRUE(d[5].ends_with(maker_hosts().api + " http://127.0.0.1:* http://localhost:*")) << d[5];
#else
  EXPECT_TRUE(d[5].ends_with(maker_hosts().auth + " " + maker_hosts().api)) << d[5];
#endif
  EXPECT_EQ(d[3], "img-src 'self' data: blob: " + api + "/v2/attachment-renditions/ " + api + "/v2/favicons/" +
                      loopback_images);
  // The artifact view server looks for this one source by its form.
  EXPECT_NE(d[3].find(" https://"), std::string::npos);
  EXPECT_EQ(d[6], "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'");  // no remote script origin
  EXPECT_EQ(d[11], "frame-ancestors 'none'");
  EXPECT_NE(d[7].find("wendral-artifact://localhost http://wendral-artifact.localhost"), std::string::npos);

  const std::string served = ctx.content_security_policy("/index.html");
  const auto s = directives(served);
  ASSERT_EQ(s.size(), d.size());
  std::string want = d[6];
  // Appended in the provider's order, global hashes first. Browsers that honour hashes ignore
  // 'unsafe-inline' once one is present, so an inline script whose hash is left out would not run.
  for (const auto& h : ctx.assets->csp_hashes("/index.html")) want += " " + std::string(h.source);
  EXPECT_EQ(s[6], want);
  for (std::size_t i = 0; i < d.size(); ++i)
    if (i != 6) {
      // Adding hashes may touch script-src alone; every other directive is served as configured.
      EXPECT_EQ(s[i], d[i]);
    }
  // Without hashes the policy stays as it is, and no empty script-src is added, which would block
  // all scripts.
  EXPECT_EQ(policy_with_hashes("default-src 'self'", {}), "default-src 'self'");
  const CspHash h{CspHash::Kind::script, "'sha256-x'"};
  // When script-src is missing, a new one is put at the end with the hashes alone; the sources of
  // default-src are not copied into it.
  EXPECT_EQ(policy_with_hashes("default-src 'self'", std::span(&h, 1)), "default-src 'self'; script-src 'sha256-x'");
}

TEST(AppContext, SemverAndTitleBarStyleParsing) {
  EXPECT_EQ(parse_semver("1.2.3-rc.1+b5"), (SemVer{1, 2, 3, "rc.1", "b5"}));
  // Refused are missing or extra parts, a leading zero, a letter, an empty pre-release after the
  // hyphen, and a sign.
  for (std::string_view bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "-1.2.3"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  EXPECT_EQ(parse_title_bar_style("OVERLAY"), TitleBarStyle::overlay);
  EXPECT_EQ(parse_title_bar_style("Transparent"), TitleBarStyle::transparent);
  // Case is ignored for known names, and an unknown one falls back to visible instead of failing.
  EXPECT_EQ(parse_title_bar_style("anything"), TitleBarStyle::visible);
}

namespace {
// What the context thread's work sees of its own thread.
struct ThreadSeen {
  std::string name;
  // Stays zero if the thread's attributes cannot be read, so the stack check then fails.
  std::size_t stack = 0;
  // Starts as true so that work which never ran cannot pass for work on another thread.
  bool main = true;
};
ThreadSeen this_thread(pthread_t main) {
  ThreadSeen t;
  // Linux limits a thread name to 15 characters and a closing zero.
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  t.name = name;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &t.stack);
    // pthread_getattr_np may allocate inside attr, so each successful call needs this.
    pthread_attr_destroy(&attr);
  }
  t.main = pthread_equal(pthread_self(), main) != 0;
  return t;
}
}  // namespace

TEST(AppContext, BuiltOnANamedEightMebibyteStackThread) {
  // Taken before the context thread starts, as the work compares its own id with this one.
  const pthread_t main = pthread_self();
  ThreadSeen seen;
  auto ctx = run_on_context_thread([&] {
    seen = this_thread(main);
    return build_app_context(fixture());
  });
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->config.windows.at(0).label, "main");
  EXPECT_EQ(ctx->assets->get("/about.html"), std::string("<!doctype html><p>no inline scripts here</p>\n"));
  EXPECT_FALSE(seen.main);
  EXPECT_EQ(seen.name, kContextThreadName);
  EXPECT_EQ(seen.stack, kContextThreadStack);

  ContextSlot slot = std::make_shared<std::optional<AppContext>>();
  // A second owner, so the result can still be read after the slot has been moved away.
  ContextSlot keep = slot;
  // Reading the slot straight after this call relies on the builder having finished when it
  // returns.
  run_context_builder_thread(fixture(), std::move(slot));
  EXPECT_EQ(keep.use_count(), 1);  // the builder released its reference
  EXPECT_TRUE(keep->has_value());
}

// A failing builder: the hook sees the failure on the context thread itself,
// and no context comes back.
TEST(AppContext, BuilderFailureIsSeenOnTheContextThread) {
  const pthread_t main = pthread_self();
  ThreadSeen hook_thread;
  std::string what;
  // The return type must be written out: a lambda that only throws would otherwise be deduced to
  // return void.
  auto ctx = run_on_context_thread([]() -> AppContext { throw std::runtime_error("asset table unreadable"); },
                                   [&](std::exception_ptr e) {
                                     hook_thread = this_thread(main);
                                     try {
                                       // An exception_ptr cannot be inspected directly; rethrowing
                                       // it is the way to reach the message.
                                       std::rethrow_exception(e);
                                     } catch (const std::exception& ex) {
                                       what = ex.what();
                                     }
                                   });
  EXPECT_FALSE(ctx);
  EXPECT_EQ(what, "asset table unreadable");
  EXPECT_FALSE(hook_thread.main);
  EXPECT_EQ(hook_thread.name, kContextThreadName);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// In a child: with no address space left for an 8 MiB stack, try to start the
// context thread; exit 7 after writing the error it reports.
[[noreturn]] static void start_without_room_for_the_stack() {
  long pages = 0;
  // The first number in statm is the size of the whole address space in pages, which is the amount
  // RLIMIT_AS limits.
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  // Leaves 1 MiB above the present size: enough for small allocations, but far too little for an 8
  // MiB stack.
  const rlimit lim{now + (1 << 20), now + (1 << 20)};
  // Each way out has its own code: 3 for a failed setup, 4 if the work ran after all, 5 if no
  // ContextThreadError was thrown, and 7 for the expected error.
  if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0) std::_Exit(3);
  try {
    run_on_context_thread([]() -> AppContext { std::_Exit(4); });
  } catch (const ContextThreadError& e) {
    // The parent matches its pattern against the child's stderr, so the message goes there with
    // nothing added.
    std::fputs(e.what(), stderr);
    std::_Exit(7);
  }
  std::_Exit(5);
}

// The thread that cannot start is an error naming the system's reason.
TEST(AppContextDeathTest, ThreadThatCannotStartIsAnError) {
  // The fast style forks without running the test binary again, so the child measures the address
  // space it inherited.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Anchored at both ends, so other output on stderr would fail the match; the reason's wording is
  // left open, but a number must follow it.
  EXPECT_EXIT(start_without_room_for_the_stack(), ::testing::ExitedWithCode(7),
              "^unable to create thread with 8MiB stack: .+ \\(os error [0-9]+\\)$");
}
#endif
