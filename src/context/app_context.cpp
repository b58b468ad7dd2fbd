// The compiled-in application context: configuration, policy, package and
// permission table, built on the context thread.
#include "context/app_context.hpp"

#include <pthread.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "context/build_config.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"

namespace wendral::context {

namespace bc = build_config;

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may contain a hyphen: "1.2.3-rc.1+b-5" gives build
  // "b-5", then pre "rc.1", then the core "1.2.3". Both parts must be non-empty when their sign is
  // present, but their characters are not checked.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (v.build.empty()) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return std::nullopt;
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const auto num = core.substr(0, dot);
    // A lone "0" is accepted, but "01" is not.
    if (num.empty() || (num.size() > 1 && num[0] == '0')) return std::nullopt;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), *parts[i]);
    // Catches a number too large for 64 bits as well as trailing characters; a sign is refused
    // too, since from_chars takes none for an unsigned value.
    if (ec != std::errc{} || end != num.data() + num.size()) return std::nullopt;
    core = i < 2 ? core.substr(dot + 1) : std::string_view{};
  }
  return v;
}

TitleBarStyle parse_title_bar_style(std::string_view text) {
  std::string t = ascii::to_lower(text);
  if (t == "overlay") return TitleBarStyle::overlay;
  if (t == "transparent") return TitleBarStyle::transparent;
  return TitleBarStyle::visible;
}

const MakerHosts& maker_hosts() {
  // Built on the first call and kept until exit, so callers may hold the reference.
  static const MakerHosts hosts{std::string(bc::kApiOrigin), std::string(bc::kAuthOrigin),
                                std::string(bc::kDownloadsOrigin)};
  return hosts;
}

CspSources default_csp_sources() {
  CspSources s;
  s.api = bc::kApiOrigin;
  s.auth = bc::kAuthOrigin;
  s.stripe_api = bc::kStripeApi;
  s.stripe_network = bc::kStripeNetwork;
  s.stripe_script = bc::kStripeScript;
  s.stripe_hooks = bc::kStripeHooks;
  s.sentry_ingest = bc::kSentryIngest;
#if defined(WENDRAL_LOOPBACK_CLOUD)
  s.loopback_cloud = {"http://127.0.0.1:*", "http://localhost:*"};
#endif
  return s;
}

// Directives must be joined by exactly "; ", because policy_with_hashes splits the text on that.
// Sources are pasted in unchecked, so each has to be a complete origin without a trailing slash
// where a path follows.
std::string build_csp(const CspSources& s) {
  const std::string page = s.page_scheme + ":";
  std::string loop_images, loop_origins;
  for (const auto& o : s.loopback_cloud) {
    // Every piece starts with its own space, so an empty list leaves the policy unchanged. Images
    // are limited to these two path prefixes, while connections get the whole origin.
    loop_images += " " + o + "/v2/attachment-renditions/ " + o + "/v2/favicons/";
    loop_origins += " " + o;
  }
  std::string p;
  p += "default-src 'self' " + page + " ipc:";
  p += "; style-src 'self' 'unsafe-inline'";
  p += "; font-src 'self' data:";
  p += "; img-src 'self' data: blob: " + s.api + "/v2/attachment-renditions/ " + s.api + "/v2/favicons/" + loop_images;
  p += "; media-src 'self' blob:";
  p += "; connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost " + s.stripe_api + " " +
       s.stripe_network + " " + s.sentry_ingest + " " + s.auth + " " + s.api + loop_origins;
  // No remote script origin: a script from another origin would run with
  // every command of the main window within reach.
  p += "; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'";
  p += "; frame-src 'self' " + s.stripe_script + " " + s.stripe_hooks +
       " wendral-artifact://localhost http://wendral-artifact.localhost";
  p += "; object-src 'none'; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
  return p;
}

// Appends the hashes to the first script-src directive. Once a hash is present, browsers that
// support hashes ignore 'unsafe-inline' there, so an inline script runs only if its hash is
// listed.
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
  std::string extra;
  for (const auto& h : hashes) {
    extra += ' ';
    extra += h.source;
  }
  std::string out(policy);
  std::size_t at = 0;
  for (;;) {
    const std::size_t start = at;
    const std::size_t end = out.find("; ", start);
    const std::string_view directive =
        std::string_view(out).substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The trailing space in the test keeps "script-src-elem" from being taken for script-src.
    if (directive.starts_with("script-src ") || directive == "script-src") {
      // The directive views the string being changed, so it must not be used after this insert.
      out.insert(start + directive.size(), extra);
      return out;
    }
    if (end == std::string::npos) break;
    at = end + 2;
  }
  // A bare script-src would block every script, so without hashes the policy is returned as it
  // came.
  if (hashes.empty()) return out;
  return out + (out.empty() ? "" : "; ") + "script-src" + extra;
}

std::string AppContext::content_security_policy(std::string_view path) const {
  // Without an asset table there are no hashes to add, and the configured policy is served as it
  // stands.
  if (!assets) return config.csp;
  return policy_with_hashes(config.csp, assets->csp_hashes(path));
}

namespace {

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    // The casts to unsigned bytes matter: a negative char would be sign-extended and overwrite the
    // bits of its neighbours.
    const std::uint32_t n = (std::uint8_t(in[i]) << 16) | (std::uint8_t(in[i + 1]) << 8) | std::uint8_t(in[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
  }
  // One or two bytes are left over and padded to four characters. "Ma" gives the 24 bits 4D 61 00,
  // whose first three groups 19, 22 and 4 encode as "TWE", followed by "=".
  if (i < in.size()) {
    std::uint32_t n = std::uint8_t(in[i]) << 16;
    if (i + 1 < in.size()) n |= std::uint8_t(in[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

AppContext build_app_context(const AssetDescriptor& assets) {
  AppContext ctx;
  AppConfig& c = ctx.config;
  c.productName = "Wendral";
  c.mainBinaryName = "Wendral";
  c.version = bc::kVersion;
  c.identifier = bc::kIdentifier;
  // The default label "main" is also the window pattern of the main capability, so the two have to
  // change together or this window loses its grants.
  c.windows.emplace_back();  // "main", every field at its compiled-in value
  c.csp = build_csp(default_csp_sources());
  c.devUrl = "http://localhost:5173/";
  c.frontendDist = "../dist";
  c.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                   "icons/icon.ico"};
  c.plugins = Json::object();
  c.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({"wendral"})}}}};
  c.plugins["updater"] = Json{{"endpoints", Json::array({std::string(bc::kDownloadsOrigin) + "/desktop/latest.json"})},
                              {"pubkey", base64(bc::kUpdaterPublicKeyFile)},
                              {"windows", Json{{"installMode", "passive"}}}};
  ctx.assets = std::make_shared<const AssetProvider>(assets);
  // A version that does not parse becomes 0.0.0 here, while the configuration keeps the original
  // text.
  ctx.package = PackageInfo{"Wendral", parse_semver(bc::kVersion).value_or(SemVer{}), std::string(bc::kAuthors),
                            "Wendral desktop client", "wendral-desktop"};
  // Throws if the permission table names something unknown, in which case no context is produced.
  ctx.acl = std::make_shared<const CommandAcl>(build_command_acl());
  ctx.defaultWindowIcon = bc::kDefaultIcon;
  return ctx;
}

void run_context_builder_thread(const AssetDescriptor& assets, ContextSlot slot) {
  *slot = build_app_context(assets);
  // Gives up this reference at once; the built context lives on only through the slot's other
  // owners.
  slot.reset();
}

namespace {

// Lives on the starting thread's stack and points at its arguments, which holds only because that
// thread joins before returning.
struct ThreadArgs {
  const std::function<AppContext()>* work;
  const ContextFailureHook* on_failure;
  std::optional<AppContext> result;
};

// No exception may leave a thread's start function, as that would end the process. Failures of the
// work are caught here and leave the result empty; the hook runs outside that try block and so
// must not throw.
void* context_thread_main(void* raw) {
  auto* args = static_cast<ThreadArgs*>(raw);
  pthread_setname_np(pthread_self(), kContextThreadName);
  try {
    args->result = (*args->work)();
  } catch (...) {
    auto failure = std::current_exception();
    try {
      // Rethrown only to reach the message for the log; the hook still receives the original
      // exception.
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      log::error("context", "context builder failed: {}", e.what());
    } catch (...) {
      log::error("context", "context builder failed");
    }
    // The hook is optional, and calling an empty std::function would itself throw.
    if (*args->on_failure) (*args->on_failure)(failure);
  }
  return nullptr;
}

}  // namespace

std::optional<AppContext> run_on_context_thread(const std::function<AppContext()>& work,
                                                const ContextFailureHook& on_failure) {
  ThreadArgs args{&work, &on_failure, std::nullopt};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &args);
    // The attributes are no longer needed once the thread is created. The result is not stored in
    // rc, which must still hold the outcome of the creation.
    pthread_attr_destroy(&attr);
    if (rc == 0) {
      // Joining makes the thread's write to the result visible here and keeps args alive for as
      // long as the thread uses it.
      pthread_join(thread, nullptr);
      return std::move(args.result);
    }
  }
  // The pthread calls return their error code instead of setting errno, so rc is what gets
  // described. The "8MiB" is plain text and has to be changed along with kContextThreadStack.
  throw ContextThreadError(fmt::format("unable to create thread with 8MiB stack: {} (os error {})",
                                       std::strerror(rc), rc));
}

}  // namespace wendral::context
