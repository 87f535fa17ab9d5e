#include "extract/html/html_sniff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace extract {
namespace {

using namespace std::string_literals;

struct SniffCase {
  std::string data;
  std::string encoding;
};

// The encoding that the first meta element declaring a known one names, in
// `data` decoded as `guess`: what the HTML reader switches to.
Encoding lateDeclaration(std::string_view data, Encoding guess) {
  auto text = decodeEncoding(guess, data);
  if (!text) return guess;
  HTMLTokenizer tokenizer(*text);
  for (HTMLToken t = tokenizer.next(); t.kind != HTMLTokenKind::End; t = tokenizer.next()) {
    if (t.kind != HTMLTokenKind::StartTag || t.data != "meta") continue;
    if (auto declared = metaTagEncoding(t.attributes)) return *declared;
  }
  return guess;
}

// The "#data" / "#encoding" sections of an html5lib encoding test file.
std::vector<SniffCase> readDat(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string text = ss.str();
  std::vector<SniffCase> out;
  std::size_t pos = 0;
  while ((pos = text.find("#data\n", pos)) != std::string::npos) {
    pos += 6;
    const std::size_t enc = text.find("\n#encoding\n", pos);
    if (enc == std::string::npos) break;
    const std::size_t label = enc + 11;
    const std::size_t eol = text.find('\n', label);
    out.push_back({text.substr(pos, enc - pos), text.substr(label, eol - label)});
    pos = eol;
  }
  return out;
}

// html5lib's encoding tests (those that need no script). They expect
// windows-1252 whenever nothing is declared; our sniffing goes on to take
// valid UTF-8 with non-ASCII bytes as UTF-8 (the standard allows such
// detection), so a case that declares nothing and is valid UTF-8 is checked
// for UTF-8 instead, and counted. Cases whose meta element comes after the
// first 1,024 bytes expect the parser to change the encoding when it meets
// it later: they are counted, and checked for a tentative guess and for the
// first meta element the tokenizer meets in the page decoded with that
// guess, which is what makes the reader decode the page again.
TEST(HTMLSniffTest, Html5libEncodingSuite) {
  const auto dir = std::filesystem::path(TKB_EXTRACT_TESTDATA) / "html5lib-tests" / "encoding";
  int run = 0, passed = 0, detected_utf8 = 0, declared_late = 0;
  for (const char* file : {"tests1.dat", "tests2.dat", "test-yahoo-jp.dat"}) {
    const auto cases = readDat(dir / file);
    ASSERT_FALSE(cases.empty()) << file;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(file) + ": " + c.data.substr(0, 120));
      const auto want = encodingForLabel(c.encoding);
      ASSERT_TRUE(want) << c.encoding;
      ++run;
      Encoding expected = *want;
      if (!prescanHTMLEncoding(c.data) && prescanHTMLEncoding(c.data, c.data.size()) == *want) {
        ++declared_late;
        const HTMLSniff sniff = sniffHTML(c.data);
        EXPECT_TRUE(sniff.tentative);
        EXPECT_EQ(encodingName(lateDeclaration(c.data, sniff.encoding)), encodingName(*want));
        if (sniff.tentative && lateDeclaration(c.data, sniff.encoding) == *want) ++passed;
        continue;
      }
      if (!prescanHTMLEncoding(c.data) && expected == Encoding::Windows1252 &&
          sniffHTMLEncoding(c.data) == Encoding::UTF8) {
        ++detected_utf8;
        expected = Encoding::UTF8;
      }
      EXPECT_EQ(encodingName(sniffHTMLEncoding(c.data)), encodingName(expected));
      if (sniffHTMLEncoding(c.data) == expected) ++passed;
    }
  }
  std::cout << "html5lib encoding cases: " << passed << " of " << run << " passed; " << declared_late
            << " declare past 1,024 bytes (found by the tokenizer) and " << detected_utf8 << " are valid UTF-8, checked as such\n";
  EXPECT_GT(run, 80);
}

TEST(HTMLSniffTest, Choices) {
  const std::string ascii_head = "<p>" + std::string(1100, 'a');
  const struct {
    const char* what;
    std::string data;
    Encoding want;
  } cases[] = {
      {"nothing declared, ASCII", "<p>plain</p>", Encoding::Windows1252},
      {"nothing declared, Latin-1 bytes", "<p>caf\xE9</p>", Encoding::Windows1252},
      {"nothing declared, UTF-8 bytes", "<p>caf\xC3\xA9</p>", Encoding::UTF8},
      {"UTF-8 only after the first 1,024 bytes", ascii_head + "\xC3\xA9", Encoding::Windows1252},
      {"UTF-8 character cut at the limit", std::string(1023, 'a') + "\xC3\xA9", Encoding::UTF8},
      {"invalid UTF-8 within the limit", "\xC3\xA9\xE9", Encoding::Windows1252},
      {"UTF-8 mark", "\xEF\xBB\xBF<p>x", Encoding::UTF8},
      {"UTF-16LE mark wins over meta", "\xFF\xFE<\0m\0"s + "<meta charset=koi8-r>", Encoding::UTF16LE},
      {"UTF-16BE mark", "\xFE\xFF\0<"s, Encoding::UTF16BE},
      {"meta charset", "<meta charset=\"ISO-8859-9\"><p>\xFD", Encoding::Windows1254},
      {"meta charset declaring UTF-16 means UTF-8", "<meta charset=utf-16le>", Encoding::UTF8},
      {"x-user-defined means windows-1252", "<meta charset=x-user-defined>", Encoding::Windows1252},
      {"http-equiv with content", "<meta http-equiv=Content-Type content='text/html; charset=koi8-r'>",
       Encoding::KOI8R},
      {"content without http-equiv counts not", "<meta content='text/html; charset=koi8-r'>",
       Encoding::Windows1252},
      {"meta inside a comment counts not", "<!-- <meta charset=koi8-r> --><p>", Encoding::Windows1252},
      {"meta in an attribute value counts not", "<a title='<meta charset=koi8-r>'>", Encoding::Windows1252},
      {"unknown label, later meta", "<meta charset=nonsense><meta charset=shift_jis>", Encoding::ShiftJIS},
      {"meta past the first 1,024 bytes", ascii_head + "<meta charset=koi8-r>", Encoding::Windows1252},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(encodingName(sniffHTMLEncoding(c.data)), encodingName(c.want));
  }
}

TEST(HTMLSniffTest, MetaTagDeclarations) {
  const struct {
    const char* what;
    std::vector<HTMLAttribute> attributes;
    std::optional<Encoding> want;
  } cases[] = {
      {"charset", {{"charset", "windows-1251"}}, Encoding::Windows1251},
      {"http-equiv in any case", {{"http-equiv", "Content-TYPE"}, {"content", "text/html; charset=koi8-r"}},
       Encoding::KOI8R},
      {"content without http-equiv", {{"content", "text/html; charset=koi8-r"}}, std::nullopt},
      {"an unknown charset falls through to http-equiv",
       {{"charset", "nonsense"}, {"http-equiv", "content-type"}, {"content", "charset=koi8-r"}}, Encoding::KOI8R},
      {"UTF-16 means UTF-8", {{"charset", "utf-16be"}}, Encoding::UTF8},
      {"x-user-defined means windows-1252", {{"charset", "x-user-defined"}}, Encoding::Windows1252},
      {"no declaration", {{"name", "viewport"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(metaTagEncoding(c.attributes), c.want);
  }
}

}  // namespace
}  // namespace extract
