/*
 * Checks subtitleText on whole inputs held in memory and compares the complete returned text. Each
 * table row goes through one helper that wraps the bytes in an Input with a background context and
 * default options, so a row is fully described by its input and its expected output.
 */
#include "base/context.h"
#include "extract/readers.h"

#include <gtest/gtest.h>

#include <string>

namespace extract {
namespace {

using namespace std::string_literals;

std::string readSubtitles(std::string_view data) {
  const Options options;
  const Input in{.ctx = base::Context::Background(), .name = "f.srt", .data = data, .options = options};
  auto got = subtitleText(in);
  // The expectation records an error without stopping, and value_or then supplies an empty text. A
  // row that wants an empty text still fails on an error, because this line has reported it.
  EXPECT_TRUE(got) << got.error().message;
  return got.value_or("");
}

TEST(SubtitlesTest, Text) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because the UTF-16 row holds NUL bytes: its s suffix
    // keeps all 12 bytes, where a conversion from a pointer would stop after three, FF FE and "1".
    std::string data;
    // Each kept caption ends in one line feed, so "Last" without a line end still gives "Last\n".
    std::string want;
  } cases[] = {
      {"a repeated caption appears once",
       "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:02,000 --> 00:00:03,000\nHello\n", "Hello\n"},
      {"captions apart from each other stay", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\nB\n\n3\nA\n",
       "A\nB\nA\n"},
      {"CR LF line ends and blanks around lines",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\n  Two words \r\n\r\n", "Two words\n"},
      {"WebVTT headers, notes, timings with settings and voice tags",
       "WEBVTT\n\nNOTE written by hand\n\n00:01.000 --> 00:04.000 align:start\n<v Anna>Hi</v>\n", "Hi\n"},
      {"a header line with more after the word stays", "WEBVTT - Captions\n\n00:01.000 --> 00:02.000\nx\n",
       "WEBVTT - Captions\nx\n"},
      {"cue identifiers that are not numbers and style blocks stay",
       "WEBVTT\n\nSTYLE\n::cue { color: red }\n\nintro\n00:00.000 --> 00:01.000\nWelcome\n",
       "STYLE\n::cue { color: red }\nintro\nWelcome\n"},
      {"timings with one-digit hours, no hours, and tabs before the arrow",
       "0:00:01.000 --> 0:00:02.000\n00:01,500\t-->\t00:02,000\nkept\n", "kept\n"},
      {"timings that do not match stay",
       "100:00:01.000 --> 100:00:02.000\n00:01.000--> 00:02.000\n00:01.00 --> 00:02.00\n",
       "100:00:01.000 --> 100:00:02.000\n00:01.000--> 00:02.000\n00:01.00 --> 00:02.00\n"},
      {"tags go, a line of only tags goes, and a repeat after tags goes",
       "<i>Hello</i>\n<b></b>\nHello\n<c.red>there</c> <00:00:01.000>you\n", "Hello\nthere you\n"},
      {"nothing but numbers and timings",
       "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:02,000 --> 00:00:03,000\n", ""},
      {"a legacy code page",
       "1\r\n00:00:01,000 --> 00:00:02,000\r\nOn peut \xe9"
       "crire \xe0 la c\xf4te\r\n",
       "On peut \u00e9crire \u00e0 la c\u00f4te\n"},
      {"UTF-16 with a byte-order mark",
       "\xFF\xFE"
       "1\0\n\0H\0i\0\n\0"s,
       "Hi\n"},
      {"no line end at the end", "Last", "Last\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readSubtitles(c.data), c.want);
  }
}

}  // namespace
}  // namespace extract
