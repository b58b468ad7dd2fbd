#!/usr/bin/python3
"""Writes the extraction fixtures with tools we did not write.

Run with Debian's Python:  /usr/bin/python3 make_fixtures.py
Needs LibreOffice (soffice), python3-docx, python3-openpyxl, python3-pdfminer
and zip. CI only reads what this script wrote into fixtures/.

- sources/letter.fodt and sources/workbook.fods are converted by LibreOffice
  headless into DOCX, RTF, PDF, ODT and XLSX: real-world structure.
- python-docx builds a document with tab stops, a deleted run, a field code,
  an empty paragraph and an entity (docx_features.docx).
- Python's zipfile with byte patches makes damaged archives; zip -e makes an
  encrypted entry.
- oracle/*.txt hold what python-docx, openpyxl and pdfminer read from the
  same files, for the tests to compare against.
"""
import io
import os
import shutil
import struct
import subprocess
import tempfile
import zipfile
import zlib

import docx
import openpyxl
from docx.oxml.ns import qn
from docx.shared import Inches
from lxml import etree
from pdfminer.high_level import extract_text

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
SOURCES = os.path.join(OUT, "sources")
ORACLE = os.path.join(OUT, "oracle")
FIXED_TIME = (2026, 1, 2, 3, 4, 6)


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def oracle(name, text):
    os.makedirs(ORACLE, exist_ok=True)
    with open(os.path.join(ORACLE, name), "w", encoding="utf-8") as f:
        f.write(text)


def libreoffice():
    work = tempfile.mkdtemp()
    try:
        for src, formats in (("letter.fodt", ("docx", "rtf", "pdf", "odt")), ("workbook.fods", ("xlsx",))):
            for fmt in formats:
                subprocess.run(
                    ["soffice", "--headless", "-env:UserInstallation=file://" + work + "/profile",
                     "--convert-to", fmt, "--outdir", work, os.path.join(SOURCES, src)],
                    check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
                base = os.path.splitext(src)[0] + "." + fmt
                shutil.copy(os.path.join(work, base), os.path.join(OUT, base))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def body_text(document):
    """python-docx's reading: paragraphs and table cells in body order, one
    line each."""
    lines = []

    def walk(parent):
        for child in parent.iterchildren():
            if child.tag == qn("w:p"):
                lines.append(docx.text.paragraph.Paragraph(child, document).text)
            elif child.tag == qn("w:tbl"):
                for cell in child.iter(qn("w:tc")):
                    walk(cell)

    walk(document.element.body)
    return "".join(line + "\n" for line in lines)


def docx_features():
    d = docx.Document()
    p = d.add_paragraph("Fatura: AT&T ")
    p.paragraph_format.tab_stops.add_tab_stop(Inches(1))
    p.paragraph_format.tab_stops.add_tab_stop(Inches(2))
    run = p.add_run("Şule")
    run.add_tab()
    run.add_text("Öztürk")
    run.add_break()
    run.add_text("satır")
    # A deleted run and a field code: their text is not in w:t elements.
    deleted = etree.SubElement(p._p, qn("w:del"))
    deleted_run = etree.SubElement(deleted, qn("w:r"))
    etree.SubElement(deleted_run, qn("w:delText")).text = "silinmiş"
    field_run = etree.SubElement(p._p, qn("w:r"))
    etree.SubElement(field_run, qn("w:instrText")).text = " PAGE "
    d.add_paragraph()  # written as an empty-element w:p
    table = d.add_table(rows=1, cols=2)
    table.cell(0, 0).text = "hücre bir"
    table.cell(0, 1).text = "hücre iki"
    buf = io.BytesIO()
    d.save(buf)
    return buf.getvalue()


def rezip(entries):
    """A ZIP with fixed times, deflated, entries in the given order."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, FIXED_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data)
    return buf.getvalue()


DOCUMENT_XML = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
    "<w:body><w:p><w:r><w:t>Davacı Şule Öztürk</w:t></w:r></w:p></w:body></w:document>"
).encode()


def local_header_offset(data, name):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        return z.getinfo(name).header_offset


def damaged():
    base = rezip([("[Content_Types].xml", b"<Types/>"), ("word/document.xml", DOCUMENT_XML)])
    # The local header of word/document.xml loses its signature: the ZIP
    # reader goes by the central directory and still reads the part.
    bad_header = bytearray(base)
    off = local_header_offset(base, "word/document.xml")
    bad_header[off + 2:off + 4] = b"\x00\x00"
    write("bad_local_signature.docx", bytes(bad_header))
    # The part claims a compression method no reader knows: it cannot be
    # opened, so the document has no word/document.xml.
    method = bytearray(base)
    cd = base.rfind(b"PK\x01\x02")  # the last central entry is word/document.xml
    method[cd + 10:cd + 12] = struct.pack("<H", 97)
    method[off + 8:off + 10] = struct.pack("<H", 97)
    write("unsupported_method.docx", bytes(method))
    # Bytes in the middle of the deflated part flipped: inflating fails.
    bad_stream = bytearray(base)
    name_len, extra_len = struct.unpack("<HH", base[off + 26:off + 30])
    data_at = off + 30 + name_len + extra_len
    for i in range(data_at + 8, data_at + 24):
        bad_stream[i] ^= 0x5A
    write("corrupt_stream.docx", bytes(bad_stream))
    # A local header and then nothing a ZIP reader can use.
    write("no_directory.docx", b"PK\x03\x04" + b"\x00" * 40 + b"not an archive")
    # A document part that is not UTF-8 (Windows-1254 bytes).
    write("not_utf8.docx", rezip([("word/document.xml", DOCUMENT_XML.replace("Şule".encode(), b"\xdeule"))]))
    # Sheets stored as binary parts only.
    write("binary_sheets.xlsx", rezip([("[Content_Types].xml", b"<Types/>"), ("xl/workbook.bin", b"\x00\x01"),
                                       ("xl/worksheets/sheet1.bin", b"\x00\x01")]))
    # A worksheet whose headers claim 2 GiB once inflated.
    small = rezip([("xl/worksheets/sheet1.xml", b"<worksheet/>")])
    patched = bytearray(small)
    off = local_header_offset(small, "xl/worksheets/sheet1.xml")
    patched[off + 22:off + 26] = struct.pack("<I", 0x80000000)
    cd = small.rfind(b"PK\x01\x02")
    patched[cd + 24:cd + 28] = struct.pack("<I", 0x80000000)
    write("declared_2gib.xlsx", bytes(patched))


def encrypted():
    work = tempfile.mkdtemp()
    try:
        os.makedirs(os.path.join(work, "word"))
        with open(os.path.join(work, "word", "document.xml"), "wb") as f:
            f.write(DOCUMENT_XML)
        out = os.path.join(work, "encrypted.docx")
        subprocess.run(["zip", "-q", "-X", "-e", "-P", "parola", out, "word/document.xml"], cwd=work, check=True)
        shutil.copy(out, os.path.join(OUT, "encrypted.docx"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def oracles():
    oracle("letter.docx.txt", body_text(docx.Document(os.path.join(OUT, "letter.docx"))))
    oracle("docx_features.docx.txt", body_text(docx.Document(os.path.join(OUT, "docx_features.docx"))))
    book = openpyxl.load_workbook(os.path.join(OUT, "workbook.xlsx"), data_only=True)
    rows = []
    for sheet in book.worksheets:
        for row in sheet.iter_rows(values_only=True):
            cells = ["" if v is None else (str(int(v)) if isinstance(v, float) and v.is_integer() else str(v))
                     for v in row]
            while cells and cells[-1] == "":
                cells.pop()
            rows.append("\t".join(cells) + "\n")
    oracle("workbook.xlsx.txt", "".join(rows))
    oracle("letter.pdf.txt", extract_text(os.path.join(OUT, "letter.pdf")))


def main():
    os.makedirs(OUT, exist_ok=True)
    libreoffice()
    write("docx_features.docx", docx_features())
    damaged()
    encrypted()
    oracles()


if __name__ == "__main__":
    main()
