#!/usr/bin/env python3
"""Writes the seed inputs of every fuzz target into OUT/<target>/.

The seeds are the shapes the unit tests build their fixtures from: a few
lines of each format, small enough that the fuzzer spends its time mutating
structure rather than copying text. Packaged formats get two kinds: a real
deflated zip (the fuzzer then explores the package's damage) and the same
members as "@@ name" lines, which the target packs into a stored zip so that
mutations reach the XML. A target without seeds here starts from nothing.

Usage: fuzz/seeds.py OUT
"""

import io
import os
import sys
import zipfile

W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
P = 'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"'
R = 'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
REL = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'
OFFICE = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
          'xmlns:dc="http://purl.org/dc/elements/1.1/"')


def docx_members():
    body = ('<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Roses</w:t></w:r></w:p>'
            '<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>'
            '<w:r><w:t xml:space="preserve">six hours </w:t></w:r><w:r><w:tab/><w:t>of sun</w:t></w:r></w:p>'
            '<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Top left</w:t></w:r></w:p></w:tc>'
            '<w:tc><w:p><w:r><w:t>Top right</w:t></w:r></w:p></w:tc></w:tr></w:tbl>'
            '<w:p><w:ins><w:r><w:t>new</w:t></w:r></w:ins><w:del><w:r><w:delText>old</w:delText></w:r></w:del>'
            '<w:r><w:footnoteReference w:id="1"/></w:r></w:p>')
    return [
        ('word/document.xml', f'<?xml version="1.0" encoding="UTF-8"?>\n<w:document {W} {R}><w:body>{body}'
                              '</w:body></w:document>'),
        ('word/footnotes.xml', f'<w:footnotes {W}><w:footnote w:id="1"><w:p><w:r><w:t>A note</w:t></w:r></w:p>'
                               '</w:footnote></w:footnotes>'),
        ('word/styles.xml', f'<w:styles {W}><w:style w:styleId="Heading1"><w:name w:val="heading 1"/>'
                            '</w:style></w:styles>'),
        ('word/_rels/document.xml.rels', f'<Relationships {REL}><Relationship Id="rId1" '
                                         'Type="http://x/footnotes" Target="footnotes.xml"/></Relationships>'),
    ]


def xlsx_members():
    return [
        ('xl/workbook.xml', f'<workbook {S} {R}><sheets><sheet name="One" sheetId="1" r:id="rId1"/>'
                            '<sheet name="Two" sheetId="2" r:id="rId2"/></sheets></workbook>'),
        ('xl/_rels/workbook.xml.rels', f'<Relationships {REL}>'
                                       '<Relationship Id="rId1" Target="worksheets/sheet1.xml"/>'
                                       '<Relationship Id="rId2" Target="/xl/worksheets/sheet2.xml"/>'
                                       '</Relationships>'),
        ('xl/sharedStrings.xml', f'<sst {S}><si><t>Apple</t></si><si><r><t>two </t></r><r><t>runs</t></r></si>'
                                 '<si><t>漢字</t><rPh sb="0" eb="2"><t>かん</t></rPh></si></sst>'),
        ('xl/worksheets/sheet1.xml', f'<worksheet {S}><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c>'
                                     '<c r="B1"><v>3.25</v></c><c t="b"><v>1</v></c></row>'
                                     '<row><c t="inlineStr"><is><t>inline</t></is></c><c t="s"><v>2</v></c>'
                                     '</row></sheetData></worksheet>'),
        ('xl/worksheets/sheet2.xml', f'<worksheet {S}><sheetData><row><c t="s"><v>1</v></c></row></sheetData>'
                                     '</worksheet>'),
    ]


def pptx_members():
    shape = ('<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>'
             '<p:txBody><a:bodyPr/><a:p><a:r><a:t>Title</a:t></a:r></a:p><a:p><a:pPr lvl="1"/><a:r><a:t>'
             'Bullet</a:t></a:r><a:br/><a:r><a:t>more</a:t></a:r></a:p></p:txBody></p:sp>'
             '<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>cell'
             '</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>')
    return [
        ('ppt/presentation.xml', f'<p:presentation {A} {R} {P}><p:sldIdLst><p:sldId id="256" r:id="rId2"/>'
                                 '</p:sldIdLst></p:presentation>'),
        ('ppt/_rels/presentation.xml.rels', f'<Relationships {REL}><Relationship Id="rId2" '
                                            'Type="http://x/relationships/slide" Target="slides/slide1.xml"/>'
                                            '</Relationships>'),
        ('ppt/slides/slide1.xml', f'<?xml version="1.0"?>\n<p:sld {A} {R} {P}><p:cSld><p:spTree>{shape}'
                                  '</p:spTree></p:cSld></p:sld>'),
        ('ppt/slides/_rels/slide1.xml.rels', f'<Relationships {REL}><Relationship Id="rId9" '
                                             'Type="http://x/relationships/notesSlide" '
                                             'Target="../notesSlides/notesSlide1.xml"/></Relationships>'),
        ('ppt/notesSlides/notesSlide1.xml', f'<p:notes {A} {P}><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r>'
                                            '<a:t>Speaker notes</a:t></a:r></a:p></p:txBody></p:sp></p:spTree>'
                                            '</p:cSld></p:notes>'),
    ]


def odt_members(kind, body):
    return [
        ('mimetype', f'application/vnd.oasis.opendocument.{kind}'),
        ('content.xml', f'<?xml version="1.0" encoding="UTF-8"?><office:document-content {OFFICE}>'
                        f'<office:body>{body}</office:body></office:document-content>'),
        ('meta.xml', f'<office:document-meta {OFFICE}><office:meta><dc:title>T</dc:title></office:meta>'
                     '</office:document-meta>'),
    ]


ODT_TEXT = ('<office:text><text:h text:outline-level="2">Heading</text:h><text:p>One<text:s text:c="3"/>two'
            '<text:tab/>three<text:line-break/>four<text:note><text:note-body><text:p>note</text:p>'
            '</text:note-body></text:note></text:p><text:list><text:list-item><text:p>item</text:p>'
            '</text:list-item></text:list></office:text>')
ODS_TEXT = ('<office:spreadsheet><table:table table:name="Sheet1"><table:table-row>'
            '<table:table-cell><text:p>a</text:p></table:table-cell>'
            '<table:table-cell table:number-columns-repeated="3"/><table:table-cell><text:p>b</text:p>'
            '</table:table-cell></table:table-row></table:table></office:spreadsheet>')
ODP_TEXT = ('<office:presentation><draw:page draw:name="p1"><draw:frame><draw:text-box><text:p>Slide</text:p>'
            '</draw:text-box></draw:frame></draw:page></office:presentation>')


def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            # A fixed date, so that the seeds are the same on every run.
            z.writestr(zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0)), data, zipfile.ZIP_DEFLATED)
    return buf.getvalue()


def listed(members):
    return ''.join(f'@@ {name}\n{data}\n' for name, data in members).encode()


def package(members):
    return [zipped(members), listed(members)]


EML = (b'From: Ann <ann@example.com>\r\nTo: bob@example.com\r\nSubject: =?UTF-8?B?w5xiZXI=?= notes\r\n'
       b'Date: Mon, 2 Jan 2023 10:00:00 +0100\r\nMIME-Version: 1.0\r\n'
       b'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
       b'--b1\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n'
       b'\r\nD=FCsseldorf has soft\r\n line=\r\nbreaks\r\n'
       b'--b1\r\nContent-Type: text/html\r\n\r\n<p>Hi <b>there</b></p>\r\n'
       b'--b1\r\nContent-Type: text/plain; name="a.txt"\r\nContent-Disposition: attachment; filename="a.txt"\r\n'
       b'Content-Transfer-Encoding: base64\r\n\r\naGVsbG8gd29ybGQK\r\n'
       b'--b1\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nforwarded body\r\n--b1--\r\n')

MHT = (b'From: <Saved by a browser>\r\nSubject: Page\r\nMIME-Version: 1.0\r\n'
       b'Content-Type: multipart/related; type="text/html"; boundary="----=_b"\r\n\r\n'
       b'------=_b\r\nContent-Type: text/html; charset="utf-8"\r\nContent-Transfer-Encoding: quoted-printable\r\n'
       b'Content-Location: http://example.com/\r\n\r\n<html><body><h1>Title</h1><p>caf=C3=A9 =\r\nbar</p>'
       b'</body></html>\r\n------=_b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n'
       b'iVBORw0KGgo=\r\n------=_b--\r\n')

HTML = [
    b'<!DOCTYPE html><html><head><meta charset="windows-1252"><title>t</title><style>p{}</style></head>'
    b'<body><nav>menu</nav><h2>Head &amp; more</h2><p>caf\xe9 &eacute;&#x41;&#65</p><ul><li>one<li>two</ul>'
    b'<table><tr><td>a<td>b</tr></table><pre>  code\n  here</pre><script>x<y</script></body></html>',
    b'\xef\xbb\xbf<p>utf-8 with a mark<br>next<!-- comment --></p><textarea>&lt;raw</textarea>',
    b'\xff\xfe<\x00p\x00>\x00h\x00i\x00',
]

RTF = [
    rb'{\rtf1\ansi\ansicpg1250\deff0{\fonttbl{\f0 Arial;}}{\colortbl;\red0\green0\blue0;}'
    rb'{\*\generator x;}\pard\plain Za\'bf\'f3\'b3\'e6 \b bold\b0\par'
    rb'\u946?\u-3913?{\field{\*\fldinst HYPERLINK "x"}{\fldrslt link}}\line next\tab cell\cell\row'
    rb'{\pict\pngblip 89504e47}\bin3 abc{\*\unknown skip}}',
    rb'{\rtf1\uc2\u12354\'82\'a0 \~x\-y\_z{\header h}{\footnote f}\page}',
]

IPYNB = [
    b'{"cells":[{"cell_type":"markdown","metadata":{},"source":["# Title\\n","text"]},'
    b'{"cell_type":"code","execution_count":1,"metadata":{},"outputs":[],"source":"print(1)"},'
    b'{"cell_type":"raw","source":[]}],"metadata":{"kernelspec":{"language":"python","name":"p"},'
    b'"language_info":{"name":"python"}},"nbformat":4,"nbformat_minor":5}',
    b'{"worksheets":[{"cells":[{"cell_type":"heading","level":2,"source":"old"}]}],"nbformat":3}',
]

SRT = [
    b'1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i> there\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n'
    b'{\\an8}second line\r\n',
    b'\xef\xbb\xbf1\n00:00:01.000 --> 00:00:02.000 X1:0\nno blank at end',
]

VTT = [
    b'WEBVTT - title\n\nNOTE a note\n\nSTYLE\n::cue { color: red }\n\n'
    b'id1\n00:01.000 --> 00:02.000 align:start\n<v Ann>Caption <b>text</b> &amp; more\n\n'
    b'00:00:03.000 --> 00:00:04.000\n<c.loud>two</c>\n',
]

TXT = [
    b'plain words\r\nsecond line\r\n',
    'caf\u00e9 \u0130stanbul \u4e00\u4f0a'.encode('utf-8'),
    b'\xef\xbb\xbfmarked',
    b'\xff\xfeh\x00i\x00\n\x00',
    b'\xfe\xff\x00h\x00i',
    b'Bo\xf0azi\xe7i cp1254 \x80',
]

FODT = [
    (f'<?xml version="1.0"?><office:document {OFFICE} office:mimetype="application/vnd.oasis.opendocument.text">'
     '<office:meta><dc:title>The title</dc:title></office:meta>'
     f'<office:body>{ODT_TEXT}</office:body></office:document>').encode(),
    (f'<office:document {OFFICE}><office:body>{ODS_TEXT}</office:body></office:document>').encode(),
]

PDF = [
    b'%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n'
    b'3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 100]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>'
    b'endobj\n4 0 obj<</Length 44>>stream\nBT /F1 12 Tf 10 50 Td (Hello PDF) Tj ET\nendstream endobj\n'
    b'5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n',
]

XML = [
    b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE a [<!ENTITY e "x">]><a xmlns:p="urn:p" p:x="1">'
    b'text &amp; &e; &#x41;<p:b/><![CDATA[<raw>]]><?pi x?><!-- c --><c>mis</d></c></a>',
    b'<?xml version="1.0" encoding="windows-1252"?><a>caf\xe9</a>',
    b'\xff\xfe<\x00a\x00/\x00>\x00',
    b'<a><b><c>unclosed',
]

MIME = [
    b'multipart/mixed; boundary=x\n7bit\n--x\nContent-Type: text/plain\n\none\n--x\n'
    b'Content-Type: multipart/alternative; boundary=y\n\n--y\n\ntwo\n--y--\n--x--\n',
    b'text/plain; charset=utf-8\nbase64\naGVsbG8=\n',
    b'text/plain\nquoted-printable\nsoft=\nbreak =3D equals\n',
    b'message/rfc822\n\nSubject: =?iso-8859-1?Q?caf=E9?=\n\nbody\n',
]

CHARSET = [
    b'windows-1252\ncaf\xe9 \x80',
    b'shift_jis\n\x82\xa0\x82\xa2',
    b'gb18030\n\x81\x30\x81\x30\xd6\xd0',
    b'big5\n\xa4\xa4\xa4\xe5',
    b'iso-2022-jp\n\x1b$B$"\x1b(B',
    b'utf-16le\nh\x00i\x00',
    b'euc-kr\n\xb0\xa1',
    b' Latin1 \nplain',
]

CLEAN = [
    b'  lead\r\n\r\n\r\n\ttabs \t \nend  ',
    b'bad \xff\xfe utf8 \x01\x7f controls\x0b\x0c',
    b'\n\n\n',
]

HTML_TOKENS = [
    b'\x03<!DOCTYPE html PUBLIC "-//W3C//DTD" "x"><a href=x title=\'y\' b>t&amp;&notin;&#128;</a><br/>',
    b'\x0f<script><!--<script>x</script>--></script><title>&lt;</title>',
    b'\x13</script>rest<!-- -->',
    b'\x17<![CDATA[x]]>',
]

SPLIT = [
    b'\x80\x28# Title\n\nA paragraph. Another sentence! And more?\n\n## Sub\n\n- item\n- item\n\n```\ncode\n```\n',
    b'\x10\x10' + 'lange W\u00f6rter ohne Ende '.encode() * 40,
    b'\x20\x00' + b'x' * 300 + b'\xff\xfe',
]

API_JSON = [
    b'\x00{"data":[{"id":"c1","name":"demo","owner":"o","owner_name":"O","embed_model":"m","dims":64,'
    b'"writable":true,"server_embeds":false}]}',
    b'\x01{"collection":{"id":"c1","name":"demo","dims":8},"documents":[{"name":"a.md","digest":"sha256:00",'
    b'"bytes":12,"chunks":1,"added_at":"2024-01-02T03:04:05Z"}]}',
    b'\x02{"changed":true}',
    b'\x03{"data":[{"index":0,"embedding":[0.1,-2e-3,1]}]}',
    b'\x04{"error":{"message":"busy"}}',
]


def seeds():
    return {
        'read_txt': TXT,
        'read_html': HTML,
        'read_mht': [MHT],
        'read_eml': [EML],
        'read_docx': package(docx_members()),
        'read_xlsx': package(xlsx_members()),
        'read_pptx': package(pptx_members()),
        'read_odt': (package(odt_members('text', ODT_TEXT)) + package(odt_members('spreadsheet', ODS_TEXT))
                     + package(odt_members('presentation', ODP_TEXT))),
        'read_fodt': FODT,
        'read_rtf': RTF,
        'read_ipynb': IPYNB,
        'read_srt': SRT,
        'read_vtt': VTT,
        'pdf_layer': PDF,
        'clean': CLEAN,
        'charset': CHARSET,
        'xml': XML,
        'html_tokenizer': HTML_TOKENS,
        'mime': MIME + [EML],
        'split': SPLIT,
        'api_json': API_JSON,
    }


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    for target, inputs in seeds().items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for i, data in enumerate(inputs):
            with open(os.path.join(folder, f'seed{i}'), 'wb') as f:
                f.write(data)


if __name__ == '__main__':
    main()
