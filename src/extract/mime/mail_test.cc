#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace extract {
namespace {

// Each part as "name: text" or "name: error: message".
std::vector<std::string> read(std::string_view name, std::string_view data) {
  auto parts = Bytes(base::Context::Background(), name, data, Options{});
  if (!parts) return {"error: " + parts.error().message};
  std::vector<std::string> out;
  for (const auto& p : *parts) out.push_back(p.Name + ": " + (p.Err ? "error: " + p.Err->message : p.Text));
  return out;
}

std::string mixed(std::string_view parts) {
  return "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n" + std::string(parts) + "--b--\n";
}

TEST(MailTest, Messages) {
  using Parts = std::vector<std::string>;
  const struct {
    const char* what;
    std::string eml;
    Parts want;
  } cases[] = {
      {"header lines, then the body",
       "Subject: Hello\nFrom: Ada <ada@example.com>\nTo: Bob <bob@example.com>\nCc: c@example.com\n"
       "Date: Mon, 1 Jan 2024 10:00:00 +0000\nX-Other: hidden\n\nBody text.\r\n",
       {": # Hello\n\nFrom: Ada <ada@example.com>\nTo: Bob <bob@example.com>\nCc: c@example.com\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0000\n\nBody text.\n"}},
      {"subject as an ISO-8859-9 encoded word",
       "Subject: =?ISO-8859-9?Q?=DEubat_=FDs=FD?=\n\nx",
       {": # \xC5\x9E"
        "ubat \xC4\xB1s\xC4\xB1\n\nx\n"}},
      {"plain and HTML alternatives: only the plain text",
       "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\nplain body\n"
       "--b\nContent-Type: text/html\n\n<p>html body</p>\n--b--\n",
       {": plain body\n"}},
      {"HTML alone",
       "Content-Type: text/html; charset=windows-1254\n\n<p>k\xFDz</p><script>x</script>",
       {": k\xC4\xB1z\n"}},
      {"a quoted-printable body in a declared charset",
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
       "quoted-printable\n\nD=FCsseldorf",
       {": D\xC3\xBCsseldorf\n"}},
      {"an attachment of a known format is a part",
       mixed("--b\n\nsee attached\n--b\nContent-Type: text/plain; name=notes.txt\n"
             "Content-Disposition: attachment\nContent-Transfer-Encoding: base64\n\nbm90ZXM=\n"),
       {": # s\n\nsee attached\n", "notes.txt: notes\n"}},
      {"an attachment of unknown format is no part",
       mixed("--b\n\nbody\n--b\nContent-Type: application/octet-stream\n"
             "Content-Disposition: attachment; filename=data.bin\n\n\x01\x02\n"),
       {": # s\n\nbody\n"}},
      {"a named text part is an attachment, not a body",
       mixed("--b\nContent-Disposition: attachment; filename=\"a.txt\"\n\nattached\n"),
       {": # s\n", "a.txt: attached\n"}},
      {"an RFC 2231 file name, cleaned of its path",
       mixed(
           "--b\n\nbody\n--b\nContent-Disposition: attachment; filename*=UTF-8''..%2F%C5%9Eubat.txt\n\nx\n"),
       {": # s\n\nbody\n",
        "\xC5\x9E"
        "ubat.txt: x\n"}},
      {"two attachments with one name: the later one numbered, as in archives",
       mixed("--b\nContent-Type: text/plain; name=a.txt\n\none\n--b\nContent-Type: text/plain; "
             "name=a.txt\n\ntwo\n--b\nContent-Type: text/plain; name=a.txt\n\nthree\n"),
       {": # s\n", "a.txt: one\n", "a (2).txt: two\n", "a (3).txt: three\n"}},
      {"two forwarded messages keep both",
       mixed("--b\nContent-Type: message/rfc822\n\nSubject: first\n\none\n--b\nContent-Type: message/rfc822\n\n"
             "Subject: second\n\ntwo\n"),
       {": # s\n", "message: # first\n\none\n", "message (2): # second\n\ntwo\n"}},
      {"an attachment that fails is a part with its error",
       mixed("--b\n\nbody\n--b\nContent-Type: text/html; name=empty.html\n\n<script></script>\n"),
       {": # s\n\nbody\n", "empty.html: error: no text in it"}},
      {"a forwarded message and its attachment",
       mixed("--b\n\nsee below\n--b\nContent-Type: message/rfc822\n\nSubject: inner\n"
             "Content-Type: multipart/mixed; boundary=c\n\n--c\n\ninner body\n--c\nContent-Type: text/plain; "
             "name=n.txt\n\nnote\n--c--\n"),
       {": # s\n\nsee below\n", "message: # inner\n\ninner body\n", "message!/n.txt: note\n"}},
      {"a forwarded message that does not parse is ignored",
       mixed("--b\n\nbody\n--b\nContent-Type: message/rfc822\n\nnot a header line\n\nx\n"),
       {": # s\n\nbody\n"}},
      {"base64 with a space, another body: still read",
       mixed("--b\n\nreadable\n--b\nContent-Transfer-Encoding: base64\n\naGk gaGk=\n"),
       {": # s\n\nreadable\n"}},
      {"base64 with a space and no other body: the error",
       "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGk gaGk=\n",
       {"error: illegal base64 data at input byte 3"}},
      {"a boundary that never ends after a body",
       "Subject: s\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nfirst\n--b\n\ncut off",
       {": # s\n\nfirst\n"}},
      {"a boundary that never comes",
       "Content-Type: multipart/mixed; boundary=b\n\nbody",
       {"error: multipart body without its boundary \"b\""}},
      {"not a message", "just some words\nand more\n", {"error: malformed message header"}},
      {"headers alone", "Subject: only a subject", {": # only a subject\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read("m.eml", c.eml), c.want);
  }
}

// Messages attached by name are containers: the third one down is refused
// by the nesting limit, the message around it still read.
TEST(MailTest, AttachedMessagesCountTowardTheNestingLimit) {
  std::string eml = "Subject: level 3\n\nbottom";
  for (int level = 2; level >= 0; --level) {
    eml = "Subject: level " + std::to_string(level) + "\nContent-Type: multipart/mixed; boundary=b" +
          std::to_string(level) + "\n\n--b" + std::to_string(level) + "\n\nbody " + std::to_string(level) +
          "\n--b" + std::to_string(level) + "\nContent-Type: message/rfc822; name=m" +
          std::to_string(level + 1) + ".eml\n\n" + eml + "\n--b" + std::to_string(level) + "--\n";
  }
  const auto parts = read("m0.eml", eml);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "m1.eml: # level 1\n\nbody 1\n");
  EXPECT_EQ(parts[2], "m1.eml!/m2.eml: # level 2\n\nbody 2\n");
  EXPECT_EQ(parts[3], "m1.eml!/m2.eml!/m3.eml: error: unsupported: archives nested more than 3 deep");
}

// Hostile structures end in bounded time, memory and stack.
TEST(MailTest, HostileStructures) {
  std::string deep_parts = "Subject: deep\n";
  for (int i = 0; i < 10000; ++i) {
    deep_parts += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
                  std::to_string(i) + "\n";
  }
  deep_parts += "\nlost in the depth";
  for (int i = 10000; i-- > 0;) deep_parts += "\n--b" + std::to_string(i) + "--\n";

  std::string deep_messages;
  for (int i = 0; i < 10000; ++i) deep_messages += "Subject: s\nContent-Type: message/rfc822\n\n";
  deep_messages += "Subject: bottom\n\nlost";

  std::string endless = "Subject: open\nContent-Type: multipart/mixed; boundary=b\n\n";
  for (int i = 0; i < 10000; ++i) endless += "--b\nContent-Type: multipart/mixed; boundary=b\n\n";

  const struct {
    const char* what;
    std::string eml;
    std::size_t parts;
  } cases[] = {
      {"10,000 nested multiparts", deep_parts, 1},
      {"10,000 nested messages", deep_messages, 9},
      {"boundaries that never end", endless, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto parts = Bytes(base::Context::Background(), "m.eml", c.eml, Options{});
    if (c.parts == 0) {
      EXPECT_FALSE(parts);
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    EXPECT_EQ(parts->size(), c.parts);
  }
}

TEST(MailTest, OneOutcomeForThePartsPastTheCap) {
  // A part each made a message of 100,000 attachments 100,000 documents on
  // every run; bodies and attachments count alike.
  std::string parts = "--b\n\nthe body\n";
  for (int i = 1; i <= 10005; ++i) {
    parts += "--b\nContent-Disposition: attachment; filename=a" + std::to_string(i) + ".txt\n\nx\n";
  }
  const auto got = read("m.eml", mixed(parts));
  ASSERT_EQ(got.size(), 10001u);
  EXPECT_EQ(got[0], ": # s\n\nthe body\n");
  EXPECT_EQ(got[1], "a1.txt: x\n");
  EXPECT_EQ(got[9999], "a9999.txt: x\n");
  EXPECT_EQ(got[10000], "a10000.txt: error: unsupported: read the first 10,000 parts of the message");
}

TEST(MailTest, WebArchives) {
  const struct {
    const char* what;
    std::string mht;
    std::string want;  // the text, or "error: " and the message
  } cases[] = {
      {"the first HTML part with text",
       "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n\n<script>x</script>\n"
       "--b\nContent-Type: text/html; charset=iso-8859-9\nContent-Transfer-Encoding: quoted-printable\n\n"
       "<h1>Ba=FEl=FDk</h1><p>page</p>\n--b\nContent-Type: text/html\n\n<p>frame</p>\n--b--\n",
       "# Ba\xC5\x9Fl\xC4\xB1k\n\npage\n"},
      {"images and styles are left alone",
       "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/css\n\np{}\n--b\n"
       "Content-Type: text/html\n\n<p>page</p>\n--b--\n",
       "page\n"},
      {"a single-part page", "Content-Type: text/html\nContent-Transfer-Encoding: base64\n\nPHA+aGk8L3A+\n",
       "hi\n"},
      {"no HTML part", "Content-Type: text/plain\n\njust text", "error: no text in it"},
      {"base64 with a space fails the whole file",
       "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>page</p>\n--b\n"
       "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBO Rw0K\n--b--\n",
       "error: illegal base64 data at input byte 4"},
      {"a boundary that never ends fails the whole file",
       "Content-Type: multipart/related; boundary=b\n\n--b\nContent-Type: "
       "text/html\n\n<p>page</p>\n--b\n\ncut",
       "error: multipart part without a closing boundary \"b\""},
      {"not a message", "<html><p>x</p></html>", "error: malformed message header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = read("page.mht", c.mht);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], c.want.starts_with("error: ") ? c.want : ": " + c.want);
  }
}

// The sync engine reads messages on several workers at once; the header
// parser's library state is shared between them.
TEST(MailTest, ReadsOnManyThreadsAtOnce) {
  const std::string eml = mixed(
      "--b\nContent-Type: text/plain; charset=iso-8859-9\n\nk\xFDz\n--b\n"
      "Content-Disposition: attachment; filename*=iso-8859-9''%DEubat.txt\n\nx\n");
  const auto want = read("m.eml", eml);
  ASSERT_EQ(want.size(), 2u);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) mismatches[t] += read("m.eml", eml) != want;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(MailTest, StopsWhenCancelled) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const Options options;
  const std::string eml = "Subject: s\n\nbody";
  auto text = mhtmlText(Input{.ctx = ctx, .name = "a.mht", .data = eml, .options = options});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().code, base::Code::Canceled);
  auto parts = mailParts(Input{.ctx = ctx, .name = "a.eml", .data = eml, .options = options});
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error().code, base::Code::Canceled);
}

}  // namespace
}  // namespace extract
