// Updater plugin: manifest check, download with progress, signature check, atomic replacement.
#include "plugins/updater.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "net/url.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "plugins/common.hpp"
#include "plugins/minisign.hpp"

namespace wendral::plugins {
namespace fs = std::filesystem;

// ---- versions ---------------------------------------------------------------

namespace {
// Finds out whether a newer program version exists, downloads it, checks its signature and puts it
// in the place of the program file. The plugin's commands hand out numeric ids: a check stores
// what it found under one, a download stores its file under another, and an install needs both, so
// the URL and signature used come from the stored check and not from the caller. Arguments are
// read before the work moves to the blocking pool; a mutex guards the two maps and the id counter
// they share. The signature is checked after the download and again on the copy that replaces the
// program.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
bool ident_ok(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}
// Refuses leading zeros, so "0" passes and "01" does not. The 19-digit cap keeps stoull from
// throwing: 9999999999999999999 still fits in 64 bits, while some 20-digit numbers do not.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return std::stoull(std::string(s));
}
// Keeps empty pieces, so "1..2" gives "1", "" and "2", and empty text gives one empty piece. The
// callers rely on this to refuse stray dots. The pieces are views into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
    if (i == std::string_view::npos) return out;
    start = i + 1;
  }
}
}  // namespace

// Cuts from the right end inwards. "v1.2.3-beta.1+sha" loses the "v", then gives build "sha", then
// pre "beta" and "1", and leaves "1.2.3" for the three numbers.
std::optional<SemVer> SemVer::parse(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  SemVer v;
  // The build part goes first because it may itself hold a dash: in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    for (auto id : split(v.build, '.'))
      if (!ident_ok(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      // A numeric identifier with a leading zero is refused. compare() depends on this when it
      // ranks numbers by their length.
      if (!ident_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a, v.minor = *b, v.patch = *c;
  return v;
}

int SemVer::compare(const SemVer& o) const {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int r = cmp(major, o.major)) return r;
  if (int r = cmp(minor, o.minor)) return r;
  if (int r = cmp(patch, o.patch)) return r;
  // A pre-release sorts before its release.
  if (pre.empty() || o.pre.empty()) return pre.empty() == o.pre.empty() ? 0 : pre.empty() ? 1 : -1;
  // The first differing identifier decides. Numbers are compared as text, so they have no size
  // limit: with no leading zeros the longer one is larger, which puts "9" before "10", and equal
  // lengths compare digit by digit.
  for (size_t i = 0; i < pre.size() && i < o.pre.size(); ++i) {
    bool an = all_digits(pre[i]), bn = all_digits(o.pre[i]);
    if (an && bn) {
      if (pre[i].size() != o.pre[i].size()) return cmp(pre[i].size(), o.pre[i].size());
      if (int r = cmp(pre[i], o.pre[i])) return r;
    } else if (an != bn) {
      return an ? -1 : 1;  // numeric identifiers sort first
    } else if (int r = cmp(pre[i], o.pre[i])) {
      return r;
    }
  }
  // With an equal common part the shorter list sorts first, so 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return cmp(pre.size(), o.pre.size());
}

std::string SemVer::str() const {
  std::string s = fmt::format("{}.{}.{}", major, minor, patch);
  for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

// ---- HTTP -------------------------------------------------------------------

namespace {

// Runs before a transfer is set up, for the manifest and for the download alike. Plain http passes
// only for a loopback host and only when the configuration allows it. The scheme error names the
// origin, not the full URL.
void check_fetch_url(const UpdaterConfig& config, const std::string& url, const char* what) {
  auto parsed = net::parse_url(url);
  if (!parsed) throw UpdaterError(fmt::format("the {} URL is not valid: {}", what, parsed.error()));
  const auto& u = *parsed;
  if (u.scheme == "https") return;
  bool loopback = u.host == "127.0.0.1" || u.host == "localhost" || u.host == "[::1]";
  if (u.scheme == "http" && loopback && config.allow_loopback_http) return;
  throw UpdaterError(fmt::format("the {} URL must use https: {}", what, u.origin()));
}

// setup_transfer joins name and value into one C string for curl. A line break in the value would
// begin another header there, and a NUL would cut the value short, so either one throws.
void check_header(const std::string& name, const std::string& value) {
  if (name.empty()) throw UpdaterError("a request header has an empty name");
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c)))
      throw UpdaterError(fmt::format("request header name `{}` is not valid", name));
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      throw UpdaterError(fmt::format("request header `{}` holds a line break", name));
}

}  // namespace

// The static is set once, even when several threads arrive together, and the result is kept: after
// a failed start each later call returns false as well.
bool curl_ready() {
  // Before any easy handle: curl's own lazy init is not thread-safe.
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

namespace {

// Owns the curl handle and the header list for one request. curl keeps pointers to the list and to
// the error buffer, so after setup_transfer the object must stay where it is until the transfer
// has ended.
struct Transfer {
  CURL* curl = curl_ready() ? curl_easy_init() : nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {0};
  ~Transfer() {
    if (headers) curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

// Sets what both kinds of request share; the caller adds its write function and any further limits
// before perform().
void setup_transfer(Transfer& t, const UpdaterConfig& config, const std::string& url,
                    const HeaderList& headers) {
  if (!t.curl) throw UpdaterError("the HTTP library could not start");
  for (const auto& [n, v] : headers) {
    check_header(n, v);
    t.headers = curl_slist_append(t.headers, (n + ": " + v).c_str());
  }
  const char* protocols = config.allow_loopback_http ? "http,https" : "https";
  curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects are followed inside curl, where check_fetch_url does not see them, so the protocol
  // list has to be set for them too. Without the loopback option a redirect to plain http fails.
  curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, 5L);
  // Transfers run on pool threads, and curl must not use signals for its timeouts there.
  curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
  // This limits only the connection phase. The manifest request adds a limit for the whole
  // transfer; the download does not, so a large file may take longer than the timeout.
  curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT_MS, long(config.timeout.count()));
  curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(t.curl, CURLOPT_USERAGENT, ("wendral-desktop/" + config.current_version).c_str());
  if (t.headers) curl_easy_setopt(t.curl, CURLOPT_HTTPHEADER, t.headers);
}

// Throws when the transfer itself fails, preferring curl's detailed message to the general one. An
// HTTP error status is returned like any other unless the caller has set CURLOPT_FAILONERROR.
long perform(Transfer& t, const std::string& what) {
  CURLcode rc = curl_easy_perform(t.curl);
  if (rc != CURLE_OK)
    throw UpdaterError(fmt::format("{} failed: {}", what, t.error[0] ? t.error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Each placeholder may occur more than once. With current version 1.4.0,
// "/{{current_version}}/latest" becomes "/1.4.0/latest".
std::string fill(std::string url, const UpdaterConfig& c) {
  auto replace = [&](const std::string& key, const std::string& value) {
    for (size_t i; (i = url.find(key)) != std::string::npos;) url.replace(i, key.size(), value);
  };
  replace("{{current_version}}", c.current_version);
  replace("{{target}}", c.target);
  replace("{{arch}}", std::string(kTargetArch));
  return url;
}

// A missing key and a value of another type give the same empty result, so "notes": null counts as
// no notes.
std::optional<std::string> opt_string(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// An endpoint that fails with an UpdaterError is logged and the next one is tried. The first
// usable answer ends the search, including the answer that there is nothing newer, so later
// endpoints are not asked for a second opinion. When each one has failed, the last error is
// thrown.
std::optional<UpdateInfo> check_for_update(const UpdaterConfig& config, const HeaderList& headers) {
  auto current = SemVer::parse(config.current_version);
  if (!current) throw UpdaterError(fmt::format("the current version `{}` is not a semantic version",
                                               config.current_version));
  if (config.endpoints.empty()) throw UpdaterError("no update endpoint is configured");
  std::string last_error;
  for (const auto& endpoint : config.endpoints) {
    std::string url = fill(endpoint, config);
    try {
      check_fetch_url(config, url, "update manifest");
      Transfer t;
      setup_transfer(t, config, url, headers);
      std::string body;
      curl_easy_setopt(t.curl, CURLOPT_TIMEOUT_MS, long(config.timeout.count()));
      curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION,
                       +[](char* p, size_t s, size_t n, void* u) -> size_t {
                         auto* b = static_cast<std::string*>(u);
                         // Returning 0 for a non-empty block makes curl stop with a write error,
                         // which perform() throws as an UpdaterError. The body therefore stays
                         // within 8 MiB.
                         if (b->size() + s * n > (8u << 20)) return 0;  // a manifest is small
                         b->append(p, s * n);
                         return s * n;
                       });
      curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &body);
      long status = perform(t, "fetching the update manifest");
      // 204 is the server's way to say that there is no update; it carries no manifest to parse.
      if (status == 204) return std::nullopt;
      if (status != 200)
        throw UpdaterError(fmt::format("the update server answered HTTP {}", status));
      // Parsing runs with exceptions off, so broken JSON comes back as a discarded value and takes
      // the UpdaterError path to the next endpoint.
      Json manifest = Json::parse(body, nullptr, false);
      if (manifest.is_discarded() || !manifest.is_object())
        throw UpdaterError("the update manifest is not a JSON object");
      auto version_text = opt_string(manifest, "version");
      if (!version_text) throw UpdaterError("the update manifest has no version");
      auto version = SemVer::parse(*version_text);
      if (!version)
        throw UpdaterError(fmt::format("the update manifest's version `{}` is not a semantic version",
                                       *version_text));
      // An equal or older version is not offered. The build part does not count: 1.2.3+b against a
      // running 1.2.3 compares as 0 and gives nothing.
      if (version->compare(*current) <= 0) return std::nullopt;
      UpdateInfo info;
      info.current_version = config.current_version;
      info.version = *version_text;
      if (!info.version.empty() && (info.version[0] == 'v' || info.version[0] == 'V'))
        info.version.erase(0, 1);
      info.date = opt_string(manifest, "pub_date");
      info.body = opt_string(manifest, "notes");
      // A "platforms" object takes precedence over a top-level url and signature. If it lacks this
      // target, that is an error and the top-level pair is not used instead.
      const Json* entry = &manifest;
      if (auto p = manifest.find("platforms"); p != manifest.end() && p->is_object()) {
        auto e = p->find(config.target);
        if (e == p->end() || !e->is_object())
          throw UpdaterError(fmt::format("the update manifest has no entry for {}", config.target));
        entry = &*e;
      }
      auto u = opt_string(*entry, "url");
      auto s = opt_string(*entry, "signature");
      if (!u || !s) throw UpdaterError("the update manifest entry lacks a url or a signature");
      info.url = *u;
      info.signature = *s;
      info.raw = manifest;
      return info;
    } catch (const UpdaterError& e) {
      last_error = e.what();
      // Only the origin goes into the log, as the filled-in path and query may be long or private.
      auto parsed = net::parse_url(url);
      log::warn("plugins::updater", "update check at {} failed: {}",
                parsed ? parsed->origin() : std::string("(invalid URL)"), last_error);
    }
  }
  throw UpdaterError(last_error);
}

namespace {

// Owns a download folder and deletes it on the way out, errors included, until keep is set. From
// then on the caller has to remove it.
struct TempFolder {
  fs::path path;
  bool keep = false;
  TempFolder() {
    // mkdtemp overwrites the X characters in this string with a unique name and creates the folder
    // for the current user only.
    std::string t = (fs::temp_directory_path() / "wendral-update-XXXXXX").string();
    if (!::mkdtemp(t.data())) throw UpdaterError(fmt::format("cannot create a download folder: {}", std::strerror(errno)));
    path = t;
  }
  ~TempFolder() {
    if (keep) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An empty result means that the signature holds; a string tells why it does not. Key and
// signature texts that cannot be parsed end up as such a string too, so the callers have one
// failure path.
std::optional<std::string> verify(const UpdaterConfig& config, const UpdateInfo& update,
                                  const fs::path& file) {
  try {
    auto key = parse_minisign_public_key(config.pubkey);
    auto sig = parse_minisign_signature(update.signature);
    return minisign_verify_file(key, sig, file);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

// Order matters here: the file is closed before it is verified, "finished" is sent only after the
// signature holds, and the folder is kept only after that. An exception at an earlier point
// removes the folder with whatever was written.
fs::path download_update(const UpdaterConfig& config, const UpdateInfo& update,
                         const HeaderList& headers, const DownloadEvents& events) {
  check_fetch_url(config, update.url, "update download");
  TempFolder folder;
  fs::path file = folder.path / "update";
  struct Sink {
    std::ofstream out;
    const DownloadEvents* events;
    CURL* curl;
    bool started = false;
    // Runs at the first body block because the content length is known only once the response
    // headers are in. curl reports -1 for an unknown length, which becomes an empty optional.
    void start() {
      if (started) return;
      started = true;
      curl_off_t len = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
      if (events->started)
        events->started(len >= 0 ? std::optional<std::uint64_t>(std::uint64_t(len)) : std::nullopt);
    }
  };
  Transfer t;
  setup_transfer(t, config, update.url, headers);
  Sink sink{std::ofstream(file, std::ios::binary), &events, t.curl};
  if (!sink.out) throw UpdaterError("cannot write the download");
  // A status of 400 or above now fails the transfer itself, so an error page is not written out or
  // reported as progress.
  curl_easy_setopt(t.curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION,
                   +[](char* p, size_t s, size_t n, void* u) -> size_t {
                     auto* k = static_cast<Sink*>(u);
                     k->start();
                     k->out.write(p, std::streamsize(s * n));
                     // Returning 0 stops the transfer, so a full disk ends the download at once.
                     if (!k->out) return 0;
                     if (k->events->progress) k->events->progress(s * n);
                     return s * n;
                   });
  curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &sink);
  long status = perform(t, "downloading the update");
  // CURLOPT_FAILONERROR lets statuses below 400 through. This refuses the others, such as 204 or
  // 206, whose body is not the whole file.
  if (status != 200) throw UpdaterError(fmt::format("the update download answered HTTP {}", status));
  sink.start();  // an empty body still starts
  // Closing flushes the last buffered bytes, so a write error may show up only now. verify() opens
  // the file by its path and needs them on disk.
  sink.out.close();
  if (!sink.out) throw UpdaterError("cannot write the download");
  if (auto err = verify(config, update, file))
    throw UpdaterError(fmt::format("the update's signature is not valid: {}", *err));
  if (events.finished) events.finished();
  // Set last, so that an exception from the finished callback still removes the folder.
  folder.keep = true;
  return file;
}

// Copies the download next to the program, flushes it, verifies the copy and renames it over the
// program. Until the rename the old program is untouched, and each failure after the temporary
// file exists removes that file.
void install_update(const UpdaterConfig& config, const UpdateInfo& update, const fs::path& downloaded) {
  std::error_code ec;
  fs::path program = config.program.empty() ? fs::read_symlink("/proc/self/exe", ec) : config.program;
  if (ec || program.empty()) throw UpdaterError("cannot find the program file to replace");
  // Verify the very bytes that are renamed into place.
  fs::path dir = program.parent_path();
  // The copy must be in the program's own folder, because rename() works only within one file
  // system. A program called "tool" gives ".tool.update-XXXXXX", where mkstemp fills in the X
  // characters.
  std::string tmpl = (dir / ("." + program.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0)
    throw UpdaterError(fmt::format(
        "cannot install the update: the program folder {} is not writable ({}); install it with "
        "the system's package manager or download it again from the website",
        dir.string(), std::strerror(errno)));
  fs::path temp = tmpl;
  // For use only while fd is open; the failures after the close below remove the file themselves.
  // Callers turn errno into text first, before close and unlink can change it.
  auto fail = [&](const std::string& why) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw UpdaterError("cannot install the update: " + why);
  };
  std::ifstream in(downloaded, std::ios::binary);
  if (!in) fail("the download is gone");
  std::vector<char> buf(1 << 16);
  // The last read is usually short and puts the stream into a failed state, but gcount() still
  // tells how much arrived. A file of 100000 bytes is copied as 65536 and then 34464.
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    for (std::streamsize off = 0; off < in.gcount();) {
      // write() may take fewer bytes than offered or be interrupted by a signal, so the loop goes
      // on from off until the block is done.
      ssize_t n = ::write(fd, buf.data() + off, size_t(in.gcount() - off));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(std::strerror(errno));
      off += n;
    }
  }
  struct stat st{};
  // mkstemp creates the file readable and writable by its owner only. Without the old program's
  // mode, or 0755 when there is none, the new program could not be started.
  mode_t mode = ::stat(program.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  ::fchmod(fd, mode);
  // The data must reach the disk before the rename does; otherwise a crash could leave the
  // program's name on an incomplete file.
  if (::fsync(fd) != 0) fail(std::strerror(errno));
  ::close(fd);
  // The copy loop ends on a read error just as at the end of the file, so this check is also what
  // catches a truncated copy.
  if (auto err = verify(config, update, temp)) {
    ::unlink(temp.c_str());
    throw UpdaterError(fmt::format("the update's signature is not valid: {}", *err));
  }
  if (::rename(temp.c_str(), program.c_str()) != 0) {
    // Saved because unlink may overwrite errno.
    int e = errno;
    ::unlink(temp.c_str());
    throw UpdaterError(fmt::format("cannot install the update: cannot replace {}: {}",
                                   program.string(), std::strerror(e)));
  }
  // Syncing the folder makes the rename itself last through a crash. The program is already
  // replaced by now, so a failure here is not reported.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  std::error_code rm;
  // Removes the whole folder around the download, not just the file. The path passed in must
  // therefore be in a folder of its own, as download_update makes it.
  fs::remove_all(downloaded.parent_path(), rm);
  log::warn("plugins::updater", "installed update {} over {}", update.version, program.string());
}

// ---- plugin -----------------------------------------------------------------

UpdaterPlugin::UpdaterPlugin(UpdaterConfig config) : config_(std::move(config)) {
  // On the registering (main) thread, before any transfer starts.
  curl_ready();
}

// What is still in the map was downloaded but not taken by an install, so its temporary folder is
// removed here.
UpdaterPlugin::~UpdaterPlugin() {
  for (auto& [rid, d] : downloads_) {
    std::error_code ec;
    fs::remove_all(d.file.parent_path(), ec);
  }
}

// Returns a copy, which the pool tasks can use without the lock. Entries are not erased, so one
// check can serve several downloads.
std::optional<UpdateInfo> UpdaterPlugin::update(std::uint64_t rid) const {
  std::lock_guard lock(mu_);
  auto it = updates_.find(rid);
  if (it == updates_.end()) return std::nullopt;
  return it->second;
}

// Update and download ids come from the same counter, so an id of one kind is not valid as the
// other.
std::uint64_t UpdaterPlugin::keep_download(std::uint64_t update_rid, fs::path file) {
  std::lock_guard lock(mu_);
  auto rid = next_rid_++;
  downloads_[rid] = {update_rid, std::move(file)};
  return rid;
}

// Finding and erasing happen under one lock, so two installs cannot both get the same file.
std::optional<UpdaterPlugin::Downloaded> UpdaterPlugin::take_download(std::uint64_t rid) {
  std::lock_guard lock(mu_);
  auto it = downloads_.find(rid);
  if (it == downloads_.end()) return std::nullopt;
  auto d = it->second;
  downloads_.erase(it);
  return d;
}

namespace {

// Takes an object or a list of pairs: {"A": "1"} and [["A", "1"]] give the same result. Only the
// shape is checked here; setup_transfer checks names and values.
HeaderList read_headers(const Invocation& inv, const std::string& cmd) {
  HeaderList out;
  const Json* h = arg(inv, cmd, "headers");
  if (!h) return out;
  auto bad = [&] { return ArgError(invalid_args(cmd, "headers", "invalid type: expected a list of [name, value] pairs")); };
  if (h->is_object()) {
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it->is_string()) throw bad();
      out.emplace_back(it.key(), it->get<std::string>());
    }
    return out;
  }
  if (!h->is_array()) throw bad();
  for (const auto& pair : *h) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) throw bad();
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

// Each callback holds its own copy of the channel, as they run on a pool thread after handle() has
// returned. An unknown length is sent as null.
DownloadEvents channel_events(Channel ch) {
  DownloadEvents ev;
  ev.started = [ch](std::optional<std::uint64_t> len) {
    ch.send({{"event", "Started"}, {"data", {{"contentLength", len ? Json(*len) : Json()}}}});
  };
  ev.progress = [ch](std::size_t n) {
    ch.send({{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  };
  ev.finished = [ch] { ch.send({{"event", "Finished"}}); };
  return ev;
}

}  // namespace

// False means that the command is not this plugin's. For its own commands it returns true even
// when the arguments are bad, since those errors are raised inside answer_errors.
bool UpdaterPlugin::handle(std::string_view command, Invocation inv) {
  if (command != "check" && command != "download" && command != "install" &&
      command != "download_and_install")
    return false;
  const std::string cmd(command);
  answer_errors(inv, [&] {
    if (cmd == "check") {
      auto headers = read_headers(inv, cmd);
      // A copy, so that the timeout and target given with one check do not affect later ones. A
      // timeout that is not a positive number leaves the configured value in place.
      UpdaterConfig config = config_;
      if (const Json* t = arg(inv, cmd, "timeout"); t && t->is_number() && t->get<double>() > 0)
        config.timeout = std::chrono::milliseconds(std::int64_t(t->get<double>()));
      if (auto target = arg_opt_string(inv, cmd, "target")) config.target = *target;
      run_on_blocking_pool(inv, [this, config, headers]() -> Json {
        auto found = check_for_update(config, headers);
        if (!found) return Json();
        std::uint64_t rid;
        {
          // The lock covers only the map, not the network request before it.
          std::lock_guard lock(mu_);
          rid = next_rid_++;
          updates_[rid] = *found;
        }
        return Json{{"rid", rid},
                    {"currentVersion", found->current_version},
                    {"version", found->version},
                    {"date", found->date ? Json(*found->date) : Json()},
                    {"body", found->body ? Json(*found->body) : Json()},
                    {"rawJson", found->raw}};
      });
      return;
    }
    if (cmd == "install") {
      auto update_rid = arg_u64(inv, cmd, "updateRid");
      auto bytes_rid = arg_u64(inv, cmd, "bytesRid");
      // Looked up before the download is taken, so an unknown update id does not use up the
      // download.
      auto info = update(update_rid);
      if (!info) throw std::runtime_error(fmt::format("update resource {} is not known", update_rid));
      auto d = take_download(bytes_rid);
      // The file must belong to this update, since it is verified against this update's signature.
      if (!d || d->update_rid != update_rid)
        throw std::runtime_error("Update.install called before Update.download");
      run_on_blocking_pool(inv, [this, info = *info, file = d->file]() -> Json {
        install_update(config_, info, file);
        return Json();
      });
      return;
    }
    auto channel = *arg_channel(inv, cmd, "onEvent");
    auto rid = arg_u64(inv, cmd, "rid");
    auto headers = read_headers(inv, cmd);
    auto info = update(rid);
    if (!info) throw std::runtime_error(fmt::format("update resource {} is not known", rid));
    bool and_install = cmd == "download_and_install";
    run_on_blocking_pool(inv, [this, info = *info, rid, headers, channel, and_install]() -> Json {
      auto file = download_update(config_, info, headers, channel_events(channel));
      // The returned id is what "install" expects as bytesRid.
      if (!and_install) return keep_download(rid, file);
      try {
        install_update(config_, info, file);
      } catch (...) {
        std::error_code ec;
        // install_update removes the download folder only when it succeeds, and no id refers to
        // this file, so it has to be removed here before the error goes on.
        fs::remove_all(file.parent_path(), ec);
        throw;
      }
      return Json();
    });
  });
  return true;
}

}  // namespace wendral::plugins
