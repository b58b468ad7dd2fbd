#!/usr/bin/python3
"""Whole-process timings of the extraction child, each against a yardstick
on the same file, run in turns (A B A B ...) and compared pair by pair:

- a 100-page PDF against pdftotext;
- a 5 MB DOCX against unzip -p word/document.xml piped into a plain text
  dump with Python's xml.etree;
- a deflate bomb (declaring its size, and declaring 1 MiB) and a workbook
  declaring a 2 GiB sheet: time to the child's error and its peak memory;
- start-up: from exec to the first byte of output for a one-page PDF, of
  the child the runner starts (the stripped copy the client carries) and of
  the client's own entry with the option, beside pdftotext and cat on the
  same file as the machine's own cost of a process.

    /usr/bin/python3 bench/extract/extract_bench.py --client build/dev/src/shell/wendral \
        --child build/dev/src/extract/wendral-extract.embedded

Each pair is reported by wall time and by CPU time (user and system, the
process and everything it waited for): on a shared machine a process waits
for a core much of its wall time, and the CPU time is the steadier figure.

Inputs are made under --work: LibreOffice (soffice) makes the 100-page PDF
where it is installed, else Debian's Chromium prints it. Needs pdftotext
(poppler-utils), unzip and GNU time.
"""
import argparse
import html
import io
import os
import random
import resource
import shutil
import statistics
import struct
import subprocess
import sys
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "..", "src", "extract", "tests", "fixtures")
OPTION = "--wendral-extract-pdf"
XML_DUMP = ("import sys, xml.etree.ElementTree as E; "
            "sys.stdout.write(''.join(E.parse(sys.stdin.buffer).getroot().itertext()))")

WORDS = ("dava davacı davalı mahkeme karar esas tarih adres cadde sokak numara telefon hesap ödeme tutar "
         "sözleşme madde fıkra bent tebligat vekil avukat bilirkişi rapor itiraz süre gün ay yıl").split()
NAMES = ["Ahmet Yılmaz", "Ayşe Kaya", "Mehmet Demir", "Zeynep Çelik", "Burak Öztürk", "Şule Aydın"]


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 14))]
    words.insert(rng.randint(0, len(words)), rng.choice(NAMES))
    words.append("%011d" % rng.randint(10**10, 10**11 - 1))
    return " ".join(words).capitalize() + "."


def make_pdf(work):
    path = os.path.join(work, "hundred_pages.pdf")
    if os.path.exists(path):
        return path
    rng = random.Random(100)
    lines = [sentence(rng) for _ in range(100 * 48)]  # 48 lines a page
    if shutil.which("soffice"):
        txt = os.path.join(work, "hundred_pages.txt")
        with open(txt, "w", encoding="utf-8") as f:
            f.write("".join(line + "\n" for line in lines))
        subprocess.run(["soffice", "--headless", "-env:UserInstallation=file://" + work + "/lo-profile",
                        "--convert-to", "pdf", "--outdir", work, txt],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
        return path
    page = os.path.join(work, "hundred_pages.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write("<!doctype html><meta charset=utf-8><style>@page{size:A4;margin:2cm}"
                "body{font:7pt serif}div{page-break-after:always}p{margin:0}</style>")
        for at in range(0, len(lines), 48):
            f.write("<div>" + "".join("<p>%s</p>" % html.escape(l) for l in lines[at:at + 48]) + "</div>")
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--no-first-run",
                    "--user-data-dir=" + os.path.join(work, "chromium-profile"), "--no-pdf-header-footer",
                    "--print-to-pdf=" + path, "file://" + page],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    return path


def make_docx(work, size=5 << 20):
    path = os.path.join(work, "five_mb.docx")
    if os.path.exists(path):
        return path
    rng = random.Random(5)
    parts = ['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
             '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>']
    compressed = zlib.compressobj(6, zlib.DEFLATED, -15)
    produced = 0
    while produced < size:
        p = "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">%s </w:t></w:r><w:r><w:t>%s</w:t></w:r></w:p>" % (
            sentence(rng), sentence(rng))
        parts.append(p)
        produced += len(compressed.compress(p.encode()))
    parts.append("</w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", "<Types/>")
        z.writestr("word/document.xml", "".join(parts))
    return path


def make_bomb(work):
    """640 MiB of blanks inside the document's root element, from about
    650 KB: one block deflated once and repeated (a full flush makes the
    pieces independent)."""
    path = os.path.join(work, "bomb.docx")
    if os.path.exists(path):
        return path
    block = b" " * (64 << 20)
    head = b"<w:document><w:body>"
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    data = c.compress(head) + c.flush(zlib.Z_FULL_FLUSH)
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    piece = c.compress(block) + c.flush(zlib.Z_FULL_FLUSH)
    data += piece * 10 + zlib.compressobj(9, zlib.DEFLATED, -15).flush()
    crc = zlib.crc32(head)
    for _ in range(10):
        crc = zlib.crc32(block, crc)
    size = len(head) + 10 * len(block)
    name = b"word/document.xml"
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x5C21, crc, len(data), size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0x5C21, crc, len(data), size, len(name),
                          0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
    with open(path, "wb") as f:
        f.write(local + data + central + end)
    return path


def make_lying_bomb(work):
    """The same bomb with 1 MiB declared for its entry, in both headers."""
    path = os.path.join(work, "lying_bomb.docx")
    if os.path.exists(path):
        return path
    data = bytearray(open(make_bomb(work), "rb").read())
    data[22:26] = struct.pack("<I", 1 << 20)
    central = data.find(b"PK\x01\x02")
    data[central + 24:central + 28] = struct.pack("<I", 1 << 20)
    with open(path, "wb") as f:
        f.write(data)
    return path


def cpu_of_children():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run(argv, stdin_path=None, shell=False):
    """Wall and CPU seconds, exit status, output and error of one run. The
    runs are one at a time, so the children's CPU time grows by this run's
    alone (a shell's pipeline included)."""
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    c0 = cpu_of_children()
    t0 = time.perf_counter()
    p = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, shell=shell)
    out, err = p.communicate()
    wall = time.perf_counter() - t0
    cpu = cpu_of_children() - c0
    if stdin_path:
        stdin.close()
    return wall, cpu, p.returncode, out, err


def peak_kib(argv, stdin_path):
    """The child's own peak memory. Started straight from this Python, the
    child's peak would begin at Python's own size (Linux counts the memory
    the process had before its exec), so GNU time, a small process, starts
    it and reports its peak."""
    with open(stdin_path, "rb") as stdin:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        wall = time.perf_counter() - t0
    lines = p.stderr.decode(errors="replace").strip().splitlines()
    status = p.returncode
    said = [l for l in lines[:-1] if not l.startswith("Command exited with")]
    return wall, status, int(lines[-1]), " / ".join(said)


def pairs(name, a, b, runs):
    wall = ([], [], [])  # ours, the yardstick's, ours / theirs
    cpu = ([], [], [])
    run(a[0], a[1], a[2])  # warm the page cache
    run(b[0], b[1], b[2])
    for _ in range(runs):
        wa, ca = run(*a)[:2]
        wb, cb = run(*b)[:2]
        for into, x, y in ((wall, wa, wb), (cpu, ca, cb)):
            into[0].append(x)
            into[1].append(y)
            into[2].append(x / y)
    for clock, (ra, rb, ratios) in (("wall", wall), ("CPU", cpu)):
        print("%-32s %-4s child %7.1f ms  yardstick %7.1f ms  ratio %.2f (median of %d pairs; min %.2f max %.2f)" % (
            name, clock, statistics.median(ra) * 1000, statistics.median(rb) * 1000, statistics.median(ratios), runs,
            min(ratios), max(ratios)))


def first_byte(programs, doc, runs):
    """Exec to the first byte of output, the programs in turns."""
    data = open(doc, "rb").read()
    times = {name: [] for name, _ in programs}
    for i in range(runs + 1):
        for name, argv in programs:
            t0 = time.perf_counter()
            p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            p.stdin.write(data)
            p.stdin.close()
            p.stdout.read(1)
            took = time.perf_counter() - t0
            p.stdout.read()
            p.wait()
            if i:  # the first round warms the page cache
                times[name].append(took)
    for name, _ in programs:
        t = times[name]
        print("%-32s exec to first byte %.1f ms (median of %d; min %.1f max %.1f)" % (
            name, statistics.median(t) * 1000, runs, min(t) * 1000, max(t) * 1000))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--client", required=True, help="the client, which answers the extraction option itself")
    ap.add_argument("--child", required=True, help="the child the runner starts (wendral-extract.embedded)")
    ap.add_argument("--work", default="/tmp/wendral-extract-bench")
    ap.add_argument("--runs", type=int, default=9)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    exe = os.path.abspath(args.child)
    client = os.path.abspath(args.client)

    pdf = make_pdf(args.work)
    docx = make_docx(args.work)
    bomb = make_bomb(args.work)
    declared = os.path.join(FIXTURES, "declared_2gib.xlsx")
    one_page = os.path.join(FIXTURES, "letter.pdf")
    print("inputs: %s (%d KB), %s (%d KB)" % (os.path.basename(pdf), os.path.getsize(pdf) // 1024,
                                              os.path.basename(docx), os.path.getsize(docx) // 1024))

    pairs("100-page PDF vs pdftotext", ([exe, OPTION], pdf, False), (["pdftotext", pdf, "-"], None, False), args.runs)
    pairs("5 MB DOCX vs unzip + xml.etree", ([exe, OPTION], docx, False),
          ("unzip -p '%s' word/document.xml | /usr/bin/python3 -c \"%s\"" % (docx, XML_DUMP), None, True), args.runs)
    for name, doc in (("deflate bomb", bomb), ("bomb declaring 1 MiB", make_lying_bomb(args.work)),
                      ("2 GiB-declared XLSX", declared)):
        wall, status, kib, err = peak_kib([exe, OPTION], doc)
        print("%-32s %.2f s, status %d, peak %d MB: %s" % (name, wall, status, kib // 1024, err))
    print("load: %s" % open("/proc/loadavg").read().strip())
    first_byte([("carried child", [exe, OPTION]), ("client with the option", [client, OPTION]),
                ("pdftotext", ["pdftotext", "-", "-"]), ("cat", ["cat"])], one_page, args.runs * 3)
    print("load: %s" % open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
