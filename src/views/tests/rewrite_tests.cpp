// The hint-link rewrite: which elements go, that every other byte stays,
// and hostile markup that tries to keep a hint or make a new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "views/hint_links.hpp"
#include "views/html_tokenizer.hpp"

using namespace wendral::views;

namespace {

struct Case {
  const char* what;
  const char* in;
  const char* hints_only;  // strip_all_links false
  const char* all_links;   // strip_all_links true
};

// Binary mode keeps \r\n as it is on each platform, so offsets and comparisons are about the real
// bytes. A file that cannot be opened reads as an empty string.
std::string read(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> html_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && (e.path().extension() == ".html" || e.path().extension() == ".htm"))
      out.push_back(e.path());
  // Directory order is unspecified; sorting makes failures come in the same order on each run.
  std::sort(out.begin(), out.end());
  return out;
}

// Our own reading of a rewrite's output: the link and noscript start tags in it.
std::vector<std::string> live_tags(const std::string& html, bool all) {
  html::Tokenizer tk(html);
  html::Token t;
  std::vector<std::string> out;
  while (tk.next(t)) {
    // A tag cut off by the end of the input never becomes an element in a browser, so it does not
    // count as live.
    if (t.kind != html::TokenKind::start_tag || !t.complete) continue;
    if (t.name == "noscript") out.push_back("noscript");
    if (t.name == "link") {
      // With all set, a link counts whatever its rel says, even when it has none.
      bool hint = all;
      for (const auto& a : t.attrs)
        if (tk.attribute_name(a) == "rel") {
          // The raw source of the value is passed on, because rel_has_hint decodes character
          // references itself. The loop stops at the first rel, since browsers ignore a repeated
          // attribute.
          hint = hint || rel_has_hint(html.substr(a.value.begin, a.value.size()));
          break;
        }
      // Keeps the tag's own text, so the list shows what survived.
      if (hint) out.push_back(html.substr(t.span.begin, t.span.size()));
    }
  }
  return out;
}

}  // namespace

TEST(Rewrite, RemovesExactlyTheNamedElements) {
  // In the unquoted case the value is "preload/", which is no hint keyword, so the link stays
  // unless all links go. With a space before the slash the value is plain "preload" and the tag
  // goes.
  const Case cases[] = {
      {"a hint among other tokens, in any case", "<link rel=\"Preload stylesheet\" href=a.css>x", "x", "x"},
      {"stylesheet stays, except in e-mails", "<link rel=stylesheet href=a.css>x", "<link rel=stylesheet href=a.css>x",
       "x"},
      {"no rel stays, except in e-mails", "<link href=a>x", "<link href=a>x", "x"},
      {"every hint keyword", "<link rel=preload><link rel=prefetch><link rel=prerender><link rel=preconnect>"
                             "<link rel=dns-prefetch><link rel=modulepreload>.", ".", "."},
      {"noscript with its content", "a<noscript><p>no <b>script</b></p></noscript>b", "ab", "ab"},
      {"noscript tag with a > in an attribute", "a<NOSCRIPT title=\">\">x</noscript x=\">\">b", "ab", "ab"},
      {"unclosed noscript takes the rest", "a<noscript><p>b", "a", "a"},
      {"self-closing link", "<p>a<link rel=preload />b</p>", "<p>ab</p>", "<p>ab</p>"},
      {"a slash after an unquoted value is part of it", "<link rel=preload/>", "<link rel=preload/>", ""},
      {"everything else is untouched", "<!DOCTYPE html>\r\n<p class='x'>&amp; \xC3\xA9</p>",
       "<!DOCTYPE html>\r\n<p class='x'>&amp; \xC3\xA9</p>", "<!DOCTYPE html>\r\n<p class='x'>&amp; \xC3\xA9</p>"},
      {"an unfinished tag at the end is no tag", "<p><link rel=preload href=\"a", "<p><link rel=preload href=\"a",
       "<p><link rel=preload href=\"a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_hint_links(c.in, false), c.hints_only) << c.what;
    EXPECT_EQ(strip_hint_links(c.in, true), c.all_links) << c.what;
  }
}

TEST(Rewrite, KeepsLinksThatAreNotTags) {
  // In each of these a browser sees text, a comment or an attribute value where the link is
  // written. In the second, the inner script tag after <!-- means that the first </script> does
  // not end the element. plaintext has no end, so it covers everything after it.
  const char* cases[] = {
      "<script>var s = '<link rel=preload href=/js>';</script>",
      "<script><!--<script>'<link rel=preload>'</script>--></script>",
      "<!-- <link rel=preload href=/c> -->",
      "<textarea><link rel=preload></textarea>",
      "<title><link rel=preload></title>",
      "<style>/* <link rel=preload> */</style>",
      "<a title=\"> <link rel=preload> <\">x</a>",
      "<img alt='<link rel=dns-prefetch href=//t>'>",
      "<?php '<link rel=preload>' ?>",
      "<plaintext><link rel=preload><noscript>",
      "<xmp><link rel=preload></xmp><iframe><link rel=preload></iframe>",
  };
  for (const char* in : cases) {
    EXPECT_EQ(strip_hint_links(in, false), in) << in;
    EXPECT_EQ(strip_hint_links(in, true), in) << in;
  }
}

TEST(Rewrite, RelIsReadAsTheBrowserReadsIt) {
  struct R {
    const char* rel;
    bool hint;
  };
  // References are decoded before the value is split into words: &#112; is p, so "&#112;reload"
  // reads as preload, and &Tab; separates two words. Whole words are compared, so preloadx is no
  // hint.
  const R cases[] = {
      {"preload", true},
      {"PRELOAD", true},
      {"  stylesheet\tdns-prefetch ", true},
      {"&#112;reload", true},
      {"pre&#x6C;oad", true},
      {"stylesheet&Tab;preload", true},
      {"stylesheet&NewLine;modulepreload", true},
      {"stylesheet&nbsp;preload", true},          // split at Unicode white space
      {"stylesheet\xE2\x80\x83prefetch", true},  // an em space
      {"preloadx", false},
      {"pre-load", false},
      {"stylesheet icon", false},
      {"", false},
      {"pre\xC4\xB1oad", false},  // a dotless i is no letter of a hint
  };
  for (const auto& c : cases) EXPECT_EQ(rel_has_hint(c.rel), c.hint) << c.rel;
  // The first rel attribute is the one that counts.
  EXPECT_EQ(strip_hint_links("<link rel=stylesheet rel=preload>", false), "<link rel=stylesheet rel=preload>");
  // The first rel decides in both directions, and its name is matched in any case.
  EXPECT_EQ(strip_hint_links("<link REL=preload rel=stylesheet>", false), "");
}

TEST(Rewrite, RemovalNeverJoinsTheRestIntoNewMarkup) {
  // Cutting the inner tag out of "a<<link rel=preload>link rel=preload href=/x>" would leave
  // "a<link rel=preload href=/x>", a live hint made from two harmless parts. The last case does
  // this only when all links go: removing <link> there leaves "<noscript>".
  const char* cases[] = {
      "<p>a<<link rel=preload>link rel=preload href=/x></p>",
      "<p><<noscript>x</noscript>link rel=dns-prefetch href=//t></p>",
      "<<<<link rel=preload>link rel=preconnect>",
      "<<link>noscript><link rel=preload></noscript>",
  };
  // Only two properties are checked, not the exact output: no tag that should go is live in the
  // result, and a second pass finds nothing more to remove.
  for (const char* in : cases) {
    for (bool all : {false, true}) {
      const std::string out = strip_hint_links(in, all);
      EXPECT_TRUE(live_tags(out, all).empty()) << in << " -> " << out;
      EXPECT_EQ(strip_hint_links(out, all), out) << "a second pass changes nothing: " << out;
    }
  }
}

TEST(Rewrite, HiddenTagsGoWhereParsersMayDisagree) {
  // Inside select, foreign content or framesets a browser may read as markup
  // what we read as text: what could hide such a tag goes whole.
  const Case cases[] = {
      {"select: an ignored style", "<select><style></select><link rel=preload></style>x", "<select>x", "<select>x"},
      {"svg CDATA after a break-out", "<svg></p><![CDATA[><link rel=preload>]]>x", "<svg></p><![CDATA[>]]>x",
       "<svg></p><![CDATA[>]]>x"},
      {"style inside foreignObject", "<svg><foreignObject><style><link rel=preload></style></foreignObject>",
       "<svg><foreignObject></foreignObject>", "<svg><foreignObject></foreignObject>"},
      {"a comment in svg", "<svg><!-- <noscript> --></svg>", "<svg></svg>", "<svg></svg>"},
      {"an attribute in svg", "<svg><g title=\"<link rel=preload>\"/></svg>", "<svg></svg>", "<svg></svg>"},
      {"noscript in svg loses its start tag", "<svg><noscript><g/></noscript></svg>", "<svg><g/></noscript></svg>",
       "<svg><g/></noscript></svg>"},
      {"svg style without such tags stays", "<svg><style>a{}</style><title>t</title></svg>",
       "<svg><style>a{}</style><title>t</title></svg>", "<svg><style>a{}</style><title>t</title></svg>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_hint_links(c.in, false), c.hints_only) << c.what;
    EXPECT_EQ(strip_hint_links(c.in, true), c.all_links) << c.what;
  }
  // Outside those, a script keeps its text.
  const std::string plain = "<p><script>'<link rel=preload>'</script></p>";
  // The same kind of text that is cut inside svg must survive here, or ordinary scripts would be
  // damaged.
  EXPECT_EQ(strip_hint_links(plain, false), plain);
}

// Every corpus and hostile file: the output is the input without disjoint
// ranges, in order, and holds no link or noscript tag that should have gone.
TEST(Rewrite, OutputIsTheInputMinusDisjointRanges) {
  const std::filesystem::path dir = WENDRAL_VIEWS_TEST_DIR;
  auto files = html_files(dir / "corpus");
  auto hostile = html_files(dir / "adversarial");
  // The loops below would pass without checking anything if few or no files were found, so a
  // minimum is required of both folders.
  ASSERT_GE(files.size(), 25u);
  ASSERT_GE(hostile.size(), 10u);
  files.insert(files.end(), hostile.begin(), hostile.end());
  std::size_t removed_total = 0;
  for (const auto& path : files) {
    const std::string in = read(path);
    for (bool all : {false, true}) {
      const auto ranges = hint_link_removals(in, all);
      const std::string out = strip_hint_links(in, all);
      std::string expected;
      // The end of the last removed range. The text between it and the next range is what must be
      // kept.
      std::size_t at = 0;
      for (const auto& r : ranges) {
        // Equal is allowed, so ranges may touch: [2,5) and then [5,9) is fine. These checks must
        // stop the test before the append, because r.begin - at is unsigned and would wrap to a
        // huge length if ranges overlapped.
        ASSERT_LE(at, r.begin) << path << ": ranges overlap or are out of order";
        ASSERT_LT(r.begin, r.end) << path;
        ASSERT_LE(r.end, in.size()) << path;
        expected.append(in, at, r.begin - at);
        at = r.end;
        removed_total += r.size();
      }
      // Adds what follows the last range, or the whole input when there were no ranges.
      expected.append(in, at);
      EXPECT_EQ(out, expected) << path;
      EXPECT_TRUE(live_tags(out, all).empty()) << path << (all ? " (all links)" : "");
      EXPECT_EQ(strip_hint_links(out, all), out) << path << ": a second pass changes nothing";
    }
  }
  // Summed over both modes and all files. Without it, a rewrite that returned no ranges could pass
  // the range checks on files that hold nothing to remove.
  EXPECT_GT(removed_total, 0u);
}
