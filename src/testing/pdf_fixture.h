#pragma once

// Small PDF files built by tests: pages of text in a standard font, and
// pages that are nothing but a grey image (a scan without a text layer).

#include <string>
#include <string_view>
#include <vector>

namespace testing_util {

// One piece of text at a position, in points from the page's lower left
// corner, in Helvetica of the given size. The text is UTF-8; ASCII, the
// Latin-1 letters and the Turkish letters Ğ ğ İ ı Ş ş are drawn, anything
// else becomes "?".
struct PdfRun {
  double x = 72;
  double y = 700;
  double size = 24;
  std::string text;
};

// Standard PDF encryption (40-bit RC4): the user password opens the
// document, the owner password lifts its restrictions. An empty user
// password is what documents that are merely "protected" carry.
struct PdfLock {
  std::string user;
  std::string owner = "owner";
};

// A US Letter PDF with one page per element of `pages`, encrypted when
// `lock` is given.
std::string TextPdf(const std::vector<std::vector<PdfRun>>& pages, const PdfLock* lock = nullptr);

// The same with each page's lines set one under the other from the top.
std::string LinesPdf(const std::vector<std::vector<std::string>>& pages, double size = 24);

// An 8-bit grey image, rows from the top.
struct GrayImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // width * height bytes
};

// A binary PGM ("P5") as pdftoppm -gray writes it; empty when it is not one.
GrayImage ParsePgm(std::string_view data);

// A US Letter PDF whose pages are the images, stretched over the page, with
// no text layer at all.
std::string ImagePdf(const std::vector<GrayImage>& pages);

}  // namespace testing_util
