// Hostile inputs through the extraction entry, each in a child process with a
// memory and a time limit (bounded.h): what matters is that every one of
// them ends, within the limits, with text or a reason, never with a crash.

#include "base/context.h"
#include "bounded.h"
#include "chunk/chunk.h"
#include "extract/extract.h"
#include "kbsync/api_json.h"
#include "testing/stored_zip.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace hostile {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// How an extraction ended, as one line the parent can check: "text N: <the
// first bytes>" or "error <code>: <message>".
std::string summary(const base::Result<std::vector<extract::Part>>& parts) {
  if (!parts) {
    return "error " + std::to_string(static_cast<int>(parts.error().code)) + ": " + parts.error().message;
  }
  std::string all;
  for (const extract::Part& p : *parts) {
    if (p.Err) {
      all += "[" + p.Name + ": " + p.Err->message + "]";
    } else {
      all += p.Text;
    }
  }
  return "text " + std::to_string(all.size()) + ": " + all.substr(0, 300);
}

// Extracts `data` as a file named `name` under a deadline, so that slowness
// shows as a deadline error before the hard limit kills the child.
std::string extractBytes(const std::string& name, const std::string& data, std::int64_t max_bytes = 0) {
  extract::Options options;
  options.MaxBytes = max_bytes;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto parts = extract::Bytes(ctx, name, data, options);
  cancel();
  return summary(parts);
}

std::string extractFile(const std::filesystem::path& path, std::int64_t max_bytes = 0) {
  extract::Options options;
  options.MaxBytes = max_bytes;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(60));
  auto parts = extract::File(ctx, path, options);
  cancel();
  return summary(parts);
}

std::string codeOf(base::Code code) { return "error " + std::to_string(static_cast<int>(code)) + ": "; }

// One hostile input: the work done on it, what its summary must begin with,
// and the memory it may take.
struct Case {
  const char* what;
  std::function<std::string()> work;
  std::string want;  // the summary's beginning
  std::size_t memory = 256 * kMiB;
  std::chrono::seconds time{120};
};

void runCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Limits limits{.memory = c.memory, .time = c.time};
    const Outcome o = RunBounded(limits, c.work);
    std::cout << c.what << ": " << o.took.count() << " ms, peak " << o.peak_bytes / kMiB << " MiB\n";
    ASSERT_FALSE(o.timed_out) << "still running after " << c.time.count() << " s";
    ASSERT_TRUE(o.finished) << "ended by signal " << o.signal << ": " << o.result;
    EXPECT_LE(o.peak_bytes, Outcome::allowed(limits)) << "peak " << o.peak_bytes / kMiB << " MiB";
    EXPECT_TRUE(o.result.starts_with(c.want)) << o.result;
  }
}

// ---------------------------------------------------------------------------
// Zip bombs

// A raw deflate stream of `mib` MiB of zero bytes, a thousandth of that in
// size: one flushed block of a MiB of zeros, which depends on nothing before
// it, repeated, then an empty final block.
struct Deflated {
  std::string stream;
  std::uint32_t crc = 0;
  std::uint32_t size = 0;
};

Deflated zeros(std::size_t mib) {
  const std::string block_in(kMiB, '\0');
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string block(deflateBound(&z, kMiB) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block_in.data()));
  z.avail_in = static_cast<uInt>(block_in.size());
  z.next_out = reinterpret_cast<Bytef*>(block.data());
  z.avail_out = static_cast<uInt>(block.size());
  deflate(&z, Z_FULL_FLUSH);
  block.resize(block.size() - z.avail_out);
  deflateEnd(&z);

  Deflated d;
  d.stream.reserve(block.size() * mib + 2);
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t i = 0; i < mib; ++i) {
    d.stream += block;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(block_in.data()), static_cast<uInt>(block_in.size()));
  }
  d.stream += std::string("\x03\x00", 2);  // a final fixed-Huffman block with nothing in it
  d.crc = static_cast<std::uint32_t>(crc);
  d.size = static_cast<std::uint32_t>(mib * kMiB);
  return d;
}

testing_util::RawZipMember stored(std::string name, std::string data) {
  const auto crc = testing_util::Crc32(data);
  const auto size = static_cast<std::uint32_t>(data.size());
  return {.name = std::move(name), .bytes = std::move(data), .crc = crc, .size = size};
}

testing_util::RawZipMember bomb(std::string name, const Deflated& d, std::uint32_t declared) {
  return {.name = std::move(name), .bytes = d.stream, .deflated = true, .crc = d.crc, .size = declared};
}

constexpr std::string_view kPresentationNS =
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
    "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\"";

// A presentation of `slides` slides whose entries all point at one member
// that inflates to `mib` MiB: the package's budget, not the member limit,
// has to stop it.
std::string overlappingSlides(int slides, std::size_t mib) {
  std::string list, rels;
  for (int i = 1; i <= slides; ++i) {
    list += "<p:sldId id=\"" + std::to_string(255 + i) + "\" r:id=\"rId" + std::to_string(i) + "\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(i) +
            "\" Type=\"http://x/relationships/slide\" Target=\"slides/slide" + std::to_string(i) + ".xml\"/>";
  }
  std::vector<testing_util::RawZipMember> members = {
      stored("ppt/presentation.xml", "<p:presentation " + std::string(kPresentationNS) + "><p:sldIdLst>" +
                                         list + "</p:sldIdLst></p:presentation>"),
      stored("ppt/_rels/presentation.xml.rels", "<Relationships>" + rels + "</Relationships>"),
  };
  const Deflated d = zeros(mib);
  for (int i = 1; i <= slides; ++i) {
    const std::string name = "ppt/slides/slide" + std::to_string(i) + ".xml";
    members.push_back(i == 1 ? bomb(name, d, d.size)
                             : testing_util::RawZipMember{.name = name, .bytes = {}, .shares = 2});
  }
  return testing_util::RawZip(members);
}

constexpr std::string_view kSheetNS = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";

// A workbook whose every cell is one large shared string.
std::string sharedStringBomb(std::size_t string_bytes, int cells) {
  std::string rows;
  for (int r = 0; r < cells / 10; ++r) {
    rows += "<row>";
    for (int c = 0; c < 10; ++c) rows += "<c t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  return testing_util::StoredZip({
      {"xl/workbook.xml",
       "<workbook " + std::string(kSheetNS) +
           " xmlns:r=\"urn:r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml",
       "<sst " + std::string(kSheetNS) + "><si><t>" + std::string(string_bytes, 'x') + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml",
       "<worksheet " + std::string(kSheetNS) + "><sheetData>" + rows + "</sheetData></worksheet>"},
  });
}

TEST(HostileTest, ZipBombs) {
  // The first two spend their time inflating (zlib, which no sanitizer
  // sees) up to the member limit and the package budget; the sanitizer
  // builds check those bounds in the package's own tests, with small limits.
  if (Sanitized()) GTEST_SKIP() << "inflating 2.5 GiB under a sanitizer checks nothing of ours";
  runCases({
      {"a Word document whose body inflates to 1 GiB and claims 100 bytes",
       [] {
         return extractBytes("bomb.docx",
                             testing_util::RawZip({bomb("word/document.xml", zeros(1024), 100)}));
       },
       codeOf(base::Code::Other) + "word/document.xml inflates past 512 MiB", 1280 * kMiB},
      {"300 slides that all are one member of 200 MiB",
       [] { return extractBytes("bomb.pptx", overlappingSlides(300, 200)); },
       codeOf(base::Code::Unsupported) + "unsupported: the package inflates past 2048 MiB", 1024 * kMiB},
      {"10,000 cells of one 1 MiB shared string, under a 16 MiB limit",
       [] { return extractBytes("bomb.xlsx", sharedStringBomb(kMiB, 10000), 16 * kMiB); },
       codeOf(base::Code::Unsupported) + "unsupported: the text grows past 16 MiB", 256 * kMiB},
  });
}

// ---------------------------------------------------------------------------
// Entity expansion

std::string laughs(std::string_view root_open, std::string_view root_close) {
  std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n";
  for (int i = 1; i <= 9; ++i) {
    xml += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) xml += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    xml += "\">\n";
  }
  xml += "]>\n";
  xml += root_open;
  xml += "&lol9;";
  xml += root_close;
  return xml;
}

TEST(HostileTest, BillionLaughsStayUnexpanded) {
  const std::string word = laughs(
      "<w:document "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p><w:r><w:t>",
      "</w:t></w:r></w:p></w:body></w:document>");
  const std::string odf = laughs(
      "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text><text:p>",
      "</text:p></office:text></office:body></office:document>");
  const std::string shared = laughs("<sst " + std::string(kSheetNS) + "><si><t>", "</t></si></sst>");
  const std::string workbook = testing_util::StoredZip({
      {"xl/workbook.xml",
       "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
      {"xl/sharedStrings.xml", shared},
      {"xl/worksheets/sheet1.xml",
       "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c></row></sheetData></worksheet>"},
  });
  runCases({
      {"Word document",
       [&] {
         return extractBytes("l.docx", testing_util::StoredZip({{"word/document.xml", word}}));
       },
       "text 7: &lol9;\n", 128 * kMiB},
      {"workbook's shared strings", [&] { return extractBytes("l.xlsx", workbook); },
       "text 13: ## S\n\n&lol9;\n", 128 * kMiB},
      {"flat OpenDocument", [&] { return extractBytes("l.fodt", odf); }, "text 7: &lol9;\n", 128 * kMiB},
      {"packaged OpenDocument",
       [&] {
         return extractBytes("l.odt", testing_util::StoredZip({{"content.xml", odf}}));
       },
       "text 7: &lol9;\n", 128 * kMiB},
  });
}

// ---------------------------------------------------------------------------
// Nesting

constexpr std::size_t kDepth = 1'000'000;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A message whose every level is a multipart holding the next one.
std::string nestedMultiparts(std::size_t depth) {
  std::string eml = "Subject: deep\n";
  for (std::size_t i = 0; i < depth; ++i) {
    eml += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" + std::to_string(i) +
           "\n";
  }
  eml += "\nlost in the depth";
  for (std::size_t i = depth; i-- > 0;) eml += "\n--b" + std::to_string(i) + "--\n";
  return eml;
}

TEST(HostileTest, MillionNestingLevels) {
  runCases({
      {"XML elements in a Word document",
       [] {
         const std::string body =
             repeat("<w:p>", kDepth) + "<w:r><w:t>deep</w:t></w:r>" + repeat("</w:p>", kDepth);
         return extractBytes(
             "n.docx",
             testing_util::StoredZip(
                 {{"word/document.xml",
                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
                   "<w:body>" +
                       body + "</w:body></w:document>"}}));
       },
       "text 5: deep\n", 512 * kMiB},
      {"XML elements left open in a flat OpenDocument",
       [] {
         return extractBytes("n.fodt", "<office:document xmlns:office=\"urn:o\"><office:body><office:text>" +
                                           repeat("<text:span>", kDepth));
       },
       codeOf(base::Code::Other), 512 * kMiB},
      {"HTML elements", [] { return extractBytes("n.html", repeat("<div>", kDepth) + "deep"); },
       "text 5: deep\n", 512 * kMiB},
      {"HTML inline elements closed",
       [] { return extractBytes("n.html", repeat("<b><i>", kDepth) + "deep" + repeat("</i></b>", kDepth)); },
       "text 5: deep\n", 512 * kMiB},
      {"RTF groups", [] { return extractBytes("n.rtf", "{\\rtf1" + repeat("{", kDepth) + "deep"); },
       "text 5: deep\n", 256 * kMiB},
      {"JSON lists in a notebook",
       [] {
         return extractBytes("n.ipynb", R"({"cells":[{"cell_type":"markdown","source":"x","outputs":)" +
                                            repeat("[", kDepth) + repeat("]", kDepth) + "}]}");
       },
       "text 2: x\n", 256 * kMiB},
      {"JSON objects in a notebook", [] { return extractBytes("n.ipynb", repeat("{\"a\":", kDepth)); },
       codeOf(base::Code::Other) + "not a notebook", 256 * kMiB},
      {"JSON in the gateway's manifest",
       [] {
         auto m =
             kbsync::decodeManifest(R"({"documents":)" + repeat("[", kDepth) + repeat("]", kDepth) + "}");
         return m ? std::string("decoded") : "error: " + m.error().message;
       },
       "error: ", 256 * kMiB},
      {"JSON left open in the gateway's collections",
       [] {
         auto c = kbsync::decodeCollections(repeat("{\"data\":", kDepth));
         return c ? std::string("decoded") : "error: " + c.error().message;
       },
       "error: ", 256 * kMiB},
      {"MIME multiparts in an e-mail", [] { return extractBytes("n.eml", nestedMultiparts(kDepth)); },
       "text 7: # deep\n", 512 * kMiB},
      {"attached messages in an e-mail",
       [] {
         return extractBytes("n.eml",
                             repeat("Subject: s\nContent-Type: message/rfc822\n\n", kDepth) + "\nbottom");
       },
       "text", 512 * kMiB},
      {"MIME multiparts in a web archive", [] { return extractBytes("n.mht", nestedMultiparts(kDepth)); }, "",
       512 * kMiB},
  });
}

// ---------------------------------------------------------------------------
// Long lines and files larger than they say

TEST(HostileTest, LongLines) {
  testing_util::TempDir dir;
  // A 2 GiB file of one line, without the disk: a hole. Its size alone
  // refuses it, so nothing of it is read.
  const auto huge = dir.path() / "line.txt";
  {
    std::ofstream f(huge);
    f << "a";
  }
  std::filesystem::resize_file(huge, std::uintmax_t{2} << 30);
  // A line of exactly the size limit is read; its text is the line.
  const auto at_limit = dir.Write("limit.txt", std::string(64 * kMiB, 'a'));

  runCases({
      {"2 GiB in one line", [&] { return extractFile(huge); },
       codeOf(base::Code::Unsupported) + "unsupported: 2048 MiB is over the 256 MiB limit", 64 * kMiB},
      {"a line as long as the limit", [&] { return extractFile(at_limit, 64 * kMiB); },
       "text " + std::to_string(64 * kMiB + 1) + ": aaaa", 768 * kMiB},
      {"a line as long as the limit, chunked",
       [&] {
         const chunk::Options options;
         const auto chunks = chunk::Split(std::string(64 * kMiB, 'a'), options);
         std::size_t longest = 0, total = 0;
         for (const auto& c : chunks) {
           longest = std::max(longest, c.Body.size());
           total += c.Body.size();
         }
         const auto bound = static_cast<std::size_t>(options.max() + options.overlap() + 2);
         return longest <= bound && total >= 64 * kMiB
                    ? std::string("bounded chunks")
                    : std::to_string(chunks.size()) + " chunks, the longest " + std::to_string(longest);
       },
       "bounded chunks", 768 * kMiB},
  });
}

// Inputs that once took time growing with the square of their size: each
// must finish in a few seconds, where the square took minutes.
TEST(HostileTest, LinearTime) {
  runCases({
      {"6 MB of RTF hexadecimal escapes",
       [] { return extractBytes("e.rtf", "{\\rtf1 " + repeat("\\'e9", 1'500'000) + "}"); },
       "text " + std::to_string(3'000'001) + ": \u00e9\u00e9", 256 * kMiB, std::chrono::seconds(10)},
  });
}

// The file size limit holds for the bytes read, not only for the size the
// file had when it was looked at.
TEST(HostileTest, FilesLargerThanTheyLook) {
  testing_util::TempDir dir;
  // A file of the system's that says it is empty and is not.
  const std::filesystem::path maps = "/proc/self/maps";
  ASSERT_EQ(std::filesystem::file_size(maps), 0u);

  // A file that another process keeps appending to while it is read.
  const auto growing = dir.Write("growing.txt", std::string(kMiB / 2, 'g') + "\n");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    std::ofstream f(growing, std::ios::app);
    const std::string line(4095, 'g');
    for (int i = 0; i < 64 * 256; ++i) f << line << '\n' << std::flush;
    ::_exit(0);
  }

  runCases({
      {"a file that says it is empty", [&] { return extractFile(maps, 256); },
       codeOf(base::Code::Unsupported) + "unsupported: ", 64 * kMiB},
      {"a file that grows while it is read",
       [&] {
         const std::string got = extractFile(growing, kMiB);
         // Either the read stopped at the limit, or the file had grown past
         // it before it was looked at.
         if (got.starts_with("text "))
           return std::stoul(got.substr(5)) <= kMiB + 1 ? std::string("bounded") : got;
         return got.starts_with(codeOf(base::Code::Unsupported)) ? std::string("bounded") : got;
       },
       "bounded", 64 * kMiB},
  });
  ::kill(writer, SIGKILL);
  int status = 0;
  ::waitpid(writer, &status, 0);
}

// ---------------------------------------------------------------------------
// Files that change or vanish

TEST(HostileTest, FilesThatAreNotFilesOrVanish) {
  testing_util::TempDir dir;
  const auto fifo = dir.path() / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir.path() / "zero.txt";
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto gone = dir.Write("gone.txt", "here a moment ago\n");
  std::filesystem::remove(gone);
  const auto dangling = dir.path() / "dangling.txt";
  std::filesystem::create_symlink(dir.path() / "nowhere.txt", dangling);
  const auto folder = dir.path() / "folder.txt";
  std::filesystem::create_directory(folder);

  runCases({
      {"a named pipe nobody writes to", [&] { return extractFile(fifo); }, "error ", 64 * kMiB,
       std::chrono::seconds(20)},
      {"a link to an endless device", [&] { return extractFile(zero); }, "error ", 64 * kMiB,
       std::chrono::seconds(20)},
      {"a file removed before it is read", [&] { return extractFile(gone); }, codeOf(base::Code::NotFound),
       64 * kMiB},
      {"a link to nothing", [&] { return extractFile(dangling); }, codeOf(base::Code::NotFound), 64 * kMiB},
      {"a folder with a file's name", [&] { return extractFile(folder); }, "error ", 64 * kMiB},
  });
}

// ---------------------------------------------------------------------------
// Names

// Every byte a file name may hold, at the start, in the middle and in the
// extension: the text comes out, and the name decides only the reader.
TEST(HostileTest, NamesWithEveryOddByte) {
  testing_util::TempDir dir;
  std::vector<std::filesystem::path> files;
  for (int b = 1; b < 256; ++b) {
    if (b == '/' || b == '.') continue;
    const std::string c(1, static_cast<char>(b));
    files.push_back(dir.Write(c + "name" + c + ".txt", "text of " + std::to_string(b) + "\n"));
  }
  const auto dashed = dir.Write("-rf.md", "# dashed\n");
  const auto odd_ext = dir.Write("odd.t\xff\n", "odd extension\n");
  const auto separator = dir.Write("a!\\b!.txt", "separator\n");

  runCases({
      {"every byte",
       [&] {
         for (std::size_t i = 0; i < files.size(); ++i) {
           const std::string got = extractFile(files[i]);
           if (got.find("text of ") == std::string::npos) return files[i].filename().string() + ": " + got;
         }
         return std::string("all read");
       },
       "all read", 128 * kMiB},
      {"a name that looks like an option", [&] { return extractFile(dashed); }, "text 9: # dashed\n",
       64 * kMiB},
      {"an extension of odd bytes", [&] { return extractFile(odd_ext); }, "text 14: odd extension\n",
       64 * kMiB},
      {"a container separator in the name", [&] { return extractFile(separator); }, "text 10: separator\n",
       64 * kMiB},
  });
}

}  // namespace
}  // namespace hostile
