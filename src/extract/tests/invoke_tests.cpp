// The road of a document through wendral-invoke, as the page walks it:
// extract_document starts the driver's own executable as the extraction
// child, the text is masked into a vault, the masked text restored, the
// lease given back; the vault's lifetime on the driver's manual clock; the
// masking commands' argument records; sign-out empties every vault.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "extract/tests/support.hpp"
#include "shell/tests/process.hpp"

namespace wendral::extract {
namespace {

using shell::test::TempDir;

// One wendral-invoke process, driven a line at a time.
class Driver {
 public:
  // Starts the driver on two pipes, its standard error discarded. The environment is built from
  // nothing: HOME and the three XDG folders lie under this object's temporary folder, so the
  // user's own settings are not passed on.
  explicit Driver(std::vector<std::string> options = {}) {
    int in[2], out[2];
    // Close-on-exec keeps this side's ends out of the driver, while the dup2 copies at 0 and 1
    // stay open there. Had it inherited in[1], the driver would hold its own input open and
    // ~Driver would wait for it without end.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
    std::vector<std::string> env_text = {"HOME=" + home_.path, "XDG_DATA_HOME=" + home_.path + "/data",
                                         "XDG_CACHE_HOME=" + home_.path + "/cache",
                                         "XDG_CONFIG_HOME=" + home_.path + "/config"};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {WENDRAL_INVOKE_PATH};
    argv_text.insert(argv_text.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // With this write end still open here, read() would not report the end of output once the
    // driver exits, and send() would sit out its poll limit instead of failing at once.
    close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn wendral-invoke");
    to_ = in[1];
    from_ = out[0];
  }
  // Closing to_ gives the driver the end of its input, its cue to exit, so this must come before
  // the wait. from_ closes last, so that a line still being written does not meet a broken pipe.
  ~Driver() {
    close(to_);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(from_);
  }

  // Sends one line and answers the driver's line for it.
  Json send(const Json& line) {
    const std::string text = line.dump() + "\n";
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = write(to_, text.data() + at, text.size() - at);
      if (n <= 0) throw std::runtime_error("write to wendral-invoke");
      at += static_cast<std::size_t>(n);
    }
    // Counts the unanswered clock lines too, because the driver's "seq" is matched against it. A
    // mask_text, an advance_ms and a mask_vault_status are 1, 2 and 3, so the status waits for 3.
    // Hence the count goes up before the early return.
    const long seq = ++seq_;
    if (line.contains("advance_ms") || line.contains("wait_ms")) return nullptr;
    for (;;) {
      // Looks in buf_ before polling: one read may bring several lines, and polling first could
      // wait for bytes already taken.
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        Json j = Json::parse(buf_.substr(0, nl));
        buf_.erase(0, nl + 1);
        // A line with another number, or with none (read as 0, while the count starts at 1), is
        // dropped and the search goes on.
        if (j.value("seq", 0L) == seq) return j;
        continue;
      }
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 60'000) <= 0) throw std::runtime_error("no answer from wendral-invoke");
      char chunk[65536];
      const ssize_t n = read(from_, chunk, sizeof chunk);
      if (n <= 0) throw std::runtime_error("wendral-invoke ended");
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // A null result and a missing "ok" both come back as null; the check here tells them apart. It
  // is an EXPECT because ASSERT cannot stand in a function that returns a value.
  Json ok(const std::string& cmd, const Json& args) {
    Json a = send({{"cmd", cmd}, {"args", args}});
    EXPECT_TRUE(a.contains("ok")) << cmd << ": " << a.dump();
    return a.value("ok", Json());
  }
  std::string err(const std::string& cmd, const Json& args) {
    Json a = send({{"cmd", cmd}, {"args", args}});
    EXPECT_TRUE(a.contains("err") && a["err"].is_string()) << cmd << ": " << a.dump();
    return a.contains("err") && a["err"].is_string() ? a["err"].get<std::string>() : std::string();
  }
  Json raw(const std::string& cmd, const std::string& bytes) {
    return send({{"cmd", cmd}, {"raw_base64", test::base64(bytes)}});
  }

 private:
  TempDir home_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long seq_ = 0;
  std::string buf_;
};

// Extracts, masks and unmasks each file, then compares the result with the extracted text. One
// driver and one vault serve the whole loop, so later files also test masking into a session
// already in use.
TEST(Invoke, EachFixtureIsExtractedMaskedAndRestored) {
  Driver d;
  struct Case {
    const char* file;
    const char* must_mask;  // a value the masked text no longer holds
  };
  const Case cases[] = {{"letter.docx", "10000000146"}, {"letter.rtf", "10000000146"}, {"letter.pdf", "10000000146"},
                        {"workbook.xlsx", "12345678950"}, {"docx_features.docx", "Öztürk"}};
  std::string vault;
  for (const auto& c : cases) {
    const Json extracted = d.raw("extract_document", test::fixture(c.file));
    ASSERT_TRUE(extracted.contains("ok")) << c.file << ": " << extracted.dump();
    const std::string text = extracted["ok"].get<std::string>();
    ASSERT_FALSE(text.empty()) << c.file;
    // Every document after the first is masked into the same session.
    Json args = {{"text", text}};
    if (!vault.empty()) args["vaultId"] = vault;
    const Json masked = d.ok("mask_extracted_document", args);
    ASSERT_TRUE(masked.is_object()) << c.file;
    EXPECT_EQ(masked["clean"], true);
    EXPECT_EQ(masked["receipt"]["promoted"], 0);
    EXPECT_EQ(masked["text"].get<std::string>().find(c.must_mask), std::string::npos) << c.file;
    if (vault.empty()) vault = masked["vaultId"].get<std::string>();
    EXPECT_EQ(masked["vaultId"], vault);
    // What comes back from the cloud is the masked text: restored whole.
    const Json restored = d.ok("unmask_text", {{"vaultId", vault}, {"text", masked["text"]}});
    EXPECT_EQ(restored["text"], text) << c.file;
    EXPECT_EQ(restored["unresolved"], Json::array());
    EXPECT_EQ(restored["restored"], masked["masked"].size());
    // The first release answers true; the second finds no such lease and answers false. The vault
    // stays: the next file is masked into it with no lease held.
    EXPECT_EQ(d.ok("mask_lease_release", {{"vaultId", vault}, {"leaseId", masked["leaseId"]}}), true);
    EXPECT_EQ(d.ok("mask_lease_release", {{"vaultId", vault}, {"leaseId", masked["leaseId"]}}), false);
  }
  // The refusals of documents the child cannot read, and of a blank text.
  EXPECT_EQ(d.raw("extract_document", "")["err"], "that document could not be read, so nothing was sent");
  EXPECT_EQ(d.raw("extract_document", test::fixture("letter.odt"))["err"],
            "that document could not be read, so nothing was sent");
  // A lone line break extracts as valid text. The refusal comes one step later, when masking is
  // given a text with nothing in it.
  EXPECT_EQ(d.raw("extract_document", "\n")["ok"], "\n");
  EXPECT_EQ(d.err("mask_extracted_document", {{"text", "\n"}}),
            "that document has no text to read — it is probably a scan, and masking cannot see inside an image yet, so "
            "nothing was sent");
}

TEST(Invoke, AVaultEndsOnTheManualClock) {
  Driver d({"--manual-clock"});
  const Json m = d.ok("mask_text", {{"text", "Sayın Şule Öztürk geldi."}, {"unmaskedAttachments", 0}});
  const std::string vault = m["vaultId"].get<std::string>();
  EXPECT_EQ(m["text"], "Sayın [KISI_1] geldi.");
  // Idle past its hour, the vault lives on while the lease does.
  d.send({{"advance_ms", 3'601'000}});
  // 3,601 seconds idle is one past the hour, yet expiresInSeconds stops at 0 instead of going to
  // -1.
  const Json held = d.ok("mask_vault_status", {{"vaultId", vault}});
  ASSERT_TRUE(held.is_object());
  EXPECT_EQ(held["leases"], 1);
  EXPECT_EQ(held["idleSeconds"], 3601);
  EXPECT_EQ(held["expiresInSeconds"], 0);
  // The lease ends two hours after it was granted, and the vault with it.
  d.send({{"advance_ms", 3'599'000}});
  // 3,601 and 3,599 seconds make 7,200, two hours exactly. The status of an ended vault is null as
  // a success, while unmasking against it is an error.
  EXPECT_EQ(d.ok("mask_vault_status", {{"vaultId", vault}}), nullptr);
  EXPECT_EQ(d.err("unmask_text", {{"vaultId", vault}, {"text", "[KISI_1]"}}),
            "the masking session for this document has ended, so names cannot be restored");

  // Released at once, a vault lives out its idle hour, restoring counts as use.
  const Json n = d.ok("mask_text", {{"text", "Sayın Mehmet Yılmaz"}, {"unmaskedAttachments", 0}});
  const std::string v2 = n["vaultId"].get<std::string>();
  EXPECT_EQ(d.ok("mask_lease_release", {{"vaultId", v2}, {"leaseId", n["leaseId"]}}), true);
  d.send({{"advance_ms", 3'000'000}});
  // Unmasking resets the idle time: after another 3,000 seconds the status shows 3,000, not 6,000,
  // with 600 of the 3,600 left.
  EXPECT_EQ(d.ok("unmask_text", {{"vaultId", v2}, {"text", n["text"]}})["text"], "Sayın Mehmet Yılmaz");
  d.send({{"advance_ms", 3'000'000}});
  const Json st = d.ok("mask_vault_status", {{"vaultId", v2}});
  ASSERT_TRUE(st.is_object());
  EXPECT_EQ(st["idleSeconds"], 3000);
  EXPECT_EQ(st["expiresInSeconds"], 600);
  // Reading the status did not count as use, so the idle time runs on from 3,000 to 3,600, and
  // reaching the hour exactly is enough to end the vault.
  d.send({{"advance_ms", 600'000}});
  EXPECT_EQ(d.ok("mask_vault_status", {{"vaultId", v2}}), nullptr);
  EXPECT_EQ(d.ok("mask_vault_close", {{"vaultId", v2}}), false);
}

TEST(Invoke, ArgumentRecordsOfTheMaskingCommands) {
  Driver d;
  const std::string text = "Karakaya geldi.";
  const auto prefix = [](const std::string& key) {
    return "invalid args `" + key + "` for command `mask_text`: ";
  };
  EXPECT_EQ(d.err("mask_text", {{"text", text}}),
            prefix("unmaskedAttachments") + "command mask_text missing required key unmaskedAttachments");
  EXPECT_EQ(d.err("mask_text", {{"text", text}, {"unmaskedAttachments", nullptr}}),
            prefix("unmaskedAttachments") + "invalid type: null, expected u64");
  const std::string bad_kind = d.err(
      "mask_text", {{"text", text}, {"unmaskedAttachments", 0}, {"promote", Json::parse(R"([[0, 8, "TCKN"]])")}});
  // rfind from position 0 can match only at the start, so this pins the beginning of the message
  // and leaves what follows it free.
  EXPECT_EQ(bad_kind.rfind(prefix("promote") + "unknown variant `TCKN`, expected one of `tckn`, `vkn`", 0), 0u)
      << bad_kind;
  EXPECT_EQ(d.err("mask_text", {{"text", text}, {"unmaskedAttachments", 0}, {"mentions", Json::parse(R"([["m", 0, 8]])")}})
                .rfind(prefix("mentions") + "invalid type: string \"m\", expected u64", 0),
            0u);
  EXPECT_EQ(d.err("mask_text", {{"text", text}, {"unmaskedAttachments", 0}, {"promote", Json::parse(R"([{"start": 0}])")}}),
            prefix("promote") + "missing field `end`");
  // Both forms of a promotion, and "none" three ways.
  for (const char* promote : {R"([[0, 8, "person"]])", R"([{"kind": "person", "start": 0, "end": 8}])"}) {
    // Bytes 0 to 8 are "Karakaya", which stays in clear without a promotion, as the loop below
    // shows. Only "[KISI_" is compared, because placeholder numbers go on from one call to the
    // next.
    const Json r = d.ok("mask_text", {{"text", text}, {"unmaskedAttachments", 2}, {"promote", Json::parse(promote)}});
    EXPECT_EQ(r["text"].get<std::string>().substr(0, 6), "[KISI_") << promote;
    EXPECT_EQ(r["receipt"]["promoted"], 1);
    EXPECT_EQ(r["receipt"]["unmaskedAttachments"], 2);
  }
  for (const Json& none : {Json(nullptr), Json::array()}) {
    const Json r = d.ok("mask_text", {{"text", text}, {"unmaskedAttachments", 0}, {"promote", none}, {"mentions", none}});
    EXPECT_EQ(r["text"], text);
  }
  EXPECT_EQ(d.ok("mask_text", {{"text", ""}, {"unmaskedAttachments", 0}})["text"], "");
  // An empty vaultId is not the same as leaving it out: it is answered like a session that has
  // ended.
  EXPECT_EQ(d.err("mask_text", {{"text", text}, {"unmaskedAttachments", 0}, {"vaultId", ""}}),
            "the masking session for this document has ended, so names cannot be restored");
  // Offsets are bytes of UTF-8: "Sayın " is 7 of them, "Şule Öztürk" 14.
  const Json mention = d.ok("mask_extracted_document",
                            {{"text", "Sayın Şule Öztürk geldi."}, {"mentions", Json::parse(R"([[7, 21, "m1"]])")}});
  // Counted in characters the name would span 6 to 17, so this also shows that "text" is cut by
  // byte offsets. The span keeps the caller's id.
  EXPECT_EQ(mention["excludedMentions"], Json::parse(R"([{"start":7,"end":21,"text":"Şule Öztürk","id":"m1"}])"));
}

TEST(Invoke, SignOutEmptiesEveryVault) {
  Driver d;
  const Json a = d.ok("mask_text", {{"text", "Sayın Şule Öztürk geldi."}, {"unmaskedAttachments", 0}});
  // Both calls leave out vaultId, yet they draw on one count: these names take 1 and 2, which is
  // why the last check expects 3.
  const Json b = d.ok("mask_text", {{"text", "Sayın Mehmet Yılmaz geldi."}, {"unmaskedAttachments", 0}});
  ASSERT_TRUE(d.ok("mask_vault_status", {{"vaultId", a["vaultId"]}}).is_object());
  d.send({{"cmd", "auth_token_clear"}, {"args", Json::object()}});
  EXPECT_EQ(d.ok("mask_vault_status", {{"vaultId", a["vaultId"]}}), nullptr);
  EXPECT_EQ(d.ok("mask_vault_status", {{"vaultId", b["vaultId"]}}), nullptr);
  // Numbers go on: the next placeholder is not [KISI_1] again.
  EXPECT_EQ(d.ok("mask_text", {{"text", "Sayın Şule Öztürk geldi."}, {"unmaskedAttachments", 0}})["text"],
            "Sayın [KISI_3] geldi.");
}

}  // namespace
}  // namespace wendral::extract
