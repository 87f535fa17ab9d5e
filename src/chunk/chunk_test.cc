/*
 * Checks Split from two sides: tables with exact expected chunks for packing, overlap, heading
 * trails and cutting, then rules that must hold for huge and for random documents. The tables
 * build their text with para() and compare through expectChunks(). The random tests take documents
 * from DocGen, whose engine and token counter run on from one document to the next, so the order
 * of calls decides what each one holds. There essence() reduces text and bodies to a form that can
 * be compared, after carriedBytes() has measured the repeated start to leave out.
 */
#include "chunk/chunk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "chunk/blocks.h"
#include "base/text.h"
#include "base/utf8.h"

namespace chunk {
namespace {

using Headings = std::vector<std::string>;

// The body is compared byte for byte, so an expected body must spell out the blank lines between
// its pieces.
struct Want {
  Headings headings;
  std::string body;
};

void expectChunks(const std::vector<Chunk>& got, const std::vector<Want>& want) {
  // A wrong count leaves this function at once, so the loop never reads past the end of `want`;
  // the caller still goes on to its next case.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE("chunk " + std::to_string(i));
    EXPECT_EQ(got[i].Headings, want[i].headings);
    EXPECT_EQ(got[i].Body, want[i].body);
  }
}

// Exactly n ASCII characters without sentence ends, told apart by `id`.
std::string para(std::size_t n, int id) {
  std::string s = "p" + std::to_string(id);
  while (s.size() < n) s += " lorem";
  s.resize(n);
  // A space at the end would be trimmed when the text is cut into blocks, leaving the paragraph
  // one character short. With id 1, n = 9 cuts "p1 lorem lorem" to "p1 lorem ", which becomes "p1
  // loremx".
  if (s.back() == ' ') s.back() = 'x';
  return s;
}

TEST(OptionsTest, EffectiveValues) {
  struct Case {
    int max_chars, overlap, want_max, want_overlap;
  };
  // In the last row half of 1 rounds down to 0, so a maximum of 1 has no overlap whatever is asked
  // for.
  const Case cases[] = {
      {0, 0, 1800, 300},     // unset: the defaults
      {0, 10, 1800, 300},    // an overlap without a maximum is ignored
      {-5, 10, 1800, 300},
      {100, 80, 100, 50},    // capped at half the maximum
      {101, 80, 101, 50},    // rounded down
      {100, 30, 100, 30},
      {100, 0, 100, 0},      // explicitly none
      {100, -1, 100, 300},   // negative means the default, even above half
      {1, 5, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.max_chars << "/" << c.overlap);
    const Options o{c.max_chars, c.overlap};
    EXPECT_EQ(o.max(), c.want_max);
    EXPECT_EQ(o.overlap(), c.want_overlap);
  }
}

TEST(ChunkTest, TextPutsTheTrailBeforeTheBody) {
  // The parentheses around Chunk{...} keep the commas inside its braces from being read as
  // separators of macro arguments.
  EXPECT_EQ((Chunk{{}, "body"}).Text(), "body");
  EXPECT_EQ((Chunk{{"A"}, "body"}).Text(), "A\n\nbody");
  // An empty title still takes its place in the trail, so two separators follow each other.
  EXPECT_EQ((Chunk{{"A", "", "C"}, "body"}).Text(), "A \u203A  \u203A C\n\nbody");
}

// Paragraphs of the given sizes under one heading; each expected chunk lists
// the paragraphs its body holds.
TEST(SplitTest, PacksParagraphsWithOverlap) {
  struct Case {
    const char* what;
    Options opts;
    std::vector<std::size_t> sizes;
    std::vector<std::vector<int>> chunks;
  };
  // A chunk closes when its size plus the next piece plus 2 exceeds the maximum. For {1500, 250,
  // 1000} the size is 1502 + 252 = 1754, and 1002 more is over 1800; the last piece, 250, is
  // within 300 and is repeated. With 1700 as the third size the repeated piece and the new one
  // make a body of 250 + 2 + 1700 = 1952, which is allowed. In "exactly full" 900 + 900 just
  // reaches 1800.
  const Case cases[] = {
      {"one short paragraph", {}, {100}, {{0}}},
      {"two that do not fit together", {}, {1000, 1000}, {{0}, {1}}},
      {"a long last piece is not repeated", {}, {200, 1500, 500}, {{0, 1}, {2}}},
      {"a short last piece is repeated", {}, {1500, 250, 1000}, {{0, 1}, {1, 2}}},
      {"the carried piece always takes the next", {}, {1500, 250, 1700}, {{0, 1}, {1, 2}}},
      // Every piece counts two for its blank line, the first one too.
      {"exactly full", {}, {898, 898}, {{0, 1}}},
      {"two over", {}, {899, 899}, {{0}, {1}}},
      {"overlap at its limit", {}, {1400, 300, 1000}, {{0, 1}, {1, 2}}},
      {"overlap one over its limit", {}, {1400, 301, 1000}, {{0, 1}, {2}}},
      {"overlap capped at half the maximum", {100, 80}, {30, 60, 30}, {{0, 1}, {2}}},
      {"overlap at half the maximum", {100, 80}, {30, 50, 30}, {{0, 1}, {1, 2}}},
      {"no overlap", {100, 0}, {30, 40, 40}, {{0, 1}, {2}}},
      {"overlap ignored without a maximum", {0, 10}, {1500, 250, 1000}, {{0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> paras;
    // The single heading must show up in every expected chunk, also in those that begin in the
    // middle of its section.
    std::string text = "# H\n\n";
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      paras.push_back(para(c.sizes[i], static_cast<int>(i)));
      text += paras.back() + "\n\n";
    }
    std::vector<Want> want;
    for (const auto& ids : c.chunks) {
      std::string body;
      for (int id : ids) body += (body.empty() ? "" : "\n\n") + paras[static_cast<std::size_t>(id)];
      want.push_back({{"H"}, body});
    }
    expectChunks(Split(text, c.opts), want);
  }
}

TEST(SplitTest, NoChunkIsEmpty) {
  // A code fence, a blank line, then a line longer than the chunk: the blank
  // line alone was cut as a piece and sent as a chunk with nothing in it.
  const std::string long_a(2000, 'a');
  // 2000 characters but 4000 bytes, all of it white space that is not an ASCII space.
  const std::string nbsp_line = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "\u00a0";
    return s;
  }();
  struct Case {
    const char* what;
    std::string text;
    Options opts;
    std::size_t want;
  };
  // The first case gives pieces of 3, 1800, 200, 1800, 200 and 3 characters, the blank line giving
  // none. Pieces of up to 300 are repeated, so the five chunks hold 3, 3 + 1800, 200, 200 + 1800
  // and 200 + 3. In the last case the opening fence alone is cut into three single characters, and
  // "a" is the fourth chunk.
  const Case cases[] = {
      {"long lines around a blank one in a fence", "```\n" + long_a + "\n\n" + long_a + "\n```", {}, 5},
      {"a fenced line of white space longer than a chunk", "```\n" + nbsp_line + "\n```", {}, 1},
      {"tab-only line in a fence, small chunks", "x.\na\n```\n\t\n```", {3, 0}, 4},
      {"blank line between cuts, small chunks", "```\n \na\n\n\t\n", {1, 0}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Chunk> got = Split(c.text, c.opts);
    EXPECT_EQ(got.size(), c.want);
    for (const Chunk& ch : got) {
      EXPECT_FALSE(ch.Body.empty());
      EXPECT_EQ(base::TrimSpace(ch.Body).size(), ch.Body.size()) << "white space at an end of the body";
    }
  }
}

TEST(SplitTest, FollowsTheHeadingTrail) {
  // The sizes lie on either side of the 600 characters (a third of 1800) from which a section
  // closes its chunk at the next heading: 650 and 700 do so, 50 and 100 do not.
  const std::string p100 = para(100, 1), q100 = para(100, 2), p650 = para(650, 3),
                    p700 = para(700, 4), p50 = para(50, 5);
  struct Case {
    const char* what;
    Options opts;
    std::string text;
    std::vector<Want> want;
  };
  // A chunk shows the trail it began with, so a heading merged into it appears in the body and not
  // in Headings. A heading with no text after it gives no chunk. In "no overlap across a heading"
  // the last piece of 100 would be short enough to repeat, but the heading clears it.
  const Case cases[] = {
      {"nothing but white space", {}, " \n\n\t\u3000\n", {}},
      {"empty", {}, "", {}},
      {"headings only", {}, "# A\n## B\n\n###### C\n", {}},
      {"a titled paragraph", {}, "# Title\n\n" + p100, {{{"Title"}, p100}}},
      {"a short section merges with the next", {},
       "# A\n\n" + p100 + "\n\n## B\n\n" + q100, {{{"A"}, p100 + "\n\n## B\n\n" + q100}}},
      {"a long section stands alone", {},
       "# A\n\n" + p700 + "\n\n## B\n\n" + p100, {{{"A"}, p700}, {{"A", "B"}, p100}}},
      {"deeper entries leave the trail", {}, "# A\n### C\n## B\n" + p100, {{{"A", "B"}, p100}}},
      {"a level-1 heading empties the trail", {},
       "# A\n## B\n" + p700 + "\n# D\n" + p100, {{{"A", "B"}, p700}, {{"D"}, p100}}},
      {"no overlap across a heading", {},
       "# A\n\n" + p650 + "\n\n" + p100 + "\n\n# B\n\n" + p50,
       {{{"A"}, p650 + "\n\n" + p100}, {{"B"}, p50}}},
      {"text before any heading", {}, "intro\n\n# A\n\n" + p100, {{{}, "intro\n\n# A\n\n" + p100}}},
      {"an indented heading", {}, "   ## Costs ##\n" + p100, {{{"Costs"}, p100}}},
      {"not headings", {}, "####### seven\n#tag\n\n" + p100, {{{}, "####### seven\n#tag\n\n" + p100}}},
      {"a fence hides headings", {}, "# A\n```\n# not\n\nx\n```",
       {{{"A"}, "```\n# not\n\nx\n```"}}},
      // The merged heading line is a piece of its own and is never cut; the
      // chunk it starts keeps the short section before it as overlap.
      {"a long heading line stays whole", {100, 50},
       "# A\n\nshort\n\n## " + std::string(150, 'x'),
       {{{"A"}, "short"}, {{"A", std::string(150, 'x')}, "short\n\n## " + std::string(150, 'x')}}},
      // With a maximum below 3 every heading closes the chunk.
      {"tiny maximum", {2, 1}, "ab\n# A\ncd",
       {{{}, "ab"}, {{"A"}, "cd"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectChunks(Split(c.text, c.opts), c.want);
  }
}

TEST(SplitTest, CutsOversizedBlocks) {
  std::string sentences;
  for (int i = 0; sentences.size() < 5000; ++i) sentences += "Sentence " + std::to_string(i) + " goes here. ";
  // Drops the space after the last full stop, so that the chunks can be joined back to exactly
  // this text.
  sentences.resize(sentences.rfind('.') + 1);
  std::string run;
  while (run.size() < 5000) run += "abcdefghij";

  const std::vector<Chunk> by_sentence = Split(sentences, {});
  ASSERT_GE(by_sentence.size(), 3u);
  std::string joined;
  for (const Chunk& c : by_sentence) {
    EXPECT_LE(c.Body.size(), 1800u);
    EXPECT_EQ(c.Body.back(), '.');
    // The one space after each sentence end is trimmed at a cut, so a single space puts it back.
    // The pieces that close a chunk are far longer than 300, so nothing is repeated although the
    // default overlap is on.
    joined += (joined.empty() ? "" : " ") + c.Body;
  }
  EXPECT_EQ(joined, sentences);

  // With no line break, sentence end or space to cut at, 5000 characters fall into 1800, 1800 and
  // 1400.
  expectChunks(Split(run, {}), {{{}, run.substr(0, 1800)}, {{}, run.substr(1800, 1800)}, {{}, run.substr(3600)}});

  // Bad bytes and NUL pass through unchanged where nothing has to be cut.
  const std::string raw("a\0b\xff\n\xc3 c\n\nd", 12);
  // The two blocks fit into one chunk, and joining them with a blank line gives the input back
  // byte for byte.
  expectChunks(Split(raw, {}), {{{}, raw}});
  // Cut by characters they become U+FFFD, still one character each.
  std::string replaced;
  for (int i = 0; i < 100; ++i) replaced += "\uFFFD";
  // 250 bad bytes make 100, 100 and 50 characters. U+FFFD takes three bytes, so the last 50 are
  // the first 150 bytes of `replaced`.
  expectChunks(Split(std::string(250, '\xff'), {100, 0}),
               {{{}, replaced}, {{}, replaced}, {{}, replaced.substr(0, 150)}});

  // An unterminated fence is one block, cut by lines.
  std::string fence = "```\n";
  for (int i = 0; i < 100; ++i) fence += "code line " + std::to_string(i) + "\n\n";
  const std::vector<Chunk> fenced = Split(fence + "# not a heading", {200, 0});
  ASSERT_GT(fenced.size(), 5u);
  EXPECT_TRUE(fenced.front().Body.starts_with("```\ncode line 0\n"));
  EXPECT_TRUE(fenced.back().Body.ends_with("# not a heading"));
  // The heading-like last line belongs to the open fence, so no chunk may have a trail. The
  // overlap is 0, so no body may pass 200.
  for (const Chunk& c : fenced) {
    EXPECT_TRUE(c.Headings.empty());
    EXPECT_LE(base::CountChars(c.Body), 200u);
  }
}

TEST(SplitTest, HugeInputsStayLinear) {
  // A quadratic step anywhere would not finish on these.
  const std::size_t n = std::size_t{16} << 20;
  struct Case {
    const char* what;
    std::string unit;
    bool empty;
  };
  const Case cases[] = {
      {"one line of sentences", "It goes on and on. ", false},
      {"one run without spaces", "x", false},
      {"one line of bad bytes", "\xfe", false},
      {"headings only", "# h\n", true},
      {"an unterminated fence", "```\n\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Doubling reaches n in few steps and ends below 2n, always with whole units.
    std::string text = c.unit;
    while (text.size() < n) text += text;
    const std::vector<Chunk> got = Split(text, {});
    if (c.empty) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    // Each unit brings at least one visible character and a body holds at most 1800, so n / unit
    // size / 1800 is a lower bound. For the 19-byte sentence that is 490 chunks.
    ASSERT_GE(got.size(), n / c.unit.size() / 1800);
    std::size_t longest = 0;
    for (const Chunk& ch : got) longest = std::max(longest, base::CountChars(ch.Body));
    // The extra room a repeated piece may take is not needed by these inputs, so the plain maximum
    // is checked.
    EXPECT_LE(longest, 1800u);
  }
}

// Random documents in the readers' markup, with the awkward parts mixed in:
// multi-byte and bad bytes, NUL, Unicode white space, long lines, runs
// without spaces, fences left open. Every token is unique, so a chunk's
// repeated start can be told apart from new text.
class DocGen {
 public:
  explicit DocGen(unsigned seed) : rng_(seed) {}

  std::string doc() {
    std::string out;
    // Between 0 and 29 parts, so an empty document can come up too.
    const int n = pick(30);
    for (int i = 0; i < n; ++i) {
      // Headings get two chances in ten, a closed fence, a list and a run one each, and paragraphs
      // the other five.
      switch (pick(10)) {
        case 0:
        case 1:
          out += heading();
          break;
        case 2:
          out += fence(true);
          break;
        case 3:
          out += list();
          break;
        case 4:
          out += run();
          break;
        default:
          out += paragraph();
      }
      static constexpr std::string_view kSeparators[] = {"\n\n", "\n\n\n", "\n \t\n", "\n\u3000\n", "\n"};
      // The last separator is a single line break, so neighbouring parts can run together into one
      // block.
      out += kSeparators[pick(5)];
    }
    // The open fence comes only at the end, since it swallows whatever follows it.
    if (pick(4) == 0) out += fence(false);
    return out;
  }

 private:
  // Gives 0 to n - 1; n must be above 0. The numbers the engine draws for a seed are fixed by the
  // C++ standard, while those of the library's distributions are not.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

  std::string token() {
    // The NUL needs its explicit length, as a plain literal would end before it. The two bad bytes
    // stay bad beside any neighbour used here, since none of the other strings starts with a
    // continuation byte.
    static constexpr std::string_view kBits[] = {
        "ka", "lo", "\u00e7e", "\u011fu", "\u015f", "\u0131", "\u0436", "\u8a9e", "\U0001F600", "zu",
        "\xff", std::string_view("\0", 1), "\xc3"};
    // No entry of kBits holds a digit, so the number ends where the entries or the next token
    // begin, and tokens stay distinct even when a run puts them side by side. The counter is not
    // reset between documents.
    std::string t = "t" + std::to_string(next_++);
    for (int k = pick(4); k > 0; --k) t += kBits[pick(13)];
    return t;
  }

  std::string words(int n) {
    // The plain space is listed four times to make it the most frequent gap; the others test white
    // space that must not be taken for a word end, or is doubled.
    static constexpr std::string_view kGaps[] = {" ", " ", " ", " ", "\u00a0", "  ", "\t"};
    std::string s = token();
    for (int i = 1; i < n; ++i) s += std::string(kGaps[pick(7)]) + token();
    return s;
  }

  std::string paragraph() {
    static constexpr std::string_view kEnds[] = {". ", "! ", "? ", "\u2026 ", ".\u00a0"};
    std::string s;
    // One paragraph in eight may have up to 60 sentences, and one sentence in ten below up to 200
    // words, so that blocks and single sentences outgrow the limits.
    const int sentences = 1 + pick(pick(8) == 0 ? 60 : 6);
    for (int i = 0; i < sentences; ++i) {
      s += words(1 + pick(pick(10) == 0 ? 200 : 15));
      // About one sentence in six gets no end mark and runs on into the next.
      s += pick(6) == 0 ? " " : kEnds[pick(5)];
      if (pick(5) == 0) s += pick(2) == 0 ? "\n" : "  \n";
    }
    return s;
  }

  std::string heading() {
    std::string s = pick(4) == 0 ? "  " : "";
    s += std::string(static_cast<std::size_t>(1 + pick(6)), '#') + " " + token();
    if (pick(3) == 0) s += " ##";
    return s + "\n";
  }

  std::string fence(bool closed) {
    // Opening and closing marks are drawn independently, which relies on either kind closing the
    // other.
    std::string s = pick(2) == 0 ? "```sh\n" : "~~~\n";
    for (int i = pick(12); i > 0; --i) s += pick(4) == 0 ? "\n" : "x = " + words(1 + pick(3)) + ";\n";
    if (closed) s += pick(2) == 0 ? "```" : "~~~";
    return s;
  }

  std::string list() {
    std::string s;
    for (int i = 1 + pick(6); i > 0; --i) s += (pick(4) == 0 ? "- " + words(2) + "\t" + words(2) : "- " + words(1 + pick(10))) + "\n";
    return s;
  }

  std::string run() {
    std::string s = token();
    // The length is in bytes. The gaps are no-break spaces, so a run offers no line break,
    // sentence end or ASCII space and can only be cut by characters.
    for (int len = pick(4000); static_cast<int>(s.size()) < len;) s += pick(10) == 0 ? "\u00a0" : token();
    return s;
  }

  std::mt19937 rng_;
  int next_ = 0;
};

// The text's non-space characters outside heading lines, bad bytes as U+FFFD.
std::string essence(std::string_view text) {
  std::string kept;
  std::size_t pos = 0;
  // With <= the last line is read even without a line break after it; pos then becomes size + 1
  // and ends the loop.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    // Headings go to the trail or, after a short section, into a body, so they are left out on
    // both sides of the comparison.
    if (heading(base::TrimSpace(line)).level == 0) kept.append(line).append("\n");
    pos = end + 1;
  }
  std::string buf;
  // A bad byte stays raw in a piece that was not cut and may be U+FFFD in one that was; replacing
  // it everywhere makes both alike.
  const std::string_view clean = base::ReplaceInvalidUTF8(kept, buf);
  std::string out;
  for (std::size_t i = 0; i < clean.size();) {
    char32_t cp;
    const std::size_t w = base::DecodeUTF8(clean, i, cp);  // clean: never 0
    // Trimming removes white space at cuts and joining adds blank lines, so white space cannot be
    // compared.
    if (!base::IsSpace(cp)) out.append(clean.substr(i, w));
    i += w;
  }
  return out;
}

// The piece a chunk repeats from its predecessor: a suffix of the previous
// body that is a whole piece (the body itself or after a blank line) and
// starts this body followed by a blank line. Empty when there is none.
std::size_t carriedBytes(const std::string& prev, const std::string& body, std::size_t overlap) {
  // Starts with the whole previous body and moves towards its end, so the longest match wins.
  for (std::size_t start = 0; start <= prev.size(); ++start) {
    // The start < 2 test comes first because start - 2 would wrap around for a start of 1.
    if (start > 0 && (start < 2 || prev.compare(start - 2, 2, "\n\n") != 0)) continue;
    const std::string_view piece = std::string_view(prev).substr(start);
    if (base::CountChars(piece) > overlap) continue;
    if (body.size() >= piece.size() + 2 && body.starts_with(piece) &&
        body.compare(piece.size(), 2, "\n\n") == 0) {
      // The 2 covers the blank line, so the caller's offset lands on the first new character.
      return piece.size() + 2;
    }
  }
  return 0;
}

TEST(SplitTest, PropertiesHoldOnGeneratedDocuments) {
  // {0, 0} stands for 1800 and 300. With maxima of 1 and 2 a third rounds down to 0, so every
  // heading closes its chunk and nearly all text has to be cut.
  const Options configs[] = {{0, 0}, {300, 100}, {100, 30}, {40, 10}, {2, 1}, {1, 0}};
  DocGen gen(20261215);
  for (int d = 0; d < 150; ++d) {
    const std::string text = gen.doc();
    for (const Options& o : configs) {
      SCOPED_TRACE(testing::Message() << "document " << d << ", max " << o.max() << ", overlap " << o.overlap());
      const auto max = static_cast<std::size_t>(o.max());
      const auto overlap = static_cast<std::size_t>(o.overlap());
      const std::vector<Chunk> chunks = Split(text, o);
      std::string covered;
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::string& body = chunks[i].Body;
        ASSERT_FALSE(body.empty()) << "chunk " << i;
        const std::size_t carried = i == 0 ? 0 : carriedBytes(chunks[i - 1].Body, body, overlap);
        const std::size_t len = base::CountChars(body);
        // Only a chunk that starts with a repeated piece may run over.
        if (carried == 0) {
          ASSERT_LE(len, max) << "chunk " << i;
        } else {
          // A repeated piece of at most `overlap`, a blank line and one piece of at most `max`:
          // 100 + 2 + 300 = 402 for {300, 100}. Generated heading lines are too short to pass the
          // limit when merged.
          ASSERT_LE(len, max + overlap + 2) << "chunk " << i;
        }
        covered += essence(std::string_view(body).substr(carried));
      }
      // Once the repeats are taken off, the bodies in order must hold each visible character
      // outside headings exactly once, with nothing lost, doubled or moved.
      ASSERT_EQ(covered, essence(text));
    }
  }
}

TEST(SplitTest, SameResultOnManyThreads) {
  DocGen gen(7);
  std::vector<std::string> docs;
  for (int i = 0; i < 40; ++i) docs.push_back(gen.doc());
  // Each call only reads `docs` and fills a vector of its own, so the threads share nothing that
  // changes.
  auto run = [&docs] {
    std::vector<std::vector<Chunk>> out;
    for (const std::string& d : docs) out.push_back(Split(d, {100, 30}));
    return out;
  };
  const auto want = run();
  // Sized before the threads start, since each one keeps a reference to its element and growing
  // the vector would leave it dangling.
  std::vector<std::vector<std::vector<Chunk>>> got(4);
  std::vector<std::thread> threads;
  for (auto& g : got) threads.emplace_back([&g, &run] { g = run(); });
  // Joining must come before `got` is read, and destroying a thread that was not joined would end
  // the program.
  for (std::thread& t : threads) t.join();
  for (const auto& g : got) {
    ASSERT_EQ(g.size(), want.size());
    for (std::size_t d = 0; d < g.size(); ++d) {
      ASSERT_EQ(g[d].size(), want[d].size());
      for (std::size_t i = 0; i < g[d].size(); ++i) {
        EXPECT_EQ(g[d][i].Headings, want[d][i].Headings);
        EXPECT_EQ(g[d][i].Body, want[d][i].Body);
      }
    }
  }
}

}  // namespace
}  // namespace chunk
