/*
 * Builds whole PDF files in memory. A Writer collects numbered object bodies, and its finish lays
 * them out with the cross-reference table and trailer. TextPdf and ImagePdf reserve the page
 * tree's number first, because each page names its parent, and `pages` fills that object in once
 * the page numbers are known. LinesPdf only works out positions for TextPdf, which also encrypts
 * the content streams when given a lock.
 */
#include "testing/pdf_fixture.h"

#include "base/hex.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>

namespace testing_util {
namespace {

// Byte values of Helvetica's encoding below, taken from Windows-1252 where
// the letter is there and from the free slots at 0x80 for the Turkish ones.
std::string encode(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < utf8.size()) {
      // Joins the five low bits of the first byte with six of the second: C5 9E gives 0x140 | 0x1E
      // = 0x15E, which is Ş.
      cp = (char32_t{c} & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      len = 2;
    } else if (c >= 0x80) {
      cp = '?';
      // A longer sequence is skipped whole and becomes a single "?"; a stray or cut-off byte
      // counts as one character.
      len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 1;
    }
    i += len;
    switch (cp) {
      case U'\u015E':
        out += '\x80';
        break;  // Ş
      case U'\u015F':
        out += '\x81';
        break;  // ş
      case U'\u011E':
        out += '\x82';
        break;  // Ğ
      case U'\u011F':
        out += '\x83';
        break;  // ğ
      case U'\u0130':
        out += '\x84';
        break;  // İ
      case U'\u0131':
        out += '\x85';
        break;  // ı
      // Parentheses and the backslash have a meaning inside a PDF literal string, so they go out
      // escaped.
      case '(':
        out += "\\(";
        break;
      case ')':
        out += "\\)";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Code points 0x80 to 0x9F are refused too, so they cannot pass for the Turkish letters
        // placed at 0x80 to 0x85.
        out += cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0xFF ? '?' : static_cast<char>(cp);
    }
  }
  return out;
}

std::string number(double v) {
  char buf[32];
  // Fixed notation, because PDF numbers have no exponent form.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Gives the 16 raw bytes, not hex; the callers cut keys from the front.
std::string md5(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The key must not be empty, as its length is a divisor below. The callers pass 5 or 10 bytes.
std::string rc4(std::string_view key, std::string_view data) {
  std::array<unsigned char, 256> st;
  for (int i = 0; i < 256; ++i) st[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
  for (std::size_t i = 0, j = 0; i < 256; ++i) {
    j = (j + st[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xFF;
    std::swap(st[i], st[j]);
  }
  std::string out(data);
  for (std::size_t k = 0, i = 0, j = 0; k < out.size(); ++k) {
    i = (i + 1) & 0xFF;
    j = (j + st[i]) & 0xFF;
    std::swap(st[i], st[j]);
    out[k] = static_cast<char>(out[k] ^ st[(st[i] + st[j]) & 0xFF]);
  }
  return out;
}

// The standard security handler, revision 2 (40-bit RC4), as the PDF
// reference describes it.
class Encryption {
 public:
  // The order matters: key_ hashes owner_, and user_ is encrypted with key_. id_ already has its
  // value from its initialiser.
  explicit Encryption(const PdfLock& lock) {
    static const std::string kPad(
        "\x28\xBF\x4E\x5E\x4E\x75\x8A\x41\x64\x00\x4E\x56\xFF\xFA\x01\x08"
        "\x2E\x2E\x00\xB6\xD0\x68\x3E\x80\x2F\x0C\xA9\xFE\x64\x53\x69\x7A",
        32);
    // Brings a password to exactly 32 bytes: "owner" is followed by the first 27 bytes of the
    // padding, an empty one becomes the whole padding, and a longer one is cut.
    const auto pad = [&](const std::string& pw) { return (pw + kPad).substr(0, 32); };
    owner_ = rc4(md5(pad(lock.owner)).substr(0, 5), pad(lock.user));
    const std::int32_t p = -4;  // every permission
    std::string perms(4, '\0');
    // Low byte first, so -4 becomes FC FF FF FF. The same value must stand as /P in dict(), since
    // a reader derives the key from it.
    for (int i = 0; i < 4; ++i) perms[static_cast<std::size_t>(i)] = static_cast<char>((p >> (8 * i)) & 0xFF);
    key_ = md5(pad(lock.user) + owner_ + perms + id_).substr(0, 5);
    user_ = rc4(key_, kPad);
  }
  // Each object has its own key: the 5-byte key, three bytes of the object number, low byte first,
  // and two zero bytes for generation 0, which finish gives every object. Encrypting under another
  // number than the object ends up with makes the stream unreadable.
  std::string stream(int object, std::string_view data) const {
    std::string k = key_;
    k += static_cast<char>(object & 0xFF);
    k += static_cast<char>((object >> 8) & 0xFF);
    k += static_cast<char>((object >> 16) & 0xFF);
    k += std::string(2, '\0');
    return rc4(md5(k).substr(0, 10), data);
  }
  std::string dict() const {
    return "<< /Filter /Standard /V 1 /R 2 /O <" + base::Hex(owner_) + "> /U <" + base::Hex(user_) + "> /P -4 >>";
  }
  // A reader hashes the first ID into the key, so an encrypted file must carry it in the trailer.
  std::string id() const { return "[<" + base::Hex(id_) + "> <" + base::Hex(id_) + ">]"; }

 private:
  std::string id_ = std::string("tolvo-kb fixture", 16);
  std::string owner_, user_, key_;
};

// Objects numbered from 1 in the order added; the catalog is the last.
class Writer {
 public:
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  // Takes a number whose body is not known yet; `set` must fill it before finish.
  int reserve() { return add(""); }
  void set(int id, std::string body) { objects_[static_cast<std::size_t>(id - 1)] = std::move(body); }
  // /Length counts the data alone, without the line break added before endstream.
  static std::string stream(std::string_view dict, std::string_view data) {
    std::string s = "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    s += data;
    s += "\nendstream";
    return s;
  }
  int size() const { return static_cast<int>(objects_.size()); }
  // `trailer_extra` goes into the trailer dictionary (encryption).
  std::string finish(int root, const std::string& trailer_extra = "") const {
    // The bytes above 0x7F in the second line mark the file as binary.
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      // Taken before the object is appended, so that it points at the object's number.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // Entry 0 heads the list of free objects, hence one entry more than there are objects.
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
      char line[24];
      // An entry must be exactly 20 bytes, with the space before the line break included, because
      // readers find entries by multiplying.
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R " + trailer_extra + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

std::string pages(Writer& w, int pages_id, const std::vector<int>& kids,
                  const std::string& trailer_extra = "") {
  std::string list;
  for (int k : kids) list += std::to_string(k) + " 0 R ";
  w.set(pages_id, "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(kids.size()) + " >>");
  // The catalog is added before finish runs, so it is in the file as its last object.
  return w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages_id) + " 0 R >>"), trailer_extra);
}

constexpr const char* kMediaBox = "/MediaBox [0 0 612 792]";

}  // namespace

std::string TextPdf(const std::vector<std::vector<PdfRun>>& page_runs, const PdfLock* lock) {
  std::optional<Encryption> enc;
  if (lock) enc.emplace(*lock);
  Writer w;
  const int font = w.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
      "/WinAnsiEncoding /Differences [128 /Scedilla /scedilla /Gbreve /gbreve /Idotaccent /dotlessi] >> >>");
  const int pages_id = w.reserve();
  std::vector<int> kids;
  for (const auto& runs : page_runs) {
    std::string content;
    for (const auto& r : runs) {
      // Each run has its own BT and ET: Td moves relative to the current line, and BT sets that
      // back to the origin, so x and y stay page positions.
      content += "BT /F1 " + number(r.size) + " Tf " + number(r.x) + " " + number(r.y) + " Td (" +
                 encode(r.text) + ") Tj ET\n";
    }
    // The number add is about to give, needed early because the stream's key depends on it. No
    // other object may be added in between. On the first page, after the font (1) and the page
    // tree (2), it is 3.
    const int c = w.size() + 1;
    w.add(Writer::stream("", enc ? enc->stream(c, content) : content));
    kids.push_back(w.add("<< /Type /Page /Parent " + std::to_string(pages_id) + " 0 R " + kMediaBox +
                         " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " +
                         std::to_string(c) + " 0 R >>"));
  }
  if (!enc) return pages(w, pages_id, kids);
  // The encryption dictionary itself stays in plain form, as a reader needs it to derive the key.
  const int dict = w.add(enc->dict());
  return pages(w, pages_id, kids, "/Encrypt " + std::to_string(dict) + " 0 R /ID " + enc->id());
}

std::string LinesPdf(const std::vector<std::vector<std::string>>& page_lines, double size) {
  std::vector<std::vector<PdfRun>> runs;
  for (const auto& lines : page_lines) {
    runs.emplace_back();
    // The first baseline is an inch below the top edge at 792. At size 24 the lines follow at 684,
    // 648 and so on; nothing starts a new page when they reach the bottom.
    double y = 720;
    for (const auto& line : lines) {
      runs.back().push_back(PdfRun{.x = 72, .y = y, .size = size, .text = line});
      y -= size * 1.5;
    }
  }
  return TextPdf(runs);
}

GrayImage ParsePgm(std::string_view data) {
  std::istringstream in{std::string(data)};
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Only a maximum of 255 means one byte per pixel over the full range. A header that does not
  // parse leaves a zero behind and is refused here as well.
  if (magic != "P5" || width <= 0 || height <= 0 || maxval != 255) return {};
  in.get();  // the one white-space byte before the pixels
  GrayImage img{.width = width,
                .height = height,
                .pixels = std::string(static_cast<std::size_t>(width * height), '\0')};
  in.read(img.pixels.data(), static_cast<std::streamsize>(img.pixels.size()));
  // Too few pixel bytes give an empty image; bytes after the last pixel are ignored.
  if (in.gcount() != static_cast<std::streamsize>(img.pixels.size())) return {};
  return img;
}

std::string ImagePdf(const std::vector<GrayImage>& images) {
  Writer w;
  const int pages_id = w.reserve();
  std::vector<int> kids;
  for (const auto& img : images) {
    const int xobject = w.add(
        Writer::stream("/Type /XObject /Subtype /Image /Width " + std::to_string(img.width) + " /Height " +
                           std::to_string(img.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8",
                       img.pixels));
    // An image is drawn into a square of one by one unit, so the matrix scales it to 612 by 792
    // points whatever its own proportions.
    const int c = w.add(Writer::stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q\n"));
    kids.push_back(w.add("<< /Type /Page /Parent " + std::to_string(pages_id) + " 0 R " + kMediaBox +
                         " /Resources << /XObject << /Im0 " + std::to_string(xobject) +
                         " 0 R >> >> /Contents " + std::to_string(c) + " 0 R >>"));
  }
  return pages(w, pages_id, kids);
}

}  // namespace testing_util
