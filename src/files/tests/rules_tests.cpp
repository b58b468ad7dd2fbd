// The file commands' pure rules: download queries, offered save names,
// open-in names and folders, allowed kinds, system names of a folder walk,
// path equality and relative paths, and the attachment answer's shape.
#include <gtest/gtest.h>

#include <string>

#include "files/downloads.hpp"
#include "files/open_in.hpp"
#include "files/saves.hpp"
#include "files/set_upload.hpp"
#include "files/uploads.hpp"

using namespace wendral;
using namespace wendral::files;

// Each test here runs a table of inputs and expected results through one pure function, so a new
// rule or edge case is normally a new row. A failing row streams its input into the message,
// because the loops use EXPECT and carry on to the next row. The name and path tables hold both
// accepted and refused spellings side by side, which pins the exact border of a rule. Nothing
// touches the disk or the network; even the attachment test parses its answers from literals.
TEST(DownloadRules, WidthQuery) {
  struct Case { std::optional<std::uint32_t> width; const char* query; };
  // Absent and zero both mean no query at all. 4096 is the largest width passed through, so 4097
  // and the largest 32-bit value both come out as 4096.
  const Case cases[] = {
      {std::nullopt, ""}, {0u, ""}, {1u, "?w=1"}, {640u, "?w=640"}, {4096u, "?w=4096"},
      {4097u, "?w=4096"}, {5000u, "?w=4096"}, {4294967295u, "?w=4096"},
  };
  for (const auto& c : cases) EXPECT_EQ(width_query(c.width), c.query) << (c.width ? *c.width : -1);
}

TEST(SaveRules, OfferedNameIsTheLastComponentWithoutControls) {
  struct Case { std::string in, out; };
  // A trailing slash does not count as an empty last component, so "folder/inner/" gives "inner".
  // A last component of ".." gives an empty name rather than a step upwards. A control character
  // becomes one underscore however many bytes it takes: the two bytes of U+0085 give a single "_".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"no extension", "no extension"},
      {"../../.bashrc", ".bashrc"},
      {"/etc/cron.d/job", "job"},
      {"folder/inner/", "inner"},
      {"..", ""},
      {"a/..", ""},
      {"", ""},
      {"line\nbreak\t.txt", "line_break_.txt"},
      {"nel\xC2\x85.txt", "nel_.txt"},          // U+0085, a C1 control
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},  // é stays
      {"back\\slash.txt", "back\\slash.txt"},   // not a separator here
  };
  for (const auto& c : cases) EXPECT_EQ(offered_save_name(c.in), c.out) << c.in;
}

TEST(OpenInRules, Component) {
  struct Case { std::string in, out; };
  // Replacement works per character, not per byte, so six bytes of two characters give two
  // underscores. The result stops at 80: after 79 x's the two-byte character becomes the 80th,
  // "_", and "yy" is dropped. Dots are replaced too, so ".." cannot survive as a folder name.
  const Case cases[] = {
      {"a/b:c", "a_b_c"},
      {"", "_"},
      {"a.b", "a_b"},
      {"a_b", "a_b"},
      {"Run-42", "Run-42"},
      {"\xE2\x82\xAC\xE2\x82\xAC", "__"},  // two three-byte characters
      {"..", "__"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "\xC3\xBC" + "yy", std::string(79, 'x') + "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_component(c.in), c.out) << c.in;
}

TEST(OpenInRules, FileName) {
  struct Case { std::string in, out; };
  // The limit is 180 bytes with the extension kept: 296 n's plus ".pdf" keep 180 - 4 = 176 n's.
  // With 175 n's before a three-byte character, byte 176 would split it, so the stem ends at 175.
  // With 174 n's and " .", the cut at 176 exposes a trailing space and dot, which are trimmed
  // again. A name with nothing left after trimming becomes "file".
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"a/b\\c:d.txt", "a_b_c_d.txt"},
      {"tab\there\x7f.md", "tab_here_.md"},
      {"c1\xC2\x9F.csv", "c1_.csv"},
      {" . .name.txt. . ", "name.txt"},
      {". . ..", "file"},
      {"", "file"},
      {std::string(296, 'n') + ".pdf", std::string(176, 'n') + ".pdf"},
      {std::string(280, 'n') + "." + std::string(19, 'e'), std::string(180, 'n')},  // 20-byte extension is cut
      {std::string(175, 'n') + "\xE2\x82\xAC" + std::string(130, 'n') + ".pdf",
       std::string(175, 'n') + ".pdf"},  // the cut moves back to a character boundary
      {std::string(174, 'n') + " ." + std::string(200, 'm') + ".pdf", std::string(174, 'n') + ".pdf"},
  };
  for (const auto& c : cases) {
    auto got = sanitize_open_in_name(c.in);
    EXPECT_LE(got.size(), 180u);
    // Only the first 40 bytes of the input go into the message, since some rows are hundreds of
    // bytes long.
    EXPECT_EQ(got, c.out) << c.in.substr(0, 40);
  }
  // The cut extension leaves a name no desktop program is handed.
  EXPECT_FALSE(is_open_in_extension(sanitize_open_in_name(std::string(280, 'n') + "." + std::string(19, 'e'))));
  // This input falls back to "file", which has no extension and is therefore refused.
  EXPECT_FALSE(is_open_in_extension(sanitize_open_in_name(". . ..")));
}

TEST(OpenInRules, AllowedKinds) {
  struct Case { const char* name; bool ok; };
  // Only the last extension decides, in any letter case: "x.pdf.exe" is refused. A name that is
  // only an extension, or that ends in its dot, is refused as well.
  const Case cases[] = {
      {"report.PDF", true}, {"sheet.xlsx", true}, {"a.b.jpeg", true}, {"notes.md", true},
      {"archive.zip", false}, {".pdf", false}, {"report", false}, {"report.", false},
      {"run.exe", false}, {"x.pdf.exe", false}, {"x.PdF", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_open_in_extension(c.name), c.ok) << c.name;

  struct Norm { const char* in; std::optional<std::string> out; };
  // Outer white space and leading dots go, even two dots, and letters become lower case. A space
  // inside is not removed, so "p df" matches no allowed kind.
  const Norm norms[] = {
      {" .PDF ", "pdf"}, {"..docx", "docx"}, {"\xE2\x80\x83xlsx\xC2\xA0", "xlsx"},  // Unicode white space
      {"exe", std::nullopt}, {"", std::nullopt}, {"p df", std::nullopt},
  };
  for (const auto& n : norms) EXPECT_EQ(normalize_open_in_extension(n.in), n.out) << n.in;
}

TEST(SetUploadRules, SystemNames) {
  struct Case { const char* name; bool system; };
  // Matching is case-sensitive, so "Thumbs.db" is a system name and "thumbs.db" is not. The "~$"
  // prefix needs at least one character after it.
  const Case cases[] = {
      {".git", true}, {".DS_Store", true}, {"~$report.docx", true}, {"__MACOSX", true},
      {"desktop.ini", true}, {"Thumbs.db", true}, {"thumbs.db", false}, {"~", false},
      {"~$", false}, {"~report", false}, {"notes.txt", false}, {"Desktop.ini", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_system_name(c.name), c.system) << c.name;
}

TEST(SetUploadRules, PathEqualityAndRelativePaths) {
  struct Same { const char* a; const char* b; bool same; };
  // Repeated slashes, a trailing slash and "." make no difference, but ".." is not resolved: if c
  // is a symbolic link, "/a/c/.." need not be "/a".
  const Same same[] = {
      {"/a/b", "/a/b", true}, {"/a/b", "/a/b/", true}, {"/a/b", "/a//b", true}, {"/a/./b", "/a/b", true},
      {"/a/b", "/a/c/../b", false}, {"/a/b", "a/b", false}, {"/a/b", "/a/bc", false},
  };
  for (const auto& s : same) EXPECT_EQ(same_path(s.a, s.b), s.same) << s.a << " vs " << s.b;

  struct Rel { std::string in; std::optional<std::string> out; };
  // Any ".." is refused, even in "a/../b", which would stay inside the folder. A "." is dropped in
  // the middle but refused at the start. The explicit length 3 keeps the NUL in the last input;
  // without it the string would end at "a".
  const Rel rels[] = {
      {"a.txt", "a.txt"}, {"sub/a b.txt", "sub/a b.txt"}, {"a/./b", "a/b"}, {"a//b", "a/b"},
      {"../x", std::nullopt}, {"a/../../x", std::nullopt}, {"a/../b", std::nullopt},
      {"/etc/passwd", std::nullopt}, {"./a", std::nullopt}, {"", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const auto& r : rels) EXPECT_EQ(relative_beneath(r.in), r.out) << r.in;
}

TEST(SetUploadRules, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UploadRules, AttachmentAnswer) {
  struct Case { const char* answer; const char* page; const char* error; };
  // A null page marks a row that must fail, with error as the text to look for. Absent and null
  // sizes give the same output, and unknown keys such as "extra" disappear.
  const Case cases[] = {
      {R"({"id":"a1","r2Key":"k","filename":"f.pdf","contentType":"application/pdf","sizeBytes":10,"extra":1})",
       R"({"id":"a1","filename":"f.pdf","contentType":"application/pdf","sizeBytes":10,"r2Key":"k"})", nullptr},
      {R"({"id":"a1","r2Key":"k","filename":"f","contentType":"t","sizeBytes":null})",
       R"({"id":"a1","filename":"f","contentType":"t","r2Key":"k"})", nullptr},
      {R"({"id":"a1","r2Key":"k","filename":"f","contentType":"t"})",
       R"({"id":"a1","filename":"f","contentType":"t","r2Key":"k"})", nullptr},
      {R"({"id":"a1","filename":"f","contentType":"t"})", nullptr, "missing field `r2Key`"},
      {R"({"id":"a1","r2Key":"k","filename":"f","contentType":"t","sizeBytes":-1})", nullptr, "expected u64"},
      {R"({"id":"a1","r2Key":"k","filename":"f","contentType":"t","sizeBytes":1.5})", nullptr, "expected u64"},
      {R"({"id":7,"r2Key":"k","filename":"f","contentType":"t"})", nullptr, "expected a string"},
      {R"([1,2])", nullptr, "expected struct AttachmentUploadResult"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    auto r = attachment_upload_result(Json::parse(c.answer));
    if (c.page) {
      ASSERT_TRUE(r) << r.error().to_json();
      // Comparing the dumped text rather than the parsed objects also checks the order of the
      // keys.
      EXPECT_EQ(r->dump(), c.page);
    } else {
      ASSERT_FALSE(r);
      auto j = r.error().to_json();
      EXPECT_EQ(j["kind"], "network");
      // A substring is enough here, because the message also carries a general prefix and a
      // description of the unexpected value.
      EXPECT_NE(j["message"].get<std::string>().find(c.error), std::string::npos) << j;
    }
  }
}
