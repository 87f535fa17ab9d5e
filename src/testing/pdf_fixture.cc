#include "testing/pdf_fixture.h"

#include <cstdio>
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
      cp = (char32_t{c} & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
      len = 2;
    } else if (c >= 0x80) {
      cp = '?';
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
        out += cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp > 0xFF ? '?' : static_cast<char>(cp);
    }
  }
  return out;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Objects numbered from 1 in the order added; the catalog is the last.
class Writer {
 public:
  int add(std::string body) {
    objects_.push_back(std::move(body));
    return static_cast<int>(objects_.size());
  }
  int reserve() { return add(""); }
  void set(int id, std::string body) { objects_[static_cast<std::size_t>(id - 1)] = std::move(body); }
  static std::string stream(std::string_view dict, std::string_view data) {
    std::string s = "<< " + std::string(dict) + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    s += data;
    s += "\nendstream";
    return s;
  }
  std::string finish(int root) const {
    std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + objects_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects_.size() + 1) + "\n0000000000 65535 f \n";
    for (auto off : offsets) {
      char line[24];
      std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects_.size() + 1) + " /Root " + std::to_string(root) +
           " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> objects_;
};

std::string pages(Writer& w, int pages_id, const std::vector<int>& kids) {
  std::string list;
  for (int k : kids) list += std::to_string(k) + " 0 R ";
  w.set(pages_id, "<< /Type /Pages /Kids [" + list + "] /Count " + std::to_string(kids.size()) + " >>");
  return w.finish(w.add("<< /Type /Catalog /Pages " + std::to_string(pages_id) + " 0 R >>"));
}

constexpr const char* kMediaBox = "/MediaBox [0 0 612 792]";

}  // namespace

std::string TextPdf(const std::vector<std::vector<PdfRun>>& page_runs) {
  Writer w;
  const int font = w.add(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /Type /Encoding /BaseEncoding "
      "/WinAnsiEncoding /Differences [128 /Scedilla /scedilla /Gbreve /gbreve /Idotaccent /dotlessi] >> >>");
  const int pages_id = w.reserve();
  std::vector<int> kids;
  for (const auto& runs : page_runs) {
    std::string content;
    for (const auto& r : runs) {
      content += "BT /F1 " + number(r.size) + " Tf " + number(r.x) + " " + number(r.y) + " Td (" +
                 encode(r.text) + ") Tj ET\n";
    }
    const int c = w.add(Writer::stream("", content));
    kids.push_back(w.add("<< /Type /Page /Parent " + std::to_string(pages_id) + " 0 R " + kMediaBox +
                         " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> /Contents " +
                         std::to_string(c) + " 0 R >>"));
  }
  return pages(w, pages_id, kids);
}

std::string LinesPdf(const std::vector<std::vector<std::string>>& page_lines, double size) {
  std::vector<std::vector<PdfRun>> runs;
  for (const auto& lines : page_lines) {
    runs.emplace_back();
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
  if (magic != "P5" || width <= 0 || height <= 0 || maxval != 255) return {};
  in.get();  // the one white-space byte before the pixels
  GrayImage img{.width = width,
                .height = height,
                .pixels = std::string(static_cast<std::size_t>(width * height), '\0')};
  in.read(img.pixels.data(), static_cast<std::streamsize>(img.pixels.size()));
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
    const int c = w.add(Writer::stream("", "q 612 0 0 792 0 0 cm /Im0 Do Q\n"));
    kids.push_back(w.add("<< /Type /Page /Parent " + std::to_string(pages_id) + " 0 R " + kMediaBox +
                         " /Resources << /XObject << /Im0 " + std::to_string(xobject) +
                         " 0 R >> >> /Contents " + std::to_string(c) + " 0 R >>"));
  }
  return pages(w, pages_id, kids);
}

}  // namespace testing_util
