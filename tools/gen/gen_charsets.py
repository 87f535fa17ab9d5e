#!/usr/bin/env python3
"""Writes src/extract/charsets/charsets_tables.cc: the label table, the encoding names,
the single-byte tables and the Big5, gb18030, jis0208, jis0212 and EUC-KR
indexes of the WHATWG Encoding Standard, the IBM code pages 437 and 850 that
RTF documents may declare, and digests of the double-byte indexes for the
tests.

Usage: tools/gen/gen_charsets.py WHATWG_ENCODING_DIR > src/extract/charsets/charsets_tables.cc

WHATWG_ENCODING_DIR holds the standard's encodings.json and index-*.txt files
(github.com/whatwg/encoding). IBM 437 and 850 are not part of that standard;
their tables come from Python's own codecs. The Windows code pages are derived
from the standard's windows-125x tables at run time.
"""

import bisect
import codecs
import json
import os
import sys

# The standard's encodings in its order, with the enumerator of each in
# extract::Encoding (charsets.h). Generation stops if the data disagrees.
ENCODINGS = [
    ("UTF-8", "UTF8"),
    ("IBM866", "IBM866"),
    ("ISO-8859-2", "ISO8859_2"),
    ("ISO-8859-3", "ISO8859_3"),
    ("ISO-8859-4", "ISO8859_4"),
    ("ISO-8859-5", "ISO8859_5"),
    ("ISO-8859-6", "ISO8859_6"),
    ("ISO-8859-7", "ISO8859_7"),
    ("ISO-8859-8", "ISO8859_8"),
    ("ISO-8859-8-I", "ISO8859_8I"),
    ("ISO-8859-10", "ISO8859_10"),
    ("ISO-8859-13", "ISO8859_13"),
    ("ISO-8859-14", "ISO8859_14"),
    ("ISO-8859-15", "ISO8859_15"),
    ("ISO-8859-16", "ISO8859_16"),
    ("KOI8-R", "KOI8R"),
    ("KOI8-U", "KOI8U"),
    ("macintosh", "Macintosh"),
    ("windows-874", "Windows874"),
    ("windows-1250", "Windows1250"),
    ("windows-1251", "Windows1251"),
    ("windows-1252", "Windows1252"),
    ("windows-1253", "Windows1253"),
    ("windows-1254", "Windows1254"),
    ("windows-1255", "Windows1255"),
    ("windows-1256", "Windows1256"),
    ("windows-1257", "Windows1257"),
    ("windows-1258", "Windows1258"),
    ("x-mac-cyrillic", "XMacCyrillic"),
    ("GBK", "GBK"),
    ("gb18030", "GB18030"),
    ("Big5", "Big5"),
    ("EUC-JP", "EUCJP"),
    ("ISO-2022-JP", "ISO2022JP"),
    ("Shift_JIS", "ShiftJIS"),
    ("EUC-KR", "EUCKR"),
    ("replacement", "Replacement"),
    ("UTF-16BE", "UTF16BE"),
    ("UTF-16LE", "UTF16LE"),
    ("x-user-defined", "XUserDefined"),
]

FIRST_SINGLE_BYTE = "IBM866"
LAST_SINGLE_BYTE = "x-mac-cyrillic"
REPLACEMENT = 0xFFFD
MAX_LABEL_LENGTH = 32  # kMaxLabelLength in charsets_tables.h


def read_index(path):
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            table[int(fields[0])] = int(fields[1], 16)
    return table


def single_byte_table(data_dir, name):
    # ISO-8859-8-I differs from ISO-8859-8 only in how text runs are ordered
    # for display; both decode with one index.
    index_name = "iso-8859-8" if name == "ISO-8859-8-I" else name.lower()
    index = read_index(os.path.join(data_dir, "index-%s.txt" % index_name))
    # The standard's decoder gives an error, hence U+FFFD, for a pointer that
    # the index leaves out (ISO-8859-3, -6, -7, -8 and windows-874 have gaps).
    return [index.get(p, REPLACEMENT) for p in range(128)]


def ibm_code_page(number):
    table = []
    for b in range(0x80, 0x100):
        try:
            table.append(ord(bytes([b]).decode("cp%d" % number)))
        except UnicodeDecodeError:
            table.append(REPLACEMENT)
    return table


def emit_rows(out, values, per_row, fmt="0x%04X"):
    for row in range(0, len(values), per_row):
        out.append("    %s," % ", ".join(fmt % v for v in values[row:row + per_row]))


# Big5 and gb18030 number their pairs by lead byte, from 0x81, times the number
# of trail bytes; a comment before each lead byte's run helps find a pair.
def emit_by_lead(out, table, trails, first_lead=0x81):
    for at in range(0, len(table), trails):
        out.append("    // %02X" % (first_lead + at // trails))
        emit_rows(out, table[at:at + trails], 12)


BIG5_TRAILS = 157
BIG5_LEADS = 126
PLANE_2 = 0x20000
GB18030_TRAILS = 190
GB18030_LEADS = 126


def big5_tables(data_dir):
    index = read_index(os.path.join(data_dir, "index-big5.txt"))
    first = min(index)
    last = BIG5_LEADS * BIG5_TRAILS - 1
    if max(index) > last:
        sys.exit("index-big5.txt has a pointer beyond the last pair")
    # Every code point beyond the BMP lies in plane 2, so 16 bits and one bit
    # for the plane hold them all in half the space of char32_t.
    if any(cp > 0xFFFF and cp >> 16 != PLANE_2 >> 16 for cp in index.values()):
        sys.exit("index-big5.txt has a code point outside the BMP and plane 2")
    low = []
    plane2 = [0] * ((last - first + 1 + 63) // 64)
    for p in range(first, last + 1):
        cp = index.get(p, 0)
        low.append(cp & 0xFFFF)
        if cp > 0xFFFF:
            plane2[(p - first) // 64] |= 1 << ((p - first) % 64)
    return first, low, plane2


def gb18030_tables(data_dir):
    index = read_index(os.path.join(data_dir, "index-gb18030.txt"))
    count = GB18030_LEADS * GB18030_TRAILS
    if sorted(index) != list(range(count)):
        sys.exit("index-gb18030.txt does not give every pair a code point")
    if any(cp > 0xFFFF for cp in index.values()):
        sys.exit("index-gb18030.txt has a code point outside the BMP")
    ranges = sorted(read_index(os.path.join(data_dir, "index-gb18030-ranges.txt")).items())
    return [index[p] for p in range(count)], ranges


def gb18030_ranges_code_point(ranges, pointers, pointer):
    """The standard's "index gb18030 ranges code point"."""
    if 39419 < pointer < 189000 or pointer > 1237575:
        return None
    if pointer == 7457:
        return 0xE7C7
    at = bisect.bisect_right(pointers, pointer) - 1
    offset, cp = ranges[at]
    return cp + pointer - offset


FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def fnv1a(pairs):
    """FNV-1a over each pointer and code point, 4 bytes each, little-endian."""
    h = FNV_OFFSET
    for pointer, cp in pairs:
        for b in pointer.to_bytes(4, "little") + cp.to_bytes(4, "little"):
            h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def bmp_index(data_dir, name):
    """The index as one code point per pointer from 0 to its last, 0 where it
    has none."""
    index = read_index(os.path.join(data_dir, "index-%s.txt" % name))
    if any(cp > 0xFFFF for cp in index.values()):
        sys.exit("index-%s.txt has a code point outside the BMP" % name)
    if 0 in index.values():
        sys.exit("index-%s.txt maps a pointer to U+0000, which the table uses for none" % name)
    return [index.get(p, 0) for p in range(max(index) + 1)]


# The tables indexed by pointer alone, with the C++ name of each.
BMP_INDEXES = [("jis0208", "kJIS0208"), ("jis0212", "kJIS0212"), ("euc-kr", "kEUCKR")]


def index_digests(data_dir):
    digests = []
    for name in ("big5", "euc-kr", "gb18030", "jis0208", "jis0212"):
        index = read_index(os.path.join(data_dir, "index-%s.txt" % name))
        digests.append((name, fnv1a(sorted(index.items()))))
    # The four-byte forms are 126 * 10 * 126 * 10 pointers.
    ranges = sorted(read_index(os.path.join(data_dir, "index-gb18030-ranges.txt")).items())
    pointers = [p for p, _ in ranges]
    # One of them maps to U+FFFD, which a test cannot tell from an error.
    mapped = ((p, gb18030_ranges_code_point(ranges, pointers, p)) for p in range(1587600))
    digests.append(("gb18030-ranges",
                    fnv1a((p, cp) for p, cp in mapped if cp not in (None, REPLACEMENT))))
    return digests


def emit_table(out, name, table):
    if any(cp > 0xFFFF for cp in table):
        sys.exit("%s: a code point outside the BMP does not fit char16_t" % name)
    out.append("  // %s" % name)
    for row in range(0, 128, 8):
        cells = ", ".join("0x%04X" % cp for cp in table[row:row + 8])
        out.append("  %s," % cells)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    data_dir = sys.argv[1]
    with open(os.path.join(data_dir, "encodings.json"), encoding="utf-8") as f:
        groups = json.load(f)
    found = [e for g in groups for e in g["encodings"]]
    if [e["name"] for e in found] != [n for n, _ in ENCODINGS]:
        sys.exit("encodings.json lists other encodings than charsets.h declares")
    enumerator = dict(ENCODINGS)

    labels = []
    for e in found:
        for label in e["labels"]:
            labels.append((label, enumerator[e["name"]]))
    labels.sort()
    if len({label for label, _ in labels}) != len(labels):
        sys.exit("a label names two encodings")
    if max(len(label) for label, _ in labels) > MAX_LABEL_LENGTH:
        sys.exit("a label is longer than kMaxLabelLength in charsets_tables.h")

    names = [n for n, _ in ENCODINGS]
    single = names[names.index(FIRST_SINGLE_BYTE):names.index(LAST_SINGLE_BYTE) + 1]

    out = []
    out.append("// Generated by tools/gen/gen_charsets.py from the WHATWG Encoding Standard's")
    out.append("// encodings.json and index files; do not edit. Regenerate with")
    out.append("//   python3 tools/gen/gen_charsets.py DIR > src/extract/charsets/charsets_tables.cc")
    out.append("// where DIR holds those files (github.com/whatwg/encoding, CC BY 4.0 / BSD).")
    out.append("")
    out.append('#include "extract/charsets/charsets_tables.h"')
    out.append("")
    out.append("namespace extract::tables {")
    out.append("")
    out.append("const LabelEntry kLabels[] = {")
    for label, enum in labels:
        out.append('    {"%s", Encoding::%s},' % (label, enum))
    out.append("};")
    out.append("")
    out.append("const std::string_view kEncodingNames[] = {")
    for name in names:
        out.append('    "%s",' % name)
    out.append("};")
    out.append("")
    out.append("const char16_t kSingleByte[][128] = {")
    for name in single:
        out.append("  {")
        emit_table(out, name, single_byte_table(data_dir, name))
        out.append("  },")
    out.append("};")
    out.append("")
    # The Windows code pages are the standard's windows-125x tables with
    # their C1 pass-through removed, which charsets.cc does at run time.
    pages = [(437, ibm_code_page(437)), (850, ibm_code_page(850))]
    out.append("const char16_t kIBMCodePages[][128] = {")
    for number, table in pages:
        out.append("  {")
        emit_table(out, "code page %d" % number, table)
        out.append("  },")
    out.append("};")
    out.append("")
    out.append("const int kIBMCodePageNumbers[] = {%s};" %
               ", ".join(str(n) for n, _ in pages))
    out.append("")

    big5_first, big5, big5_plane2 = big5_tables(data_dir)
    out.append("// Pointers from %d; 0 where the index has no code point." % big5_first)
    out.append("const char16_t kBig5[] = {")
    # The first pointer need not start a lead byte's run.
    head = -big5_first % BIG5_TRAILS
    if head:
        out.append("    // %02X from pointer %d" % (0x81 + big5_first // BIG5_TRAILS, big5_first))
        emit_rows(out, big5[:head], 12)
    emit_by_lead(out, big5[head:], BIG5_TRAILS, 0x81 + (big5_first + head) // BIG5_TRAILS)
    out.append("};")
    out.append("")
    out.append("const std::uint64_t kBig5Plane2[] = {")
    emit_rows(out, big5_plane2, 4, "0x%016X")
    out.append("};")
    out.append("")
    gb18030, ranges = gb18030_tables(data_dir)
    out.append("const char16_t kGB18030[] = {")
    emit_by_lead(out, gb18030, GB18030_TRAILS)
    out.append("};")
    out.append("")
    out.append("const GB18030Range kGB18030Ranges[] = {")
    emit_rows(out, ranges, 6, "{%d, 0x%04X}")
    out.append("};")
    out.append("")
    bmp_sizes = []
    for name, array in BMP_INDEXES:
        table = bmp_index(data_dir, name)
        bmp_sizes.append("%s %d" % (name, len(table)))
        out.append("// index-%s.txt by pointer; 0 where the index has no code point." % name)
        out.append("const char16_t %s[] = {" % array)
        emit_rows(out, table, 12)
        out.append("};")
        out.append("")
    digests = index_digests(data_dir)
    out.append("const IndexDigest kIndexDigests[] = {")
    for name, digest in digests:
        out.append('    {"%s", 0x%016X},' % (name, digest))
    out.append("};")
    out.append("")
    out.append("}  // namespace extract::tables")

    # charsets_tables.h declares these arrays with their sizes, so a table
    # that grew or shrank fails to compile until the header follows.
    sys.stderr.write("labels %d, encodings %d, single-byte tables %d, IBM code pages %d, "
                     "Big5 from %d: %d, gb18030 %d, gb18030 ranges %d, %s, index digests %d\n" %
                     (len(labels), len(names), len(single), len(pages), big5_first, len(big5),
                      len(gb18030), len(ranges), ", ".join(bmp_sizes), len(digests)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
