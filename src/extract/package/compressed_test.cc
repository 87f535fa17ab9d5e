/*
 * Builds compressed and tar inputs in memory and checks what the extractor makes of them. The
 * encoders at the top call the codec libraries directly, and tarEntry lays out archive headers by
 * hand, so the readers are tested against bytes they had no part in making. The codec tests call
 * decompress itself, where the limit and the error kinds can be set and seen exactly. The later
 * tests go through read, which enters at Bytes with a file name, so the choice of reader by
 * extension is tested too. Results are compared as the flat strings that describe makes.
 */
#include "extract/package/decompress.h"
#include "extract/extract.h"
#include "extract/readers.h"
#include "testing/zip_fixture.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- fixtures: each codec's own encoder ------------------------------------

std::string gzip(std::string_view in) {
  z_stream z{};
  // Adding 16 to the window bits writes gzip framing; gunzip accepts no other, so a plain zlib
  // stream would be refused.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the settings above, so it is asked for after the init. Z_FINISH returns
  // Z_STREAM_END from a single call only if the whole output fits.
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string bzip2(std::string_view in) {
  // bzip2 can make its input longer, and asks for room of one percent plus 600 bytes; for empty
  // input this gives 700.
  std::string out(in.size() + in.size() / 100 + 700, '\0');
  // Goes in as the room available and comes back as the length written.
  auto size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(in.data()),
                                     static_cast<unsigned>(in.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

std::string xz(std::string_view in) {
  std::string out(lzma_stream_buffer_bound(in.size()), '\0');
  std::size_t pos = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(in.data()),
                                    in.size(), reinterpret_cast<std::uint8_t*>(out.data()), &pos, out.size()),
            LZMA_OK);
  out.resize(pos);
  return out;
}

std::string zstd(std::string_view in) {
  std::string out(ZSTD_compressBound(in.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(size);
  return out;
}

// One ustar entry: a header (checksum filled in) and its data padded to
// whole blocks.
std::string tarEntry(std::string_view name, std::string_view data, char type = '0') {
  std::string h(512, '\0');
  h.replace(0, std::min<std::size_t>(name.size(), 100), name.substr(0, 100));
  h.replace(100, 7, "0000644");
  // The size is eleven octal digits, with the twelfth byte of the field left NUL: 11 bytes of data
  // give "00000000013".
  h.replace(124, 11, fmt::format("{:011o}", data.size()));
  h.replace(136, 11, "00000000000");
  h[156] = type;
  // The explicit length keeps the NUL. A bare literal would end at five characters, and replacing
  // six bytes with them would shift the rest of the header.
  h.replace(257, 6, std::string_view("ustar\0", 6));
  h.replace(263, 2, "00");
  // The checksum is defined with its own field read as spaces, so this comes after the other
  // fields are set and before the sum.
  h.replace(148, 8, "        ");
  unsigned sum = 0;
  // Without the cast, bytes above 0x7f could count as negative where char is signed.
  for (char c : h) sum += static_cast<unsigned char>(c);
  h.replace(148, 7, fmt::format("{:06o}", sum) + '\0');
  std::string out = h + std::string(data);
  // Rounds up to the next block: 512 + 11 bytes become 1024, while an entry without data stays at
  // 512.
  out.resize((out.size() + 511) / 512 * 512, '\0');
  return out;
}

// Two zero blocks mark the end of a tar archive.
std::string tarEnd() { return std::string(1024, '\0'); }

// An error becomes "name ! message" and text becomes "name: text". A file that is one document has
// an empty part name, so its line starts with ": ".
std::vector<std::string> describe(const std::vector<Part>& parts) {
  std::vector<std::string> out;
  for (const Part& p : parts) out.push_back(p.Err ? p.Name + " ! " + p.Err->message : p.Name + ": " + p.Text);
  return out;
}

base::Result<std::vector<Part>> read(std::string_view name, const std::string& data, const Options& options = {}) {
  return Bytes(base::Context::Background(), name, data, options);
}

std::vector<std::string> readParts(std::string_view name, const std::string& data, const Options& options = {}) {
  auto parts = read(name, data, options);
  // Recording the failure here matters where two reads are compared with each other: both failing
  // would give equal empty lists.
  EXPECT_TRUE(parts) << name << ": " << parts.error().message;
  return parts ? describe(*parts) : std::vector<std::string>{};
}

// ---- the codecs --------------------------------------------------------------

struct Codecs {
  std::string_view ext;
  Codec codec;
  std::string (*encode)(std::string_view);
};

const Codecs kCodecs[] = {
    {"gz", Codec::Gzip, gzip},
    {"bz2", Codec::Bzip2, bzip2},
    {"xz", Codec::XZ, xz},
    {"zst", Codec::Zstd, zstd},
};

TEST(DecompressTest, EveryCodecReadsWholeConcatenatedAndCutShortData) {
  std::string big;
  // About 1,028,890 bytes, which is four of drain's 256 KiB blocks, so each decoder must carry its
  // state from one step to the next.
  for (int i = 0; i < 40000; ++i) big += fmt::format("line {} of a long file\n", i);
  for (const Codecs& c : kCodecs) {
    SCOPED_TRACE(c.ext);
    const auto ctx = base::Context::Background();
    auto whole = decompress(c.codec, ctx, c.encode(big), 64 << 20);
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(*whole, big);

    // Two streams one after the other read as their texts joined, as the
    // command-line tools read them.
    auto joined = decompress(c.codec, ctx, c.encode("first\n") + c.encode("second\n"), 1 << 20);
    ASSERT_TRUE(joined) << joined.error().message;
    EXPECT_EQ(*joined, "first\nsecond\n");

    const std::string packed = c.encode(big);
    auto cut = decompress(c.codec, ctx, std::string_view(packed).substr(0, packed.size() / 2), 64 << 20);
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error().message, ::testing::AnyOf(HasSubstr("ends early"), HasSubstr("damaged")));
    // Damage must stay distinct from the limit refusal below, which is Unsupported.
    EXPECT_FALSE(cut.error().Is(base::Code::Unsupported));

    auto garbage = decompress(c.codec, ctx, "this was never compressed", 1 << 20);
    EXPECT_FALSE(garbage);

    // A limit exactly the size passes; one byte less refuses, without
    // holding more than the limit.
    auto exact = decompress(c.codec, ctx, packed, static_cast<std::int64_t>(big.size()));
    // grow allows limit + 1 bytes, so the decoder still has a byte of room in which to report its
    // end, and drain finds used equal to the limit.
    EXPECT_TRUE(exact);
    // Here the room is exactly the text's size; filling it puts used one above the limit, which
    // drain refuses.
    auto over = decompress(c.codec, ctx, packed, static_cast<std::int64_t>(big.size()) - 1);
    ASSERT_FALSE(over);
    EXPECT_TRUE(over.error().Is(base::Code::Unsupported)) << over.error().message;
    EXPECT_THAT(over.error().message, HasSubstr("inflates past"));
  }
}

TEST(DecompressTest, TrailingZerosAfterAGzipMemberAreNotData) {
  // After a member ends, gunzip looks for the bytes 1f 8b. Zeros do not match, so it stops with
  // output room left, which tells drain it is done.
  auto out = decompress(Codec::Gzip, base::Context::Background(), gzip("text\n") + std::string(300, '\0'), 1 << 20);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "text\n");
}

TEST(DecompressTest, StopsWhenCancelled) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The data is valid, so the error can come only from the context, which drain checks before its
  // first step.
  auto out = decompress(Codec::Zstd, ctx, zstd("text"), 1 << 20);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().Is(base::Code::Canceled));
}

// ---- compressed files as documents ---------------------------------------------

TEST(CompressedFileTest, ReadsAsTheFileItHoldsUnderItsOwnName) {
  struct Case {
    std::string_view name;
    std::string packed;
    std::vector<std::string> want;
  };
  const std::string page = "<html><body><h1>Title</h1><p>Words here.</p></body></html>";
  // codecOf compares extensions exactly and in lower case, so the upper-case name also relies on
  // Ext folding case.
  const Case cases[] = {
      {"notes.md.gz", gzip("# Notes\n\nplain words\n"), {": # Notes\n\nplain words\n"}},
      {"page.html.bz2", bzip2(page), {": # Title\n\nWords here.\n"}},
      // No inner extension: sniffed as text, as a manual page's change log is.
      {"changelog.xz", xz("pkg (1.0) unstable\n\n  * First.\n"), {": pkg (1.0) unstable\n\n  * First.\n"}},
      {"data.CSV.ZST", zstd("a,b\n1,2\n"), {": a,b\n1,2\n"}},
      // Compressed twice reads through both.
      {"notes.txt.gz.gz", gzip(gzip("twice\n")), {": twice\n"}},
      {"bundle.zip.gz",
       gzip(testing_util::MakeZip({{"a.txt", "in the zip\n"}})),
       {"a.txt: in the zip\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readParts(c.name, c.packed), c.want) << c.name;
  }
}

TEST(CompressedFileTest, RefusesWhatBreaksTheLimitsOrHoldsNoText) {
  Options small;
  small.MaxBytes = 1 << 20;
  // Two megabytes of one letter pack into a few kilobytes.
  auto big = read("bomb.txt.gz", gzip(std::string(2 << 20, 'a')), small);
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(base::Code::Unsupported));
  EXPECT_THAT(big.error().message, HasSubstr("inflates past 1 MiB"));

  // The length of 11 keeps the three NULs, which a literal alone would lose.
  auto binary = read("image.png.gz", gzip(std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)));
  EXPECT_FALSE(binary);

  // Inflating to zero bytes is no error for gunzip; NoText comes from reading the empty result.
  auto empty = read("empty.txt.gz", gzip(""));
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().Is(base::Code::NoText)) << empty.error().message;

  // The magic bytes are right but the method byte after them is a space, so the refusal comes from
  // inflate and names the codec.
  auto damaged = read("notes.txt.gz", "\x1f\x8b not really");
  ASSERT_FALSE(damaged);
  EXPECT_THAT(damaged.error().message, HasSubstr("gzip"));
}

// ---- tar archives ----------------------------------------------------------------

TEST(TarTest, ReadsRegularMembersOfKnownFormats) {
  // At 158 characters the name exceeds the 100-byte header field, so it travels as the data of an
  // 'L' entry and replaces the name "truncated" in the next header.
  std::string gnu_long(150, 'd');
  gnu_long += "/deep.md";
  std::string pax_record = fmt::format(" path=pax/named.txt\n");
  // A pax record starts with its own total length, digits included: the 20 bytes here plus two
  // digits make "22 path=pax/named.txt\n". The + 2 holds only while the total has two digits.
  pax_record = fmt::format("{}{}", pax_record.size() + 2, pax_record);
  const std::string tar = tarEntry("docs/", "", '5') + tarEntry("docs/a.md", "# A\n\nalpha\n") +
                          tarEntry("docs/link.md", "", '2') + tarEntry("picture.bin", "\x01\x02") +
                          tarEntry("././@LongLink", gnu_long + '\0', 'L') + tarEntry("truncated", "deep\n") +
                          tarEntry("PaxHeader", pax_record, 'x') + tarEntry("short", "from pax\n") +
                          tarEntry("docs/._a.md", "resource fork") + tarEntry("../escape.txt", "kept inside\n") +
                          tarEnd();
  EXPECT_THAT(readParts("docs.tar", tar),
              ElementsAre("docs/a.md: # A\n\nalpha\n", gnu_long + ": deep\n", "pax/named.txt: from pax\n",
                          "escape.txt: kept inside\n"));
  // The same archive compressed, by either name.
  EXPECT_EQ(readParts("docs.tar.gz", gzip(tar)), readParts("docs.tar", tar));
  // innerName turns "docs.tgz" into "docs.tar"; merely dropping the extension would leave "docs",
  // with nothing to name the tar reader.
  EXPECT_EQ(readParts("docs.tgz", gzip(tar)), readParts("docs.tar", tar));
  EXPECT_EQ(readParts("docs.tar.zst", zstd(tar)), readParts("docs.tar", tar));
}

TEST(TarTest, TellsDamageAndCutMembers) {
  std::string damaged = tarEntry("a.txt", "alpha\n") + tarEntry("b.txt", "beta\n") + tarEnd();
  // The first entry takes 1024 bytes, so the flipped bit breaks the checksum of the header
  // starting there. The whole read fails, although a.txt came before it.
  damaged[512 + 512 + 10] ^= 0x20;  // a byte of the second header's name
  auto broken = read("d.tar", damaged);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().message, HasSubstr("the tar archive is damaged at byte 1,024"));

  const std::string whole = tarEntry("a.txt", "alpha\n") + tarEntry("b.txt", std::string(3000, 'b'));
  // Keeps the first entry, the second header and 100 of its 3000 data bytes. Unlike a bad header,
  // a cut member becomes an error part and the earlier text survives.
  EXPECT_THAT(readParts("cut.tar", whole.substr(0, 512 + 512 + 512 + 100)),
              ElementsAre("a.txt: alpha\n", "b.txt ! the archive ends inside it"));

  auto nothing = read("none.tar", tarEntry("x.bin", "\x01") + tarEnd());
  ASSERT_FALSE(nothing);
  EXPECT_TRUE(nothing.error().Is(base::Code::NoText));
}

TEST(TarTest, NamesThatCleanAlikeKeepApartAndBigMembersAreRefused) {
  Options small;
  small.MaxBytes = 1 << 20;
  // "a//x.txt" cleans to the name already taken, so it gets a number before its extension. The
  // last member is one byte over the limit and fails alone, leaving the others readable.
  const std::string tar = tarEntry("a/x.txt", "one\n") + tarEntry("a//x.txt", "two\n") +
                          tarEntry("big.txt", std::string((1 << 20) + 1, 'z')) + tarEnd();
  EXPECT_THAT(readParts("t.tar", tar, small),
              ElementsAre("a/x.txt: one\n", "a/x (2).txt: two\n", "big.txt ! unsupported: 1 MiB is over the limit"));
}

}  // namespace
}  // namespace extract
