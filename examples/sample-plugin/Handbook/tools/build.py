#!/usr/bin/env python3
"""Turns the handbook's Markdown into HTML pages, an EPUB and a PDF.

    build.py SOURCE.md OUTPUT_DIR NAME

Writes OUTPUT_DIR/html/index.html and OUTPUT_DIR/pack/NAME.{epub,zip,pdf}.
Only headings and paragraphs are understood: the handbook needs no more.
"""

import html
import os
import sys
import zipfile


def blocks(text):
    for block in text.strip().split("\n\n"):
        line = " ".join(block.split("\n")).strip()
        level = len(line) - len(line.lstrip("#"))
        if level:
            yield f"h{level}", line[level:].strip()
        else:
            yield "p", line


def to_html(parts, title):
    body = "\n".join(f"<{tag}>{html.escape(text)}</{tag}>" for tag, text in parts)
    return ('<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n'
            '<html xmlns="http://www.w3.org/1999/xhtml"><head><meta charset="utf-8"/>'
            f"<title>{html.escape(title)}</title></head><body>\n{body}\n</body></html>\n")


def write_epub(path, page, title):
    with zipfile.ZipFile(path, "w") as epub:
        epub.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        epub.writestr("META-INF/container.xml",
                      '<?xml version="1.0"?><container version="1.0" '
                      'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
                      '<rootfile full-path="content.opf" media-type="application/oebps-package+xml"/>'
                      "</rootfiles></container>", zipfile.ZIP_DEFLATED)
        epub.writestr("content.opf",
                      '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" '
                      'version="3.0" unique-identifier="id"><metadata '
                      'xmlns:dc="http://purl.org/dc/elements/1.1/">'
                      f'<dc:identifier id="id">quarrystone-handbook</dc:identifier>'
                      f"<dc:title>{html.escape(title)}</dc:title><dc:language>en</dc:language>"
                      '</metadata><manifest><item id="index" href="index.xhtml" '
                      'media-type="application/xhtml+xml"/></manifest>'
                      '<spine><itemref idref="index"/></spine></package>', zipfile.ZIP_DEFLATED)
        epub.writestr("index.xhtml", page, zipfile.ZIP_DEFLATED)


def write_pdf(path, parts):
    lines = []
    y = 800
    for tag, text in parts:
        size = 18 if tag == "h1" else 14 if tag.startswith("h") else 11
        escaped = text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        lines.append(f"BT /F1 {size} Tf 50 {y} Td ({escaped}) Tj ET")
        y -= size + 12
    stream = "\n".join(lines).encode("latin-1", "replace")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        b"/Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as pdf:
        pdf.write(out)


def main():
    source, output, name = sys.argv[1:4]
    with open(source, encoding="utf-8") as markdown:
        parts = list(blocks(markdown.read()))
    title = parts[0][1] if parts else name
    page = to_html(parts, title)
    pack = os.path.join(output, "pack")
    pages = os.path.join(output, "html")
    os.makedirs(pack, exist_ok=True)
    os.makedirs(pages, exist_ok=True)
    with open(os.path.join(pages, "index.html"), "w", encoding="utf-8") as index:
        index.write(page)
    with zipfile.ZipFile(os.path.join(pack, name + ".zip"), "w", zipfile.ZIP_DEFLATED) as site:
        site.write(os.path.join(pages, "index.html"), "index.html")
    write_epub(os.path.join(pack, name + ".epub"), page, title)
    write_pdf(os.path.join(pack, name + ".pdf"), parts)
    print(f"Packed the handbook into {pack}")


if __name__ == "__main__":
    main()
