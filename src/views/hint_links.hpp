// The HTML rewrite of view documents: every `noscript` element goes with its
// content, and `link` elements go that carry a resource hint ("preload",
// "prefetch", "prerender", "preconnect", "dns-prefetch", "modulepreload"),
// or every `link` element when asked. Every other byte is copied unchanged.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "views/html_tokenizer.hpp"

namespace wendral::views {

// The rewritten document; the empty text when the rewrite fails.
std::string strip_hint_links(std::string_view html, bool strip_all_links);

// The byte ranges the rewrite removes, in order and disjoint: the output is
// the input without them.
std::vector<html::Span> hint_link_removals(std::string_view html, bool strip_all_links);

// True when a `rel` value holds a resource-hint keyword: the value is read
// as a browser reads it, split at white space and compared lowercased.
bool rel_has_hint(std::string_view raw_value);

}  // namespace wendral::views
