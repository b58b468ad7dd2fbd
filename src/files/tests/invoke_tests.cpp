// The file commands through the command interface: the window-less driver
// against a loopback stand-in for the cloud, with scripted dialogs, fake
// opener programs on PATH and, for the permission cases, as an unprivileged
// user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/json.hpp"
#include "gateway/tests/fake_cloud.hpp"
#include "gateway/tests/temp_dir.hpp"

using namespace wendral;
using namespace wendral::gateway::testing;
namespace fs = std::filesystem;

namespace {

// Reads the bytes unchanged. A file that does not exist gives the same empty string as an empty
// file, so a test that expects "" must also check that the file exists.
std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
// Creates the missing parent folders and replaces any earlier content. The stream is a temporary,
// so the file is flushed and closed when the statement ends and the driver can read it straight
// after.
void write_file(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Standard padded base64, kept separate from the code under test. Bytes are cast to unsigned char
// first, because a negative char would smear its sign bits over the other bytes of the group.
std::string b64(std::string_view in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += t[(v >> k) & 63];
  }
  // One byte left over gives two characters and "==". For "x" (0x78) v is 0x780000: the top six
  // bits are 30, 'e', the next six are 0, 'A', so the result is "eA==".
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += t[(v >> 18) & 63];
    out += t[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    // Two bytes left over hold 16 bits, so three characters are written and the last one carries
    // two zero bits. Stopping at k = 6 leaves out the fourth, which the single '=' replaces.
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    for (int k = 18; k >= 6; k -= 6) out += t[(v >> k) & 63];
    out += '=';
  }
  return out;
}
// Collects six bits per character and emits a byte once eight are there. "eA==" gives 30, then 0:
// twelve bits, of which the upper eight are 120, 'x', and four are left and dropped. It stops
// quietly at '=' or at a character outside the alphabet, so damaged input shows up as a short
// result.
std::string unb64(const std::string& in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* p = std::strchr(t, c);
    if (c == '=' || !p) break;
    // Old bits run off the top of v without harm: the arithmetic is unsigned, and at most the
    // lowest twelve bits are still needed.
    v = v << 6 | static_cast<unsigned>(p - t);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

// The metadata header as the page sends it: the JSON text percent-encoded.
std::string pct(const std::string& text) {
  std::string out;
  // Going through unsigned char keeps isalnum within its valid range and makes each escaped byte
  // exactly two hex digits, so the two bytes of an accented letter become "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// One input line for the driver. Commands without arguments still send an empty "args" object.
Json call(const std::string& cmd, Json args = Json::object()) { return {{"cmd", cmd}, {"args", std::move(args)}}; }
// A command whose body is bytes instead of JSON arguments. The body travels as base64 because an
// input line is JSON text. Without meta the "headers" key is left out entirely, which is how the
// missing-header case is made.
Json raw(const std::string& cmd, std::string_view body, std::optional<Json> meta) {
  Json line = {{"cmd", cmd}, {"raw_base64", b64(body)}};
  if (meta) line["headers"] = {{"x-wendral-upload", pct(meta->dump())}};
  return line;
}
// Like raw, but the header goes in exactly as given, so a test can send text that pct and dump
// would not produce, such as invalid JSON or unescaped non-ASCII bytes.
Json raw_header(const std::string& cmd, std::string_view body, std::string header) {
  return {{"cmd", cmd}, {"raw_base64", b64(body)}, {"headers", {{"x-wendral-upload", std::move(header)}}}};
}
// A barrier: commands run concurrently, so a step that relies on an earlier one needs this line in
// between. It takes up a line number like any command, which is why expected numbers skip over it.
Json wait_answers() { return {{"wait_answers", true}}; }

struct Run {
  std::map<long, Json> answers;  // by input line
  std::vector<Json> dialogs;     // in the order they were shown
  std::string stderr_text;
  // A line that got no answer yields a null Json, which the map inserts on first access. That
  // insertion is why this operator cannot be const and why tests hold a Run by non-const value.
  const Json& operator[](long seq) { return answers[seq]; }
};

// A private home, program folder and log for one test. They outlive a single run, so a second run
// on the same Driver is a new process that finds what the first one stored.
struct Driver {
  // Must stay the first member: home, bin and opener_log are initialised from its path, in order
  // of declaration.
  TempDir dir{"wendral-files"};
  fs::path home = dir.path / "home";
  // These two paths must agree with the XDG_DATA_HOME and XDG_CACHE_HOME that run passes to the
  // driver.
  fs::path data() const { return home / "data" / "ai.wendral.desktop"; }
  fs::path open_in() const { return home / "cache" / "ai.wendral.desktop" / "open-in"; }
  fs::path bin = dir.path / "bin";
  fs::path opener_log = dir.path / "opener.log";
  bool unprivileged = false;  // run the driver as "nobody" when we are root

  Driver() {
    fs::create_directories(home);
    fs::create_directories(bin);
  }

  // A fake opener program that records its arguments (a line "== name",
  // then one per argument) and exits 0.
  void add_opener(const std::string& name) {
    auto p = bin / name;
    // One append per run, so runs that overlap never interleave.
    write_file(p, "#!/bin/sh\nout='== " + name + "'\nfor a in \"$@\"; do out=\"$out\n$a\"; done\nprintf '%s\\n' \"$out\" >> '" +
                      opener_log.string() + "'\nexit 0\n");
    // A file fresh from write_file has no execute bit. The rights for others let the driver start
    // the script when it runs as "nobody"; sh needs read permission as well to load it.
    fs::permissions(p, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::others_read);
  }

  // The runs recorded by the fake openers, sorted: an opener still running
  // at the end of its grace period counts as started and may finish after
  // the driver has answered, so the log is awaited, not read at once.
  std::multiset<std::string> opened(std::size_t expected) const {
    std::multiset<std::string> runs;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      // Each pass reads the whole log again, so the runs of the pass before must go or they would
      // be counted twice.
      runs.clear();
      std::string text = read_file(opener_log), block;
      std::istringstream in(text);
      for (std::string line; std::getline(in, line);) {
        // A new "== " line closes the block before it. The clear after the move is needed because
        // a moved-from string has no defined content, and the next line is appended to it.
        if (line.rfind("== ", 0) == 0 && !block.empty()) runs.insert(std::move(block)), block.clear();
        block += line + "\n";
      }
      if (!block.empty()) runs.insert(block);
      if (runs.size() >= expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return runs;
  }

  // Writes the input lines and the dialog choices to files, runs the driver once to its end, and
  // sorts its output into answers and dialogs. Paths are put into the shell command between single
  // quotes, so none of them may contain one.
  Run run(const std::vector<Json>& lines, const std::vector<Json>& dialog_answers = {}) const {
    fs::path in = dir.path / "in.jsonl", out = dir.path / "out.jsonl", err = dir.path / "err.txt",
             answers = dir.path / "dialogs.jsonl";
    {
      std::ofstream f(in);
      for (const auto& l : lines) f << l.dump() << "\n";
      std::ofstream a(answers);
      for (const auto& d : dialog_answers) a << d.dump() << "\n";
    }
    std::string prefix;
    // The chmod lets "nobody" pass through the temporary folder to reach home. The redirected
    // files need no such change, because the shell opens them before setpriv gives up root.
    if (unprivileged && ::geteuid() == 0) {
      // The tree and its files become the unprivileged user's; the locked
      // folders a test made stay locked for that user too.
      std::string chown = "chown -R nobody:nogroup '" + home.string() + "' && chmod 0755 '" + dir.path.string() + "'";
      EXPECT_EQ(std::system(chown.c_str()), 0);
      prefix = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
    }
    // env -i starts from an empty environment, so the desktop settings of the machine do not leak
    // in. PATH holds only bin, so the only openers found by name are the fake ones, and the bus
    // address leads nowhere, which forces the paths taken when no desktop service answers.
    std::string cmd = prefix + "env -i PATH='" + bin.string() + "' HOME='" + home.string() + "' XDG_DATA_HOME='" +
                      (home / "data").string() + "' XDG_CACHE_HOME='" + (home / "cache").string() +
                      "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent '" WENDRAL_INVOKE_PATH
                      "' --max-wait 60 --dialog-answers '" + answers.string() + "' < '" + in.string() + "' > '" +
                      out.string() + "' 2> '" + err.string() + "'";
    int rc = std::system(cmd.c_str());
    Run r;
    r.stderr_text = read_file(err);
    // A failed exit does not stop here: the output is still parsed, so the test's own checks can
    // show how far the driver got.
    EXPECT_EQ(rc, 0) << r.stderr_text;
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) {
      // With exceptions off, a line that is not JSON becomes a discarded value, which is not an
      // object, and is passed over.
      Json j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("seq")) r.answers[j["seq"].get<long>()] = j;
      else if (j.is_object() && j.contains("dialog")) r.dialogs.push_back(j["dialog"]);
    }
    return r;
  }
};

// The setpriv program runs the driver as "nobody"; without it (or when not
// root) the permission cases cannot be shown.
bool can_drop_privileges() { return ::geteuid() == 0 && std::system("command -v setpriv >/dev/null 2>&1") == 0; }

// Four lines, with both origins on the fake cloud. The waits make sure the origins are set before
// the token and the token before the first command of a test. A line added or removed here must be
// matched in kFirst.
std::vector<Json> signed_in(const FakeCloud& cloud) {
  return {call("gateway_init", {{"authUrl", cloud.origin()}, {"apiUrl", cloud.origin()}, {"deviceId", "dev-7"}}),
          wait_answers(), call("gateway_set_auth", {{"token", "tok-9"}}), wait_answers()};
}

// Lines after the sign-in: numbered from 5.
constexpr long kFirst = 5;

// The explicit length is needed because the content starts with a zero byte; built from the bare
// literal the string would be empty. Thirteen bytes also leave one over after four groups of
// three, so the padded end of b64 is used.
const std::string kBinary("\x00\x01\xff\xfe payload \x80", 13);

}  // namespace

TEST(FilesInvoke, DownloadsAnswerTheBodyBytes) {
  // The fake cloud picks its answer by a piece of the target, so the ids in the calls below choose
  // the case: a conversation called "missing" gets the 404.
  FakeCloud cloud([](const Received& r, Conn& c) {
    if (r.target.find("/missing/") != std::string::npos) return c.respond(404, {}, "not found");
    if (r.target.find("/mangled/") != std::string::npos) return c.respond(500, {}, std::string("bad \xff\xfe end"));
    if (r.target.find("/empty/") != std::string::npos) return c.respond(200, {}, "");
    // Announces three billion bytes but sends only seven and closes. The answer must complain
    // about the announced size, not about a body that broke off.
    if (r.target.find("/huge/") != std::string::npos) {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\npartial");
      return c.close();
    }
    c.respond(200, {{"Content-Type", "application/octet-stream"}}, kBinary);
  });
  Driver d;
  auto lines = signed_in(cloud);
  // The widths cover each outcome: 640 is sent as it is, null and 0 send no w at all, 5000 is
  // lowered to 4096, and -1 is refused before a request is made. The ids hold characters that must
  // be escaped to stay within one path segment.
  const std::vector<Json> calls = {
      call("chat_download_file", {{"conversationId", "c/1"}, {"fileId", "f 2"}, {"width", 640}}),
      call("chat_download_attachment", {{"conversationId", "c"}, {"attachmentId", "\xC3\xBC"}, {"width", nullptr}}),
      call("chat_download_artifact", {{"runId", "r?1"}, {"filename", "a#b.pdf"}, {"width", 5000}}),
      call("artifact_download_file", {{"fileId", "f~1"}}),
      call("space_thread_download_attachment",
           {{"spaceId", "s"}, {"threadId", "t"}, {"attachmentId", "a%"}, {"width", 0}}),
      call("chat_download_file", {{"conversationId", "missing"}, {"fileId", "f"}}),
      call("chat_download_file", {{"conversationId", "mangled"}, {"fileId", "f"}}),
      call("chat_download_file", {{"conversationId", "empty"}, {"fileId", "f"}}),
      call("chat_download_file", {{"conversationId", "huge"}, {"fileId", "f"}}),
      call("chat_download_file", {{"conversationId", "c"}, {"fileId", "f"}, {"width", -1}}),
  };
  for (const auto& c : calls) lines.push_back(c);
  auto r = d.run(lines);

  // Only the first five calls succeed. ASSERT stops the test before get would throw on an answer
  // without "ok_base64".
  for (long s = kFirst; s < kFirst + 5; ++s) {
    ASSERT_TRUE(r[s].contains("ok_base64")) << r[s];
    EXPECT_EQ(unb64(r[s]["ok_base64"].get<std::string>()), kBinary) << "bytes pass untouched";
  }
  EXPECT_EQ(r[kFirst + 5]["err"], Json::parse(R"({"kind":"http","status":404,"body":"not found"})"));
  // An error body is delivered as JSON text and must be valid UTF-8, so the bytes FF and FE each
  // become one replacement character, EF BF BD.
  EXPECT_EQ(r[kFirst + 6]["err"]["body"], "bad \xEF\xBF\xBD\xEF\xBF\xBD end");
  EXPECT_EQ(r[kFirst + 7]["ok_base64"], "");
  EXPECT_EQ(r[kFirst + 8]["err"]["kind"], "network") << r[kFirst + 8];
  EXPECT_NE(r[kFirst + 8]["err"]["message"].get<std::string>().find("too large"), std::string::npos);
  // An argument error is a plain string here, unlike the HTTP and network errors, which are
  // objects with a "kind".
  EXPECT_NE(r[kFirst + 9]["err"].get<std::string>().find("width"), std::string::npos) << r[kFirst + 9];

  // The calls run concurrently, so requests may arrive in any order; a multiset compares them
  // without regard to it and still notices a duplicate.
  std::multiset<std::string> targets;
  for (const auto& q : cloud.requests()) {
    targets.insert(q.target);
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.header("authorization"), "Bearer tok-9");
    EXPECT_EQ(q.header("x-wendral-device"), "dev-7");
    EXPECT_EQ(q.body, "");
  }
  EXPECT_EQ(targets, (std::multiset<std::string>{
                         "/v2/conversations/c%2F1/files/f%202/download?w=640",
                         "/v2/chat/attachments/c/%C3%BC/download",
                         "/v2/runs/r%3F1/artifacts/a%23b.pdf/download?w=4096",
                         "/v2/artifacts/f~1/content",
                         "/v2/spaces/s/threads/t/attachments/a%25/download",
                         "/v2/conversations/missing/files/f/download",
                         "/v2/conversations/mangled/files/f/download",
                         "/v2/conversations/empty/files/f/download",
                         "/v2/conversations/huge/files/f/download",
                     }))
      << "an argument error sends nothing";
}

TEST(FilesInvoke, NothingIsSentWithoutASession) {
  FakeCloud cloud([](const Received&, Conn& c) { c.json(200, "{}"); });
  Driver d;
  std::vector<Json> commands = {
      call("chat_download_file", {{"conversationId", "c"}, {"fileId", "f"}}),
      call("artifact_save_file", {{"fileId", "f"}, {"filename", "a.txt"}}),
      raw("chat_upload_attachment", "x", Json{{"conversationId", "c"}, {"filename", "f"}, {"contentType", "t"}}),
      raw("chat_put_docx_reviewed", "x", Json{{"conversationId", "c"}, {"fileId", "f"}, {"baseFileId", "b"}}),
      raw("set_upload_file", "x", Json{{"collectionId", "c"}, {"relativePath", "r"}, {"contentType", "t"}, {"sha256", "s"}}),
  };
  // Before gateway_init, then with the origins known but signed out.
  std::vector<Json> lines = commands;
  lines.push_back(wait_answers());
  lines.push_back(call("gateway_init", {{"authUrl", cloud.origin()}, {"apiUrl", cloud.origin()}}));
  lines.push_back(wait_answers());
  for (const auto& c : commands) lines.push_back(c);
  // The dialog choice is there only as bait: if a download without a session went on to its
  // dialog, it would show up in r.dialogs.
  auto r = d.run(lines, {Json("/tmp/never-written")});
  for (long s : {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}) EXPECT_EQ(r[s]["err"], Json::parse(R"({"kind":"not_initialized"})")) << s;
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_TRUE(r.dialogs.empty()) << "a failed download opens no dialog";
}

TEST(FilesInvoke, SavesWriteWhereTheDialogChose) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    if (r.target.find("/gone/") != std::string::npos) return c.respond(410, {}, "gone");
    // The body repeats the target, so the content of a saved file proves which address it was
    // fetched from.
    c.respond(200, {}, "cloud bytes for " + r.target);
  });
  Driver d;
  auto out = d.dir.path / "saved";
  fs::create_directories(out);
  write_file(out / "existing.txt", "old");
  auto lines = signed_in(cloud);
  const Json meta_bytes = {{"suggestedName", "../../bytes.bin"}, {"extra", true}};
  // A wait follows each step that can open a dialog, because the choices are handed out in order
  // and concurrent commands could swap them. Step i answers on line kFirst + i. Of the last four
  // steps only the array form gets as far as a dialog, so they can share one wait.
  const std::vector<Json> steps = {
      call("chat_save_attachment", {{"conversationId", "c"}, {"attachmentId", "a"}, {"filename", "sub/dir/att.pdf"}}),
      wait_answers(),
      call("chat_save_file", {{"conversationId", "c"}, {"fileId", "f"}, {"filename", "report\n.pdf"}}),
      wait_answers(),
      call("chat_save_artifact", {{"runId", "r1"}, {"filename", "out.csv"}}),
      wait_answers(),
      call("artifact_save_file", {{"fileId", "gone"}, {"filename", "never.txt"}}),
      wait_answers(),
      raw("save_bytes_file", kBinary, meta_bytes),
      wait_answers(),
      call("save_text_file", {{"suggestedName", "notes.txt"}, {"contents", "line 1\r\nline 2\n"}}),
      wait_answers(),
      call("save_text_file", {{"suggestedName", "empty.txt"}, {"contents", ""}}),
      wait_answers(),
      call("chat_save_attachment", {{"conversationId", "c"}, {"attachmentId", "a"}, {"filename", "x.pdf"}}),
      wait_answers(),
      raw("save_bytes_file", "x", std::nullopt),
      raw_header("save_bytes_file", "x", "not%20json"),
      raw_header("save_bytes_file", "x", pct("{}")),
      raw_header("save_bytes_file", "x", "%5B%22a%C3%A9.txt%22%5D"),
      wait_answers(),
  };
  for (const auto& s : steps) lines.push_back(s);
  // Eight choices for eight dialogs. The failed download takes none; if it opened a dialog, each
  // later save would get the choice meant for the one before it.
  std::vector<Json> choices = {
      Json((out / "att.pdf").string()),
      Json((out / "existing.txt").string()),
      Json(nullptr),  // the artifact: cancelled
      Json((out / "bytes.bin").string()),
      Json((out / "notes.txt").string()),
      Json((out / "empty.txt").string()),
      Json((out / "no-such-folder" / "x.pdf").string()),
      Json(nullptr),  // the array-form metadata: cancelled
  };
  auto r = d.run(lines, choices);

  EXPECT_EQ(r[kFirst]["ok"], true) << r[kFirst];
  EXPECT_EQ(read_file(out / "att.pdf"), "cloud bytes for /v2/chat/attachments/c/a/download");
  EXPECT_EQ(r[kFirst + 2]["ok"], true);
  EXPECT_EQ(read_file(out / "existing.txt"), "cloud bytes for /v2/conversations/c/files/f/download");
  EXPECT_EQ(r[kFirst + 4]["ok"], false) << "cancelled";
  EXPECT_EQ(r[kFirst + 6]["err"], Json::parse(R"({"kind":"http","status":410,"body":"gone"})"));
  EXPECT_EQ(r[kFirst + 8]["ok"], true) << r[kFirst + 8];
  EXPECT_EQ(read_file(out / "bytes.bin"), kBinary);
  EXPECT_EQ(r[kFirst + 10]["ok"], true);
  EXPECT_EQ(read_file(out / "notes.txt"), "line 1\r\nline 2\n");
  EXPECT_EQ(r[kFirst + 12]["ok"], true);
  // read_file could not tell an empty file from a missing one, so existence and size are checked
  // directly.
  EXPECT_TRUE(fs::exists(out / "empty.txt"));
  EXPECT_EQ(fs::file_size(out / "empty.txt"), 0u);
  EXPECT_EQ(r[kFirst + 14]["err"]["kind"], "invalid_argument");
  EXPECT_EQ(r[kFirst + 14]["err"]["message"],
            "failed to write attachment to " + (out / "no-such-folder" / "x.pdf").string() +
                ": No such file or directory (os error 2)");
  // Three different faults in the metadata: no header at all is an invalid argument, while text
  // that is not JSON and an object without the needed key are both serialization errors.
  EXPECT_EQ(r[kFirst + 16]["err"], Json::parse(R"({"kind":"invalid_argument","message":"missing x-wendral-upload header"})"));
  EXPECT_EQ(r[kFirst + 17]["err"]["kind"], "serialization") << r[kFirst + 17];
  EXPECT_EQ(r[kFirst + 18]["err"]["kind"], "serialization");
  EXPECT_NE(r[kFirst + 18]["err"]["message"].get<std::string>().find("suggestedName"), std::string::npos);
  // The header decodes to an array with one name, so fields may also be given by position. Its
  // dialog is cancelled, and false rather than an error shows that the metadata was accepted.
  EXPECT_EQ(r[kFirst + 19]["ok"], false);

  // What each dialog offered: the last component only, controls replaced;
  // the failed download opened none.
  std::vector<std::string> offered;
  for (const auto& dlg : r.dialogs) {
    EXPECT_EQ(dlg["kind"], "save");
    offered.push_back(dlg["suggestedName"].get<std::string>());
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"att.pdf", "report_.pdf", "out.csv", "bytes.bin", "notes.txt",
                                               "empty.txt", "x.pdf", "a\xC3\xA9.txt"}));
  // Listing the folder also shows that the failed save did not create "no-such-folder".
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(out)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"att.pdf", "bytes.bin", "empty.txt", "existing.txt", "notes.txt"}))
      << "no temporary file stays behind";
}

TEST(FilesInvoke, ChatUploadsSendTheBodyWhole) {
  FakeCloud cloud([](const Received& r, Conn& c) {
    if (r.target.rfind("/v2/chat/attachments/stream", 0) == 0)
      return c.json(201, R"({"r2Key":"k/1","id":"att-1","sizeBytes":13,"filename":"report 1.pdf","contentType":"application/pdf","more":[1]})");
    if (r.target.find("/empty-answer/") != std::string::npos) return c.respond(204, {}, "");
    if (r.target.find("/refused/") != std::string::npos) return c.respond(403, {}, "no");
    c.json(200, R"([1, {"a" : null}])");
  });
  Driver d;
  auto lines = signed_in(cloud);
  const Json attachment = {{"conversationId", "c/1"}, {"filename", "report 1.pdf"}, {"contentType", "application/pdf"}};
  // No waits are needed: no step depends on another and none opens a dialog. The array form gives
  // conversation, file and base file in that order. Of the eight steps only the first four can
  // become requests.
  const std::vector<Json> steps = {
      raw("chat_upload_attachment", kBinary, attachment),
      raw("chat_put_docx_reviewed", "PK docx", Json::array({"conv", "file 1", "base/2"})),
      raw("chat_put_docx_reviewed", "", Json{{"conversationId", "c"}, {"fileId", "empty-answer"}, {"baseFileId", "b"}}),
      raw("chat_put_docx_reviewed", "x", Json{{"conversationId", "c"}, {"fileId", "refused"}, {"baseFileId", "b"}}),
      raw("chat_upload_attachment", "x",
          Json{{"conversationId", "c"}, {"filename", "f"}, {"contentType", "text/plain\r\nX-Injected: 1"}}),
      raw("chat_upload_attachment", "x", Json{{"conversationId", "c"}, {"filename", "f"}, {"contentType", std::string("a\0b", 3)}}),
      raw_header("chat_upload_attachment", "x", "{\"conversationId\":\"\xC3\xA9\"}"),
      raw("chat_upload_attachment", "x", Json{{"conversationId", "c"}, {"filename", "f"}}),
  };
  for (const auto& s : steps) lines.push_back(s);
  auto r = d.run(lines);

  // Compared as text, so the order of the keys counts as well. The cloud's answer had "r2Key"
  // first and an extra "more"; the result has a fixed order and drops the unknown key.
  EXPECT_EQ(r[kFirst]["ok"].dump(),
            R"({"id":"att-1","filename":"report 1.pdf","contentType":"application/pdf","sizeBytes":13,"r2Key":"k/1"})");
  EXPECT_EQ(r[kFirst + 1]["ok"], Json::parse(R"([1,{"a":null}])"));
  EXPECT_EQ(r[kFirst + 2]["err"]["kind"], "network") << "a 204 is not JSON";
  EXPECT_EQ(r[kFirst + 3]["err"], Json::parse(R"({"kind":"http","status":403,"body":"no"})"));
  EXPECT_EQ(r[kFirst + 4]["err"]["kind"], "network") << r[kFirst + 4];
  EXPECT_EQ(r[kFirst + 5]["err"]["kind"], "network") << r[kFirst + 5];
  // The header held raw non-ASCII bytes instead of percent-encoded text, and such a header is
  // treated as if it were absent.
  EXPECT_EQ(r[kFirst + 6]["err"], Json::parse(R"({"kind":"invalid_argument","message":"missing x-wendral-upload header"})"));
  EXPECT_EQ(r[kFirst + 7]["err"]["kind"], "serialization");

  auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 4u) << "header values that cannot travel send nothing";
  // Uploads overlap, so arrival order says nothing; the targets differ and serve as keys. The at
  // calls below throw if an expected request was not made.
  std::map<std::string, Received> by_target;
  for (auto& q : seen) {
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.header("authorization"), "Bearer tok-9");
    EXPECT_EQ(q.header("x-wendral-upload"), std::nullopt) << "the page's header stays on this side";
    by_target[q.target] = q;
  }
  auto& att = by_target.at("/v2/chat/attachments/stream?conversationId=c%2F1&filename=report%201.pdf");
  EXPECT_EQ(att.body, kBinary);
  EXPECT_EQ(att.header("content-type"), "application/pdf");
  // A length of 13 shows that the body goes out in one piece with its size known in advance.
  EXPECT_EQ(att.header("content-length"), std::to_string(kBinary.size()));
  auto& docx = by_target.at("/v2/conversations/conv/files/file%201/docx/reviewed?baseFileId=base%2F2");
  EXPECT_EQ(docx.body, "PK docx");
  EXPECT_EQ(docx.header("content-type"), "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(by_target.at("/v2/conversations/c/files/empty-answer/docx/reviewed?baseFileId=b").body, "");
}

TEST(FilesInvoke, FolderSetsUploadOnlyFromPickedFolders) {
  // The target is put into the JSON without escaping, which works because its quotes and control
  // characters would already be percent-encoded.
  FakeCloud cloud([](const Received& r, Conn& c) { c.json(200, fmt::format(R"({{"path": "{}"}})", r.target)); });
  Driver d;
  auto picked = d.dir.path / "docs";
  write_file(picked / "sub" / "a b.txt", "hello");
  write_file(picked / "sub" / "same.txt", "hello");
  write_file(picked / ".hidden", "x");
  write_file(d.dir.path / "secret.txt", "secret");
  // The link points at the parent of the picked folder. A scan that followed it would come back to
  // docs without end, and "up/secret.txt" has no ".." in it yet leads outside.
  fs::create_symlink(d.dir.path, picked / "up");
  auto lines = signed_in(cloud);
  auto path_call = [&](const std::string& root, const std::string& rel) {
    return call("set_upload_path", {{"collectionId", "c1"}, {"root", root}, {"relativePath", rel}, {"contentType", "text/plain"}});
  };
  // Only the first steps need waits: the refusal must come before the pick, and the uploads after
  // it. The later steps may overlap because just one of them opens a dialog, which takes the
  // second, cancelled choice.
  const std::vector<Json> steps = {
      path_call(picked.string(), "sub/a b.txt"),  // not picked yet
      wait_answers(),  // commands run concurrently: answered before the pick below
      call("set_pick_folder"),
      wait_answers(),
      path_call(picked.string() + "/", "sub/a b.txt"),
      path_call(picked.string(), "sub/./same.txt"),
      path_call(picked.string(), "up/secret.txt"),
      path_call(picked.string(), "../secret.txt"),
      path_call(picked.string(), "sub"),
      raw("set_upload_file", "page bytes",
          Json::array({"c 2", "x/y.txt", "text/plain", "not-the-real-digest"})),
      raw("set_upload_file", "x", Json::array({"c", "r", "text/plain", "abc\r\nX-Injected: 1"})),
      call("set_pick_folder"),  // cancelled
      wait_answers(),
  };
  for (const auto& s : steps) lines.push_back(s);
  auto r = d.run(lines, {Json(picked.string()), Json(nullptr)});

  EXPECT_EQ(r[kFirst]["err"]["message"], "that folder was not picked for a document set") << r[kFirst];
  const Json& scan = r[kFirst + 2]["ok"];
  EXPECT_EQ(scan["root"], picked.string());
  EXPECT_EQ(scan["name"], "docs");
  // Neither ".hidden" nor the link "up" is listed. Paths are relative to the root, and sizes are
  // in bytes.
  EXPECT_EQ(scan["files"], Json::parse(R"([{"relativePath":"sub/a b.txt","size":5},{"relativePath":"sub/same.txt","size":5}])"));
  EXPECT_EQ(scan["system"], 1);
  EXPECT_EQ(r[kFirst + 4]["ok"]["path"], "/v2/collections/c1/files?relativePath=sub%2Fa%20b.txt") << r[kFirst + 4];
  EXPECT_EQ(r[kFirst + 5]["ok"]["path"], "/v2/collections/c1/files?relativePath=sub%2F.%2Fsame.txt")
      << "sent as written";
  // One path escapes through a link and the other through "..", and both get the same message, so
  // the check has to look at where a path really ends.
  for (long s : {kFirst + 6, kFirst + 7})
    EXPECT_EQ(r[s]["err"]["message"], "that file is not inside the picked folder") << r[s];
  // Only the start of the message is compared, since the reason after it depends on how reading a
  // folder fails.
  EXPECT_EQ(r[kFirst + 8]["err"]["message"].get<std::string>().rfind("file could not be read: ", 0), 0u) << r[kFirst + 8];
  EXPECT_EQ(r[kFirst + 9]["ok"]["path"], "/v2/collections/c%202/files?relativePath=x%2Fy.txt");
  EXPECT_EQ(r[kFirst + 10]["err"]["kind"], "network");
  EXPECT_EQ(r[kFirst + 11]["ok"], nullptr);

  auto seen = cloud.requests();
  // The three are the two files under the picked root and the upload with its bytes from the page.
  // The refused paths and the digest with a line break sent nothing.
  ASSERT_EQ(seen.size(), 3u);
  const std::string hello_sha = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
  for (auto& q : seen) {
    EXPECT_EQ(q.method, "PUT");
    EXPECT_EQ(q.header("content-type"), "text/plain");
    // For bytes from the page the given digest is passed on unchecked; for a path the driver works
    // it out from the file it reads, so both "hello" files carry the same one.
    if (q.target.find("c%202") != std::string::npos) {
      EXPECT_EQ(q.header("x-content-sha256"), "not-the-real-digest");
      EXPECT_EQ(q.body, "page bytes");
    } else {
      EXPECT_EQ(q.header("x-content-sha256"), hello_sha) << "the digest of the content, whatever the name";
      EXPECT_EQ(q.body, "hello");
    }
  }
  auto roots_file = d.data() / "set-upload-roots.json";
  // The root is stored once, without a trailing slash, though one upload named it with a slash.
  // The mask below strips the file type bits, leaving the permissions: read and write for the
  // owner only.
  EXPECT_EQ(read_file(roots_file), Json::array({picked.string()}).dump());
  struct stat st {};
  ASSERT_EQ(::stat(roots_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A later process remembers the folder.
  auto later = d.run({call("gateway_init", {{"authUrl", cloud.origin()}, {"apiUrl", cloud.origin()}}), wait_answers(),
                      call("gateway_set_auth", {{"token", "t"}}), wait_answers(), path_call(picked.string(), "sub/same.txt")});
  EXPECT_TRUE(later[kFirst].contains("ok")) << later[kFirst];
}

TEST(FilesInvoke, UnreadableFolderAsAnUnprivilegedUser) {
  if (!can_drop_privileges()) GTEST_SKIP() << "needs root and setpriv to run the driver as nobody";
  Driver d;
  d.unprivileged = true;
  auto picked = d.home / "picked";
  write_file(picked / "ok.txt", "x");
  write_file(picked / "locked" / "in.txt", "x");
  write_file(d.home / "readable" / "private.txt", "x");
  // The lambda runs at once, keeping the order in one place: change the owner, take the rights
  // away, run. The chown that run does again leaves the modes alone, so the locks hold.
  auto r = [&] {
    // chown first (inside run), then lock: the unprivileged owner may not
    // list a folder of mode 0000 or read a file of mode 0000 either.
    std::string prep = "chown -R nobody:nogroup '" + d.home.string() + "'";
    EXPECT_EQ(std::system(prep.c_str()), 0);
    fs::permissions(picked / "locked", fs::perms::none);
    fs::permissions(d.home / "readable" / "private.txt", fs::perms::none);
    return d.run({call("set_pick_folder"), wait_answers(), call("set_pick_folder"), wait_answers(),
                  call("set_upload_path", {{"collectionId", "c"},
                                           {"root", (d.home / "readable").string()},
                                           {"relativePath", "private.txt"},
                                           {"contentType", "t"}}),
                  wait_answers()},
                 {Json(picked.string()), Json((d.home / "readable").string())});
  }();
  fs::permissions(picked / "locked", fs::perms::owner_all);
  // One subfolder that cannot be listed fails the whole pick, even though "ok.txt" beside it is
  // readable.
  EXPECT_EQ(r[1]["err"],
            Json::parse(R"x({"kind":"invalid_argument","message":"folder could not be read: Permission denied (os error 13)"})x"));
  EXPECT_EQ(r[3]["ok"]["files"], Json::parse(R"([{"relativePath":"private.txt","size":1}])")) << r[3];
  EXPECT_EQ(r[5]["err"]["message"], "file could not be read: Permission denied (os error 13)") << r[5];
  Json roots = Json::parse(read_file(d.data() / "set-upload-roots.json"), nullptr, false);
  EXPECT_EQ(roots, Json::array({(d.home / "readable").string()})) << "a failed pick is not remembered";
}

TEST(FilesInvoke, OpenInCopiesOpenOnlyThroughTheDesktopOpener) {
  Driver d;
  d.add_opener("xdg-open");
  const Json meta = {{"artifactId", "art/1"}, {"version", "3"}, {"name", "Q1 report.PDF"}};
  auto r = d.run({
      raw("cache_file_for_open", "%PDF-1.4", meta),
      wait_answers(),  // copies written at once each win by their rename
      raw("cache_file_for_open", "other bytes", meta),
      raw("cache_file_for_open", "x", Json::array({"a", "1", "tool.sh"})),
      call("apps_for_file", {{"extension", " .PDF "}}),
      call("apps_for_file", {{"extension", "exe"}}),
      wait_answers(),
  });
  ASSERT_TRUE(r[1]["ok"].is_string()) << r[1];
  std::string copy = r[1]["ok"];
  // "art/1" becomes "art_1" so that the id stays one folder name. The expected path starts from
  // the canonical folder because the answer has its links resolved.
  EXPECT_EQ(copy, (fs::canonical(d.open_in()) / "art_1" / "3" / "Q1 report.PDF").string());
  // The same artifact, version and name lead to the same path, and the copy already there wins:
  // "other bytes" is not written, as the content check shows.
  EXPECT_EQ(r[3]["ok"], copy);
  EXPECT_EQ(read_file(copy), "%PDF-1.4");
  EXPECT_EQ(r[4]["err"]["message"], "this kind of file is not opened outside the app");
  // No known application is an empty list, not an error, while the extension "exe" is refused. The
  // probe file shows that " .PDF " was trimmed, lost its dot and was lowered to "pdf".
  EXPECT_EQ(r[5]["ok"], Json::array());
  EXPECT_TRUE(fs::exists(d.open_in() / ".probe" / "probe.pdf"));
  EXPECT_EQ(r[6]["err"]["message"], "unsupported extension");

  write_file(d.dir.path / "outside.pdf", "x");
  // By its name this link lies among the copies, but it resolves to a file outside, so a check of
  // the path text alone would let it through.
  fs::create_symlink(d.dir.path / "outside.pdf", d.open_in() / "art_1" / "3" / "planted.pdf");
  auto folder = fs::path(copy).parent_path().string();
  auto opened = d.run({
      call("open_file_with", {{"path", copy}, {"appPath", (d.bin / "evil").string()}}),
      wait_answers(),
      call("reveal_in_finder", {{"path", copy}}),  // no file manager on the bus: the folder is opened
      wait_answers(),
      call("open_file_with", {{"path", (d.dir.path / "outside.pdf").string()}, {"appPath", nullptr}}),
      call("open_file_with", {{"path", (d.open_in() / "art_1" / "3" / "planted.pdf").string()}}),
      call("reveal_in_finder",
           {{"path", (d.open_in() / "art_1" / "3" / ".." / ".." / ".." / ".." / ".." / ".." / "outside.pdf").string()}}),
      call("reveal_in_finder", {{"path", (d.open_in() / "art_1").string()}}),
      wait_answers(),
  });
  EXPECT_EQ(opened[1]["ok"], nullptr) << opened[1];
  EXPECT_EQ(opened[3]["ok"], nullptr) << opened[3];
  for (long s : {5, 6, 7, 8}) EXPECT_EQ(opened[s]["err"]["message"], "path is not an open-in copy") << s << opened[s];
  // Two runs, both of xdg-open: the first got the copy itself despite the appPath in the call, the
  // second the folder that holds it.
  EXPECT_EQ(d.opened(2), (std::multiset<std::string>{"== xdg-open\n" + copy + "\n", "== xdg-open\n" + folder + "\n"}))
      << "the page's program never runs";

  // Stale copies go at the next start of the client; the eviction itself is
  // covered on its own.
}

TEST(FilesInvoke, ExternalLinksOpenExactlyAsChecked) {
  Driver d;
  d.add_opener("xdg-open");
  auto r = d.run({
      call("open_external", {{"url", "HTTPS://Example.com/A?b=1"}}),
      wait_answers(),
      call("open_external", {{"url", "mailto:a@example.com?subject=Hi&attach=/etc/shadow"}}),
      wait_answers(),
      call("open_external", {{"url", "tel:+15551234"}}),
      wait_answers(),
      call("open_external", {{"url", "file:///etc/passwd"}}),
      call("open_external", {{"url", " https://example.com"}}),
      call("open_external", {{"url", "https://exa\nmple.com"}}),
      call("open_external", {{"url", "example.com"}}),
      wait_answers(),
  });
  // Accepted links answer null. The refusals below are plain strings, and each link fails for a
  // different reason: the scheme, an outer blank, a control character and a missing scheme.
  for (long s : {1, 3, 5}) EXPECT_EQ(r[s]["ok"], nullptr) << r[s];
  EXPECT_EQ(r[7]["err"], "refusing to open a `file:` link");
  EXPECT_EQ(r[8]["err"], "not a valid URL: a link must not begin or end with a blank");
  EXPECT_EQ(r[9]["err"], "not a valid URL: control characters are not allowed in a link");
  EXPECT_EQ(r[10]["err"], "not a valid URL: relative URL without a base");
  // The opener gets the link as it was written, capitals included, not a normalised form. The
  // mailto link is the exception: it keeps its subject and loses "attach", which would name a
  // local file.
  EXPECT_EQ(d.opened(3), (std::multiset<std::string>{"== xdg-open\nHTTPS://Example.com/A?b=1\n",
                                                     "== xdg-open\nmailto:a@example.com?subject=Hi\n",
                                                     "== xdg-open\ntel:+15551234\n"}));
}
