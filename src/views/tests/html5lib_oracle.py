#!/usr/bin/python3
"""Differential test of our HTML tokenizer and hint-link rewrite against
html5lib (Debian's python3-html5lib), over a folder of real-world HTML and
a folder of hostile fixtures.

For every file:
1. tokens: the token stream html5lib's tokenizer produces while its tree
   builder drives it (scripting on) must equal ours: start tags with their
   attributes, end tags, comments, DOCTYPE names and the character data
   between them;
2. safety: html5lib's parse of each rewrite output (hint links only, and
   every link) holds no noscript element and no link that should have gone;
3. fidelity (documents our model reads with certainty): the parse of the
   output is the parse of the input without exactly those elements.

Usage: html5lib_oracle.py <views_tokens> <folder>...
"""
import base64
import html.entities
import json
import os
import re
import subprocess
import sys
import types

import html5lib
from html5lib import _tokenizer, html5parser
from html5lib.constants import namespaces, tokenTypes

HINTS = {"preload", "prefetch", "prerender", "preconnect", "dns-prefetch", "modulepreload"}
HTML_NS = namespaces["html"]
ENTITIES = html.entities.html5
C1 = {0x80: 0x20AC, 0x82: 0x201A, 0x83: 0x0192, 0x84: 0x201E, 0x85: 0x2026, 0x86: 0x2020,
      0x87: 0x2021, 0x88: 0x02C6, 0x89: 0x2030, 0x8A: 0x0160, 0x8B: 0x2039, 0x8C: 0x0152,
      0x8E: 0x017D, 0x91: 0x2018, 0x92: 0x2019, 0x93: 0x201C, 0x94: 0x201D, 0x95: 0x2022,
      0x96: 0x2013, 0x97: 0x2014, 0x98: 0x02DC, 0x99: 0x2122, 0x9A: 0x0161, 0x9B: 0x203A,
      0x9C: 0x0153, 0x9E: 0x017E, 0x9F: 0x0178}
ENTITY_NAMES = sorted(ENTITIES, key=len, reverse=True)
ENTITY_FIRST = {}
for _n in ENTITY_NAMES:
    ENTITY_FIRST.setdefault(_n[0], []).append(_n)


def decode_refs(s, in_attribute):
    """Character references as the standard's tokenizer decodes them."""
    out = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c != "&":
            out.append(c)
            i += 1
            continue
        if i + 1 < n and s[i + 1] == "#":
            j = i + 2
            hexa = j < n and s[j] in "xX"
            if hexa:
                j += 1
            start = j
            digits = "0123456789abcdefABCDEF" if hexa else "0123456789"
            while j < n and s[j] in digits:
                j += 1
            if j == start:
                out.append(s[i:j])
                i = j
                continue
            v = int(s[start:j], 16 if hexa else 10)
            if j < n and s[j] == ";":
                j += 1
            if v == 0 or v > 0x10FFFF or 0xD800 <= v <= 0xDFFF:
                v = 0xFFFD
            v = C1.get(v, v)
            out.append(chr(v))
            i = j
            continue
        best = None
        for name in ENTITY_FIRST.get(s[i + 1], []) if i + 1 < n else []:
            if s.startswith(name, i + 1):
                best = name
                break
        if best is None:
            out.append("&")
            i += 1
            continue
        after = i + 1 + len(best)
        if in_attribute and not best.endswith(";") and after < n and (s[after] == "=" or s[after].isalnum()):
            out.append("&")
            i += 1
            continue
        out.append(ENTITIES[best])
        i = after
    return "".join(out)


def norm(s):
    return s.replace("\r\n", "\n").replace("\r", "\n")


class RecordingTokenizer(_tokenizer.HTMLTokenizer):
    def __iter__(self):
        record = getattr(self.parser, "recorded", None)
        if record is None:  # a parse we only read the tree of
            yield from super().__iter__()
            return
        for token in super().__iter__():
            t = token["type"]
            if t == tokenTypes["StartTag"]:
                record.append(
                    ("S", token["name"], list(token["data"].items()), bool(token["selfClosing"])))
            elif t == tokenTypes["EndTag"]:
                record.append(("E", token["name"]))
            elif t == tokenTypes["Comment"]:
                record.append(("C", token["data"]))
            elif t == tokenTypes["Doctype"]:
                record.append(("D", token["name"] or ""))
            elif t in (tokenTypes["Characters"], tokenTypes["SpaceCharacters"]):
                record.append(("T", token["data"]))
            yield token


# The parser finds its tokenizer class through this module attribute.
html5parser._tokenizer = types.SimpleNamespace(HTMLTokenizer=RecordingTokenizer)


def merge_text(tokens):
    out = []
    for t in tokens:
        if t[0] == "T":
            if not t[1]:
                continue
            if out and out[-1][0] == "T":
                out[-1] = ("T", out[-1][1] + t[1])
                continue
        out.append(t)
    return out


def html5lib_tokens(text):
    parser = html5lib.HTMLParser()
    parser.recorded = []
    parser.parse(text, scripting=True)
    return merge_text(parser.recorded), parser


def our_tokens(raw, dump):
    def piece(b, e):
        return norm(raw[b:e].decode("utf-8", "replace"))

    out = []
    for t in dump["tokens"]:
        kind = t[0]
        if kind == "S":
            attrs = {}
            for nb, ne, vb, ve, _ in t[2]:
                name = piece(nb, ne).translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"))
                name = name.replace("\0", "\ufffd")
                if name not in attrs:
                    attrs[name] = decode_refs(piece(vb, ve), True).replace("\0", "\ufffd")
            out.append(("S", t[1], list(attrs.items()), t[3]))
        elif kind == "E":
            out.append(("E", t[1]))
        elif kind == "C":
            out.append(("C", piece(t[1], t[2]).replace("\0", "\ufffd")))
        elif kind == "D":
            out.append(("D", t[1]))
        elif kind == "T":
            s = piece(t[2], t[3])
            mode = t[1]
            if mode in ("data", "rcdata"):
                s = decode_refs(s, False)
            if mode != "data" and mode != "cdata":
                s = s.replace("\0", "\ufffd")
            out.append(("T", s))
    return merge_text(out)


def is_hint_rel(rel):
    return any(tok.lower() in HINTS for tok in re.split(r"\s+", rel or "") if tok)


def walk(el):
    yield el
    for child in el:
        yield from walk(child)


def local(el):
    tag = el.tag
    if not isinstance(tag, str):
        return None, None
    if tag.startswith("{"):
        ns, name = tag[1:].split("}", 1)
        return ns, name
    return None, tag


def offending(tree, strip_all):
    bad = []
    for el in walk(tree):
        ns, name = local(el)
        if ns != HTML_NS:
            continue
        if name == "noscript":
            bad.append("noscript")
        if name == "link" and (strip_all or is_hint_rel(el.get("rel"))):
            bad.append("link rel=%r" % el.get("rel"))
    return bad


def without(tree, strip_all):
    """What a parsed document holds once hint links and noscripts are left
    out: its elements in order (html, head and body aside, since removing a
    head element moves where they start), its comments, and its text without
    white space (removing an element joins the text around it)."""
    elements, comments, text = [], [], []

    def emit(el):
        ns, name = local(el)
        if name is None:  # comment
            comments.append(el.text)
        else:
            drop = ns == HTML_NS and (name == "noscript" or (name == "link" and (strip_all or is_hint_rel(el.get("rel")))))
            if drop:
                if el.tail:
                    text.append(el.tail)
                return
            if not (ns == HTML_NS and name in ("html", "head", "body")):
                elements.append((ns, name, sorted(el.attrib.items())))
            if el.text:
                text.append(el.text)
            for child in el:
                emit(child)
        if el.tail:
            text.append(el.tail)

    emit(tree)
    return elements, comments, re.sub(r"\s+", "", "".join(text))


def first_difference(a, b):
    for part, x, y in zip(("elements", "comments", "text"), a, b):
        if x != y:
            if isinstance(x, str):
                i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
                return "%s at %d: %r / %r" % (part, i, x[max(0, i - 20):i + 20], y[max(0, i - 20):i + 20])
            i = next((k for k in range(min(len(x), len(y))) if x[k] != y[k]), min(len(x), len(y)))
            return "%s at #%d: %r / %r" % (part, i, x[i:i + 2], y[i:i + 2])
    return None


def parse_document(text):
    """The whole document, comments before and after the html element included."""
    parser = html5lib.HTMLParser(tree=html5lib.getTreeBuilder("etree", fullTree=True))
    return parser.parse(text, scripting=True)


def check(tool, path):
    raw = open(path, "rb").read()
    text = raw.decode("utf-8", "replace")
    dump = json.loads(subprocess.run([tool, path], check=True, capture_output=True).stdout)
    problems = []

    theirs, _ = html5lib_tokens(text)
    ours = our_tokens(raw, dump)
    if ours and ours[0][0] == "T" and ours[0][1].startswith("\ufeff"):  # html5lib drops a leading BOM
        ours[0] = ("T", ours[0][1][1:])
        ours = merge_text(ours)
    # Hostile files made to split parsers that disagree are checked for
    # safety only: html5lib is one of those parsers.
    if ours != theirs and not path.endswith(".desync.html"):
        i = next((k for k in range(min(len(ours), len(theirs))) if ours[k] != theirs[k]), min(len(ours), len(theirs)))
        problems.append("tokens differ at #%d:\n  ours:    %r\n  html5lib: %r" % (
            i, ours[i:i + 2], theirs[i:i + 2]))

    source_tree = parse_document(text)
    for key, strip_all in (("hint", False), ("all", True)):
        output = base64.b64decode(dump[key]).decode("utf-8", "replace")
        tree = parse_document(output)
        bad = offending(tree, strip_all)
        if bad:
            problems.append("%s output still holds %s" % (key, ", ".join(bad[:5])))
        # Fidelity where our reading is certain; the join mend drops a stray "<" on purpose.
        if not dump["uncertain"] and ".mended." not in path:
            diff = first_difference(without(tree, strip_all), without(source_tree, strip_all))
            if diff:
                problems.append("%s output parses apart from the input: %s" % (key, diff))
    return len(theirs), problems


def main():
    tool = sys.argv[1]
    files = []
    for folder in sys.argv[2:]:
        for root, _, names in os.walk(folder):
            files += [os.path.join(root, n) for n in names if n.endswith((".html", ".htm"))]
    files.sort()
    if len(files) < 10:
        print("oracle: only %d files found" % len(files))
        return 1
    failed = 0
    tokens = 0
    for path in files:
        count, problems = check(tool, path)
        tokens += count
        if problems:
            failed += 1
            print("FAIL %s" % path)
            for p in problems:
                print("  " + p)
    print("oracle: %d files, %d html5lib tokens, %d failed" % (len(files), tokens, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
