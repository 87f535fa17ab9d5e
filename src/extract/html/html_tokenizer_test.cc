#include "extract/html/html_tokenizer.h"

#include "base/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace extract {
namespace {

using nlohmann::json;

// The whole token stream in the tokenizer tests' notation, adjacent text
// joined.
json tokens(HTMLTokenizer& tokenizer) {
  json out = json::array();
  for (HTMLToken t = tokenizer.next(); t.kind != HTMLTokenKind::End; t = tokenizer.next()) {
    switch (t.kind) {
      case HTMLTokenKind::Text:
        if (!out.empty() && out.back()[0] == "Character") {
          out.back()[1] = out.back()[1].get<std::string>() + std::string(t.data);
        } else {
          out.push_back({"Character", std::string(t.data)});
        }
        break;
      case HTMLTokenKind::StartTag: {
        json attrs = json::object();
        for (const auto& a : t.attributes) attrs[a.name] = a.value;
        json tag = {"StartTag", std::string(t.data), attrs};
        if (t.self_closing) tag.push_back(true);
        out.push_back(tag);
        break;
      }
      case HTMLTokenKind::EndTag:
        out.push_back({"EndTag", std::string(t.data)});
        break;
      case HTMLTokenKind::Comment:
        out.push_back({"Comment", std::string(t.data)});
        break;
      case HTMLTokenKind::Doctype: {
        const auto opt = [](std::optional<std::string_view> s) { return s ? json(std::string(*s)) : json(); };
        out.push_back({"DOCTYPE", t.has_name ? json(std::string(t.data)) : json(), opt(t.public_id),
                       opt(t.system_id), !t.force_quirks});
        break;
      }
      case HTMLTokenKind::End:
        break;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> collect(std::string_view html,
                                                         HTMLTokenizer::Options options = {}) {
  HTMLTokenizer tokenizer(html, options);
  std::vector<std::pair<std::string, std::string>> out;
  for (HTMLToken t = tokenizer.next(); t.kind != HTMLTokenKind::End; t = tokenizer.next()) {
    const char* kind = "";
    switch (t.kind) {
      case HTMLTokenKind::Text:
        kind = "text";
        break;
      case HTMLTokenKind::StartTag:
        kind = t.self_closing ? "self" : "start";
        break;
      case HTMLTokenKind::EndTag:
        kind = "end";
        break;
      case HTMLTokenKind::Comment:
        kind = "comment";
        break;
      case HTMLTokenKind::Doctype:
        kind = "doctype";
        break;
      case HTMLTokenKind::End:
        break;
    }
    if (t.kind == HTMLTokenKind::Text && !out.empty() && out.back().first == "text") {
      out.back().second += t.data;
    } else {
      out.emplace_back(kind, std::string(t.data));
    }
  }
  return out;
}

// "doubleEscaped" tests spell some characters as \uHHHH once more. Fails on
// a lone surrogate, which UTF-8 text cannot hold.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\' || i + 5 >= in.size() || in[i + 1] != 'u') {
      out.push_back(in[i]);
      continue;
    }
    const auto hex4 = [&](std::size_t at) {
      return static_cast<char32_t>(std::stoul(in.substr(at, 4), nullptr, 16));
    };
    char32_t cp = hex4(i + 2);
    i += 5;
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 < in.size() && in[i + 1] == '\\' && in[i + 2] == 'u') {
      const char32_t lo = hex4(i + 3);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 6;
      }
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    base::AppendUTF8(out, cp);
  }
  return true;
}

bool unescapeJSON(json& j) {
  if (j.is_string()) {
    std::string s;
    if (!unescape(j.get<std::string>(), s)) return false;
    j = s;
    return true;
  }
  if (j.is_array() || j.is_object()) {
    if (j.is_object()) {
      json fixed = json::object();
      for (auto& [k, v] : j.items()) {
        std::string key;
        json value = v;
        if (!unescape(k, key) || !unescapeJSON(value)) return false;
        fixed[key] = value;
      }
      j = fixed;
      return true;
    }
    for (auto& e : j) {
      if (!unescapeJSON(e)) return false;
    }
  }
  return true;
}

json coalesce(const json& expected) {
  json out = json::array();
  for (const auto& t : expected) {
    if (t[0] == "Character" && !out.empty() && out.back()[0] == "Character") {
      out.back()[1] = out.back()[1].get<std::string>() + t[1].get<std::string>();
    } else {
      out.push_back(t);
    }
  }
  return out;
}

std::optional<HTMLTokenizer::State> stateNamed(const std::string& name) {
  static const std::map<std::string, HTMLTokenizer::State> states = {
      {"Data state", HTMLTokenizer::State::Data},
      {"RCDATA state", HTMLTokenizer::State::RCDATA},
      {"RAWTEXT state", HTMLTokenizer::State::RAWTEXT},
      {"Script data state", HTMLTokenizer::State::ScriptData},
      {"PLAINTEXT state", HTMLTokenizer::State::PLAINTEXT},
      {"CDATA section state", HTMLTokenizer::State::CDATASection},
  };
  const auto it = states.find(name);
  if (it == states.end()) return std::nullopt;
  return it->second;
}

std::filesystem::path testdata() { return std::filesystem::path(TKB_EXTRACT_TESTDATA) / "html5lib-tests"; }

// Every case of the html5lib tokenizer suite, in every initial state it
// names. Only the tokens are compared: the standard recovers from every parse
// error with a defined token stream, and text extraction has no use for the
// error list. Left out, and counted: xmlViolation.test, which expects the
// tokens after the XML infoset coercion rather than the raw stream, and cases
// whose input holds a lone surrogate, which text decoded to UTF-8 never does.
TEST(HTMLTokenizerTest, Html5libTokenizerSuite) {
  const auto dir = testdata() / "tokenizer";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  int run = 0, passed = 0, skipped_surrogates = 0;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".test" && e.path().filename() != "xmlViolation.test")
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 13u);
  for (const auto& file : files) {
    std::ifstream f(file);
    const json suite = json::parse(f);
    for (const auto& test : suite.at("tests")) {
      const std::string description = test.at("description");
      json input = test.at("input");
      json expected = test.at("output");
      if (test.value("doubleEscaped", false) && !(unescapeJSON(input) && unescapeJSON(expected))) {
        ++skipped_surrogates;
        continue;
      }
      expected = coalesce(expected);
      const json states =
          test.contains("initialStates") ? test.at("initialStates") : json::array({"Data state"});
      for (const auto& state_name : states) {
        SCOPED_TRACE(file.filename().string() + ": " + description + " [" + state_name.get<std::string>() +
                     "]");
        const auto state = stateNamed(state_name);
        ASSERT_TRUE(state) << "unknown state";
        ++run;
        const std::string text = input.get<std::string>();
        HTMLTokenizer tokenizer(text, {.raw_text_elements = false, .attributes = true});
        tokenizer.setState(*state, test.value("lastStartTag", std::string()));
        const json got = tokens(tokenizer);
        EXPECT_EQ(got, expected) << "input: " << json(text).dump();
        if (got == expected) ++passed;
      }
    }
  }
  std::cout << "html5lib tokenizer cases: " << passed << " of " << run << " passed; " << skipped_surrogates
            << " left out for lone surrogates\n";
  EXPECT_GT(run, 6000);
}

// The switches into raw text that a tree builder would make, which the
// suite above leaves out by starting each case in a fixed state.
TEST(HTMLTokenizerTest, RawTextElements) {
  using Tokens = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* html;
    Tokens want;
  } cases[] = {
      {"<script>if (a<b) x = '</p>';</script>after",
       {{"start", "script"}, {"text", "if (a<b) x = '</p>';"}, {"end", "script"}, {"text", "after"}}},
      {"<style>p{}</style >x", {{"start", "style"}, {"text", "p{}"}, {"end", "style"}, {"text", "x"}}},
      {"<title>a &amp; <b>b</b></title>", {{"start", "title"}, {"text", "a & <b>b</b>"}, {"end", "title"}}},
      {"<textarea>&lt;x&gt;</TEXTAREA>", {{"start", "textarea"}, {"text", "<x>"}, {"end", "textarea"}}},
      {"<xmp>&amp;</xmp>", {{"start", "xmp"}, {"text", "&amp;"}, {"end", "xmp"}}},
      {"<plaintext>a</plaintext><b>", {{"start", "plaintext"}, {"text", "a</plaintext><b>"}}},
      {"<script>never closed <p>text", {{"start", "script"}, {"text", "never closed <p>text"}}},
      {"<script><!--<script></script>--></script>x",
       {{"start", "script"}, {"text", "<!--<script></script>-->"}, {"end", "script"}, {"text", "x"}}},
      {"<script src=\"a.js\"/><p>kept</p></script>",
       {{"self", "script"}, {"start", "p"}, {"text", "kept"}, {"end", "p"}, {"end", "script"}}},
      {"<noscript><p>x</p></noscript>", {{"start", "noscript"}, {"text", "<p>x</p>"}, {"end", "noscript"}}},
      {"<!-- never closed <p>x", {{"comment", " never closed <p>x"}}},
      {"a<br/>b", {{"text", "a"}, {"self", "br"}, {"text", "b"}}},
      {"<P CLASS=x>A</P>", {{"start", "p"}, {"text", "A"}, {"end", "p"}}},
      {"<!DOCTYPE html><p>", {{"doctype", "html"}, {"start", "p"}}},
      {"&notit; &#x1F600; &#128; &#0;", {{"text", "\xC2\xACit; \xF0\x9F\x98\x80 \xE2\x82\xAC \xEF\xBF\xBD"}}},
      {"a\r\nb\rc", {{"text", "a\nb\nc"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(collect(c.html), c.want);
  }
}

// Text is handed out in bounded pieces that never split a character, and
// tokens of hostile sizes come out in time linear in the input.
TEST(HTMLTokenizerTest, LongRunsComeInWholeCharacters) {
  std::string html;
  for (int i = 0; i < 100000; ++i)
    html +=
        "\xC3\xA7"
        "ab";
  HTMLTokenizer tokenizer(html, {.raw_text_elements = true, .attributes = false});
  std::string joined;
  int pieces = 0;
  for (HTMLToken t = tokenizer.next(); t.kind != HTMLTokenKind::End; t = tokenizer.next()) {
    ASSERT_EQ(t.kind, HTMLTokenKind::Text);
    EXPECT_TRUE(base::ValidUTF8(t.data));
    joined += t.data;
    ++pieces;
  }
  EXPECT_EQ(joined, html);
  EXPECT_GT(pieces, 1);
}

TEST(HTMLTokenizerTest, HostileInputStaysLinear) {
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 1000000; ++i) s += "<div>";
    return s;
  }();
  std::string many_attributes = "<p";
  for (int i = 0; i < 100000; ++i) many_attributes += " a" + std::to_string(i % 50000) + "=1";
  many_attributes += ">";
  const struct {
    const char* what;
    std::string html;
  } cases[] = {
      {"a million nested elements", deep},
      {"a tag with 100,000 attributes, half repeated", many_attributes},
      {"unclosed comment", "<!--" + std::string(1 << 22, '-')},
      {"unclosed script", "<script>" + std::string(1 << 22, '<')},
      {"unclosed attribute", "<a href=\"" + std::string(1 << 22, '&')},
      {"references without end", std::string(1 << 20, '&') + std::string(1 << 20, '#')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HTMLTokenizer tokenizer(c.html);
    for (HTMLToken t = tokenizer.next(); t.kind != HTMLTokenKind::End; t = tokenizer.next()) {
      if (t.kind == HTMLTokenKind::StartTag && t.data == "p") {
        EXPECT_EQ(t.attributes.size(), 50000u);
      }
    }
    EXPECT_EQ(tokenizer.offset(), c.html.size());
  }
}

}  // namespace
}  // namespace extract
