#include <windows.h>

#include <cstdlib>

#include "extract/helpers_places.h"

namespace extract {

std::string searchPath(std::string_view name) {
  // SearchPath would also look in the current folder; only the PATH entries
  // that are absolute count, so that a planted program never runs.
  std::string file = std::string(name) + ".exe";
  const char* path = std::getenv("PATH");
  if (!path) return "";
  std::string_view rest = path;
  while (true) {
    auto semi = rest.find(';');
    std::string dir(rest.substr(0, semi));
    bool absolute = dir.size() >= 3 && dir[1] == ':' && (dir[2] == '\\' || dir[2] == '/');
    if (absolute) {
      std::string candidate = dir + "\\" + file;
      DWORD attrs = GetFileAttributesA(candidate.c_str());
      if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
    if (semi == std::string_view::npos) return "";
    rest = rest.substr(semi + 1);
  }
}

// The install patterns have their wildcard in one folder name only, so one
// listing of the folder above it expands them.
std::vector<std::string> expandPattern(const std::string& pattern) {
  std::vector<std::string> out;
  auto star = pattern.find('*');
  if (star == std::string::npos) {
    if (GetFileAttributesA(pattern.c_str()) != INVALID_FILE_ATTRIBUTES) out.push_back(pattern);
    return out;
  }
  auto dir_end = pattern.rfind('\\', star);
  auto comp_end = pattern.find('\\', star);
  std::string parent = pattern.substr(0, dir_end);
  std::string wildcard = pattern.substr(0, comp_end);
  std::string tail = comp_end == std::string::npos ? "" : pattern.substr(comp_end);
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(wildcard.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    std::string candidate = parent + "\\" + data.cFileName + tail;
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) out.push_back(candidate);
  } while (FindNextFileA(h, &data));
  FindClose(h);
  return out;
}

std::vector<std::string> officePlaces() {
  return {"C:\\Program Files\\LibreOffice*\\program\\soffice.exe",
          "C:\\Program Files (x86)\\LibreOffice*\\program\\soffice.exe"};
}

std::vector<std::string> tesseractPlaces() {
  return {"C:\\Program Files\\Tesseract-OCR\\tesseract.exe", "C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe"};
}

}  // namespace extract
