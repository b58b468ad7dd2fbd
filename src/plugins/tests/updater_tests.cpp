// Tests of the updater: versions, signatures, downloads and installs against a loopback server.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "plugins/minisign.hpp"
#include "plugins/tests/http_server.hpp"
#include "plugins/tests/test_util.hpp"
#include "plugins/updater.hpp"

using namespace wendral;
using namespace wendral::plugins;
using namespace wendral::plugins::testing;
namespace fs = std::filesystem;

namespace {

// A failed ASSERT returns only from this helper. The test is marked as failed but carries on after
// the call.
void sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

// Two key pairs made by the real minisign tool, and signed files.
struct Keys {
  TempDir dir;
  Keys() {
    // -W makes a key without a password, so neither this step nor the signing later stops at a
    // prompt. The tests need the minisign program on the PATH.
    sh("cd " + dir.path.string() + " && minisign -G -W -f -p good.pub -s good.key >/dev/null 2>&1");
    sh("cd " + dir.path.string() + " && minisign -G -W -f -p other.pub -s other.key >/dev/null 2>&1");
  }
  std::string pub(const std::string& which = "good") const { return read_file(dir.path / (which + ".pub")); }
  // Signs `file` and answers the signature file's text.
  std::string sign(const fs::path& file, const std::string& which = "good", bool legacy = false) const {
    // The signature is written next to the file, and signing the same path again replaces it. The
    // fixed text given with -t is what the tests expect back as the trusted comment.
    std::string sig = file.string() + ".minisig";
    int rc = std::system(("minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " +
                          (dir.path / (which + ".key")).string() + " -m " + file.string() + " -x " + sig +
                          " -t 'wendral 9.9.9' >/dev/null 2>&1 </dev/null")
                             .c_str());
    // ASSERT works only in functions returning void, so a failed signing is reported with EXPECT
    // and the text is still read.
    EXPECT_EQ(rc, 0);
    return read_file(sig);
  }
};

std::string b64(const std::string& s) {
  // Four characters for each begun group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends. Four input bytes need 4 * ((4 + 2) / 3) = 8 characters and so 9 bytes; the returned 8
  // leaves out the NUL, and the resize cuts it off.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), int(s.size()));
  out.resize(size_t(n));
  return out;
}

// Collects the frames sent to the page in order of arrival. The channel id is ignored, so each
// test can pick its own number. Sending takes the lock; the tests read the list without it, once
// the command has been answered.
struct Frames : ChannelSink {
  std::mutex mu;
  std::vector<Json> frames;
  bool send(std::uint32_t, std::string text) override {
    std::lock_guard lock(mu);
    frames.push_back(Json::parse(text));
    return true;
  }
  void close(std::uint32_t) override {}
};
// Stands in for the page's webview. A test keeps the View and reads the frames from its sink after
// the command.
struct View : WebviewRef {
  std::shared_ptr<Frames> sink = std::make_shared<Frames>();
  std::string label() const override { return "main"; }
  bool is_window_webview() const override { return true; }
  std::shared_ptr<ChannelSink> channels() override { return sink; }
  std::shared_ptr<Window> window() override { return nullptr; }
};

// Polls for up to 10 seconds, which is longer than the 5 second timeout in the test configuration,
// so a request that times out can still deliver its error.
void wait_answer(const Call& c) {
  for (int i = 0; i < 1000 && !c.answer->has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(c.answer->has_value());
}

}  // namespace

TEST(SemVer, ParseAndPrecedence) {
  // Covers too few and too many parts, leading zeros in the core and in a numeric pre-release
  // part, letters, an empty pre-release and a prefix with no number after it.
  for (const char* bad : {"1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "", "v"})
    EXPECT_FALSE(SemVer::parse(bad).has_value()) << bad;
  // A leading v is accepted and does not come back in str().
  EXPECT_EQ(SemVer::parse("v0.1.375")->str(), "0.1.375");
  // Each is lower than the next (the ordering example of semantic versioning).
  const char* order[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0",
                         "1.10.0", "2.0.0"};
  for (size_t i = 0; i + 1 < std::size(order); ++i) {
    // Both directions are checked, so compare must be antisymmetric. Numeric parts have to compare
    // as numbers: as text, beta.11 would come before beta.2 and 1.10.0 would not be told apart
    // properly from versions such as 1.2.0.
    auto a = *SemVer::parse(order[i]), b = *SemVer::parse(order[i + 1]);
    EXPECT_EQ(a.compare(b), -1) << order[i] << " < " << order[i + 1];
    EXPECT_EQ(b.compare(a), 1);
  }
  // Build metadata after the plus is accepted but does not count in the order.
  EXPECT_EQ(SemVer::parse("1.0.0+a")->compare(*SemVer::parse("1.0.0+b")), 0);
}

TEST(Minisign, VerifiesSignaturesOfTheRealTool) {
  Keys keys;
  auto file = keys.dir.path / "payload.bin";
  write_file(file, std::string(100000, 'p') + "end");
  auto key = parse_minisign_public_key(keys.pub());
  EXPECT_EQ(parse_minisign_public_key(b64(keys.pub())).key, key.key) << "base64 form as configured";
  // The tool can write two signature formats, and the updater's verifier must take both.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    auto sig = parse_minisign_signature(keys.sign(file, "good", legacy));
    EXPECT_EQ(sig.prehashed, !legacy);
    EXPECT_EQ(sig.trusted_comment, "wendral 9.9.9");
    // nullopt means that everything matched; otherwise the result is the reason as text.
    EXPECT_EQ(minisign_verify_file(key, sig, file), std::nullopt);

    auto other = parse_minisign_public_key(keys.pub("other"));
    // A foreign key is recognised by its id and gets a message of its own. That is why the last
    // case below has to overwrite key_id to reach the check of the signature itself.
    EXPECT_NE(minisign_verify_file(other, sig, file)->find("not the trusted key"), std::string::npos);

    // Only the comment is changed. The file's signature still matches, so this error must come
    // from the second signature, which covers the comment.
    auto forged = sig;
    forged.trusted_comment = "wendral 0.0.1";
    EXPECT_EQ(minisign_verify_file(key, forged, file), "the trusted comment's signature does not match");

    auto tampered = keys.dir.path / "tampered.bin";
    auto bytes = read_file(file);
    // Flips a single bit, turning one 'p' into 'q', and leaves the size as it was.
    bytes[5000] ^= 1;
    write_file(tampered, bytes);
    EXPECT_EQ(minisign_verify_file(key, sig, tampered), "the signature does not match the file");
  }
  // The other key, made to carry the trusted key's id, still fails the check.
  auto other_sig = parse_minisign_signature(keys.sign(file, "other"));
  other_sig.key_id = key.key_id;
  EXPECT_EQ(minisign_verify_file(key, other_sig, file), "the signature does not match the file");

  EXPECT_THROW(parse_minisign_public_key("not a key"), std::runtime_error);
  // The data line is valid base64 but holds just three bytes, and the trusted comment is absent.
  EXPECT_THROW(parse_minisign_signature("untrusted comment: x\nAAAA\n"), std::runtime_error);
}

namespace {
struct UpdateSite {
  Keys keys;
  HttpServer server;
  TempDir install_dir;
  // Built from install_dir, which therefore has to be declared before it.
  fs::path program = install_dir.path / "wendral";
  std::string new_program = "#!/bin/sh\necho new version 0.2.0\n" + std::string(300000, '#') + "\n";

  UpdateSite() {
    // The installed program starts with known content and mode 0755, so the tests can tell whether
    // an update replaced it and kept it executable.
    write_file(program, "old program");
    ::chmod(program.c_str(), 0755);
  }
  UpdaterConfig config(const std::string& pub_which = "good") {
    UpdaterConfig c;
    c.endpoints = {server.url("/desktop/latest.json")};
    // pub_which selects the key that the updater trusts, independently of the key that signs in
    // publish. The whole text of the .pub file is encoded, not just its key line.
    c.pubkey = b64(keys.pub(pub_which));
    c.current_version = "0.1.375";
    c.program = program;
    c.timeout = std::chrono::milliseconds(5000);
    // The test server speaks plain http. The exception covers loopback hosts only; a test below
    // shows that another host is still refused with this flag set.
    c.allow_loopback_http = true;
    return c;
  }
  // Publishes `payload` as version `version`, signed over `signed_bytes`.
  void publish(const std::string& version, const std::string& payload, const std::string& signed_bytes,
               const std::string& signer = "good") {
    // The signature is made over signed_bytes while the server hands out payload. Passing
    // different contents gives a download that does not fit its signature.
    auto f = keys.dir.path / "release.bin";
    write_file(f, signed_bytes);
    auto sig = keys.sign(f, signer);
    server.route("/download/wendral.bin", {200, payload});
    // The signature field carries the complete signature file in base64. Publishing again replaces
    // both routes, so one site can offer several versions in turn.
    Json manifest = {{"version", version},
                     {"notes", "Faster start-up"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms",
                      {{"linux-x86_64", {{"url", server.url("/download/wendral.bin")}, {"signature", b64(sig)}}}}}};
    server.route("/desktop/latest.json", {200, manifest.dump(), "application/json"});
  }
  size_t leftovers() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(install_dir.path)) (void)e, ++n;
    // Takes off the program itself, so 0 means that no temporary file stayed behind. With an empty
    // folder the unsigned result wraps to a huge number and fails the check as well.
    return n - 1;
  }
};
}  // namespace

TEST(Updater, CheckComparesVersionsAndReportsServerFaults) {
  UpdateSite site;
  site.publish("0.2.0", site.new_program, site.new_program);
  auto found = check_for_update(site.config(), {{"X-Client", "wendral"}});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->version, "0.2.0");
  EXPECT_EQ(found->current_version, "0.1.375");
  EXPECT_EQ(found->body, "Faster start-up");
  EXPECT_EQ(found->date, "2026-12-01T10:00:00Z");
  // The check fetches only the manifest, so the latest request is the one for it.
  auto req = site.server.requests().back();
  EXPECT_EQ(req.target, "/desktop/latest.json");
  bool header = false;
  // The server lists header names in lower case, so X-Client is looked up as x-client.
  for (auto& [n, v] : req.headers) header = header || (n == "x-client" && v == "wendral");
  EXPECT_TRUE(header);

  // The running version, an older one, and a pre-release of the running version, which ranks below
  // it. None of them is an update.
  for (const char* v : {"0.1.375", "0.1.374", "0.1.375-rc.1"}) {
    site.publish(v, "x", "x");
    EXPECT_FALSE(check_for_update(site.config()).has_value()) << v;
  }
  struct Fault { int status; std::string body; std::string error; };
  // One fault per stage: the HTTP status, the JSON, the version and the platform entry. The last
  // manifest offers 1.0.0, which is above 0.1.375, so a plain "no update" would be the wrong
  // answer there.
  const Fault faults[] = {
      {500, "oops", "the update server answered HTTP 500"},
      {200, "{not json", "the update manifest is not a JSON object"},
      {200, R"({"version":"latest"})", "the update manifest's version `latest` is not a semantic version"},
      {200, R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})",
       "the update manifest has no entry for linux-x86_64"},
  };
  for (const auto& f : faults) {
    site.server.route("/desktop/latest.json", {f.status, f.body});
    try {
      check_for_update(site.config());
      // Reached only if the call did not throw, which would otherwise pass unnoticed.
      ADD_FAILURE() << "no error for " << f.body;
    } catch (const UpdaterError& e) {
      EXPECT_EQ(std::string(e.what()), f.error);
    }
  }
  // Status 204 is the server's way of saying that there is no update, so it gives an empty result
  // and not an error.
  site.server.route("/desktop/latest.json", {204, ""});
  EXPECT_FALSE(check_for_update(site.config()).has_value());

  auto c = site.config();
  c.endpoints = {"http://updates.example.com/latest.json"};
  // The inner catch compares the text and throws again, so that both the message and the type are
  // checked. The message shows scheme and host but leaves out the path.
  EXPECT_THROW(
      try { check_for_update(c); } catch (const UpdaterError& e) {
        EXPECT_EQ(std::string(e.what()), "the update manifest URL must use https: http://updates.example.com");
        throw;
      },
      UpdaterError);
  // A line break in a value would start a further header in the request, so such a value is
  // refused.
  EXPECT_THROW(check_for_update(site.config(), {{"X-Evil", "a\r\nHost: other"}}), UpdaterError);
}

TEST(Updater, SignedUpdateIsInstalledWithProgressFrames) {
  UpdateSite site;
  site.publish("0.2.0", site.new_program, site.new_program);
  UpdaterPlugin plugin(site.config());
  auto view = std::make_shared<View>();

  // The page passes headers as a list of name and value pairs.
  Call check("plugin:updater|check", {{"headers", Json::array({Json::array({"X-A", "1"})})}});
  ASSERT_TRUE(plugin.handle("check", check.inv));
  wait_answer(check);
  ASSERT_TRUE(check.ok()) << (*check.answer)->json_text;
  // The rid in this answer stands for the update that was found, and the later commands refer to
  // it.
  auto handle = check.value();
  EXPECT_EQ(handle["version"], "0.2.0");
  EXPECT_EQ(handle["currentVersion"], "0.1.375");
  EXPECT_EQ(handle["rawJson"]["notes"], "Faster start-up");

  Call run("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", handle["rid"]}});
  // Has to be set before handle, because the progress frames go out through this webview's
  // channels.
  run.inv.webview = view;
  ASSERT_TRUE(plugin.handle("download_and_install", run.inv));
  wait_answer(run);
  ASSERT_TRUE(run.ok()) << (*run.answer)->json_text;
  EXPECT_EQ(read_file(site.program), site.new_program);
  struct stat st{};
  ::stat(site.program.c_str(), &st);
  // The new file takes the place of the old one, so its permissions have to be set again; without
  // the execute bits the program could not start.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the program stays executable";
  EXPECT_EQ(site.leftovers(), 0u);

  auto& frames = view->sink->frames;
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", site.new_program.size()}}}}));
  EXPECT_EQ(frames.back(), (Json{{"event", "Finished"}}));
  size_t total = 0;
  // Skips the first and last frames. How many chunks arrive is not fixed, so only their sum is
  // checked, against the 300034 bytes of the new program.
  for (size_t i = 1; i + 1 < frames.size(); ++i) {
    EXPECT_EQ(frames[i]["event"], "Progress");
    total += frames[i]["data"]["chunkLength"].get<size_t>();
  }
  EXPECT_EQ(total, site.new_program.size());
}

TEST(Updater, RefusedUpdatesChangeNothing) {
  struct Case { const char* name; bool tamper; std::string signer; std::string trusted; };
  // The first case breaks the content, the second the signer, and the third trusts a key that did
  // not sign an otherwise correct release.
  const Case cases[] = {
      {"tampered payload", true, "good", "good"},
      {"signed with another key", false, "other", "good"},
      {"configured key differs", false, "good", "other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateSite site;
    std::string served = site.new_program;
    // Byte 1000 lies in the '#' filler, so the length stays the same and the size cannot give the
    // change away.
    if (c.tamper) served[1000] = 'X';
    site.publish("0.2.0", served, site.new_program, c.signer);
    UpdaterPlugin plugin(site.config(c.trusted));
    auto view = std::make_shared<View>();
    Call check("plugin:updater|check", Json::object());
    plugin.handle("check", check.inv);
    wait_answer(check);
    // The check succeeds in all three cases, as the signature is judged only once the file has
    // been downloaded.
    ASSERT_TRUE(check.ok());
    Call run("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:1"}, {"rid", check.value()["rid"]}});
    run.inv.webview = view;
    plugin.handle("download_and_install", run.inv);
    wait_answer(run);
    ASSERT_FALSE(run.ok());
    // Only the start of the message is compared, because the reason after it differs between the
    // cases.
    EXPECT_EQ(run.value().get<std::string>().rfind("the update's signature is not valid: ", 0), 0u)
        << run.value();
    EXPECT_EQ(read_file(site.program), "old program");
    EXPECT_EQ(site.leftovers(), 0u);
    // Progress may have been reported while the bytes came in, but the page must not be told that
    // the update finished.
    EXPECT_NE(view->sink->frames.back(), (Json{{"event", "Finished"}}));
  }
}

TEST(Updater, SeparateDownloadAndInstall) {
  UpdateSite site;
  site.publish("0.2.0", site.new_program, site.new_program);
  UpdaterPlugin plugin(site.config());
  auto view = std::make_shared<View>();
  Call check("plugin:updater|check", Json::object());
  plugin.handle("check", check.inv);
  wait_answer(check);
  auto rid = check.value()["rid"];

  // 999 was not handed out by any download, so the install has to stop with this message.
  Call early("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", 999}});
  plugin.handle("install", early.inv);
  wait_answer(early);
  EXPECT_EQ(early.value(), "Update.install called before Update.download");

  Call dl("plugin:updater|download", {{"onEvent", "__CHANNEL__:2"}, {"rid", rid}});
  dl.inv.webview = view;
  plugin.handle("download", dl.inv);
  wait_answer(dl);
  ASSERT_TRUE(dl.ok()) << (*dl.answer)->json_text;
  EXPECT_EQ(read_file(site.program), "old program") << "download alone installs nothing";

  // The download's answer is the id of the fetched bytes, and install needs it together with the
  // update's rid. No webview is set, since install is given no channel to report on.
  Call inst("plugin:updater|install", {{"updateRid", rid}, {"bytesRid", dl.value()}});
  plugin.handle("install", inst.inv);
  wait_answer(inst);
  ASSERT_TRUE(inst.ok()) << (*inst.answer)->json_text;
  EXPECT_EQ(read_file(site.program), site.new_program);
}

TEST(Updater, UnwritableProgramFolderIsAClearError) {
  UpdateSite site;
  site.publish("0.2.0", site.new_program, site.new_program);
  auto config = site.config();
  // No folder can be created in /proc, not even by root, so the test also holds where permission
  // bits would not stop the write.
  config.program = "/proc/wendral-not-writable/wendral";
  auto info = check_for_update(config);
  ASSERT_TRUE(info.has_value());
  // The download succeeds with this configuration, which shows that it does not need the program
  // folder; only the install does.
  auto file = download_update(config, *info, {}, {});
  try {
    install_update(config, *info, file);
    ADD_FAILURE() << "installed into /proc";
  } catch (const UpdaterError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot install the update: the program folder /proc/wendral-not-writable is not writable", 0), 0u) << e.what();
  }
  // The downloaded file lies outside the site's temporary folders, so the test removes its folder
  // itself.
  fs::remove_all(file.parent_path());
}
