// Throughput of the web readers (HTML pages, web archives, e-mail), each
// file through the whole extraction: reader and Clean.
//
//   web_bench [benchmark flags] [ROOT LIST]
//   web_bench --once ROOT LIST [MANIFEST]
//
// ROOT LIST: a folder and a file of NUL-separated paths under it, the form
// bench/web_vs_peer.sh also hands to the npm peers. Without them a generated
// HTML corpus of about 32 MiB is used. --once reads and extracts every
// listed file one time and prints one JSON line (files, MB, errors, seconds,
// MB/s), for timing the whole process against a peer's; with the corpus's
// MANIFEST.tsv it also counts the documents whose marker token comes out.

#include "base/context.h"
#include "extract/extract.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Doc {
  std::string name;
  std::string data;
};

std::vector<Doc> g_docs;
std::vector<std::string> g_paths;
std::size_t g_bytes = 0;

std::string readAll(const std::string& path) {
  std::string s;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) s.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < s.size()) {
    const ssize_t n = ::read(fd, s.data() + got, s.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  s.resize(got);
  return s;
}

bool loadList(const std::string& root, const std::string& list, bool read) {
  const std::string names = readAll(list);
  std::size_t pos = 0;
  while (pos < names.size()) {
    std::size_t end = names.find('\0', pos);
    if (end == std::string::npos) end = names.size();
    if (end > pos) {
      g_paths.push_back(root + "/" + names.substr(pos, end - pos));
      if (::access(g_paths.back().c_str(), R_OK) != 0) {
        std::cerr << "cannot read " << g_paths.back() << "\n";
        return false;
      }
      if (read) {
        g_docs.push_back({g_paths.back(), readAll(g_paths.back())});
        g_bytes += g_docs.back().data.size();
      }
    }
    pos = end + 1;
  }
  return !g_paths.empty();
}

// Deterministic pages of the kind sites serve: a head with styles and
// scripts, navigation, headings, paragraphs with inline markup and
// references, lists and tables.
void generateCorpus(std::size_t bytes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  const char* words[] = {"the",
                         "ledger",
                         "gateway",
                         "kept",
                         "<b>records</b>",
                         "across",
                         "quarterly",
                         "reports",
                         "\u00e7al\u0131\u015fma",
                         "&amp;",
                         "g\u00fcvenli",
                         "<a href=\"/x?a=1&amp;b=2\">notes</a>",
                         "data",
                         "&eacute;t&eacute;",
                         "\u0434\u0430\u043d\u043d\u044b\u0435",
                         "and",
                         "of",
                         "in"};
  auto sentence = [&](std::string& out) {
    const std::uint64_t n = 6 + next(18);
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i > 0) out += ' ';
      out += words[next(std::size(words))];
    }
    out += ". ";
  };
  for (int page = 0; g_bytes < bytes; ++page) {
    std::string doc =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Page " +
        std::to_string(page) +
        "</title>\n<style>body{margin:0} .nav a{color:#333}</style>\n<script>window.dataLayer=[];"
        "function g(){dataLayer.push(arguments)} if (a < b && c > d) g('x');</script></head>\n<body>\n"
        "<nav class=\"nav\"><ul><li><a href=\"/\">Home</a></li><li><a "
        "href=\"/about\">About</a></li></ul></nav>\n";
    for (std::uint64_t s = 2 + next(10); s > 0; --s) {
      const std::string level = std::to_string(1 + next(3));
      doc += "<h" + level + " id=\"s" + std::to_string(s) + "\">Section " + std::to_string(s) + "</h" +
             level + ">\n";
      for (std::uint64_t b = 1 + next(6); b > 0; --b) {
        switch (next(5)) {
          case 0:
            doc += "<ul>\n";
            for (std::uint64_t i = 1 + next(6); i > 0; --i) {
              doc += "  <li>";
              sentence(doc);
              doc += "</li>\n";
            }
            doc += "</ul>\n";
            break;
          case 1:
            doc += "<table class=\"data\">\n<tr><th>Item</th><th>Count</th><th>State</th></tr>\n";
            for (std::uint64_t i = 1 + next(8); i > 0; --i) {
              doc += "<tr><td>cell " + std::to_string(i) + "</td><td>" + std::to_string(next(1000)) +
                     "</td><td>ok</td></tr>\n";
            }
            doc += "</table>\n";
            break;
          default:
            doc += "<p class=\"body\">";
            for (std::uint64_t i = 1 + next(8); i > 0; --i) sentence(doc);
            doc += "</p>\n";
        }
      }
    }
    doc += "<footer><p>&copy; 2024 Example</p></footer>\n</body></html>\n";
    g_bytes += doc.size();
    g_docs.push_back({"page" + std::to_string(page) + ".html", std::move(doc)});
  }
}

// The characters extracted from `docs`; `marker`, when given, is looked
// for in the text of the first document and `found` counts it.
std::size_t extractAll(const std::vector<Doc>& docs, std::size_t& errors, std::string_view marker = {},
                       std::size_t* found = nullptr) {
  const auto ctx = base::Context::Background();
  const extract::Options options;
  std::size_t chars = 0;
  for (const Doc& d : docs) {
    auto parts = extract::Bytes(ctx, d.name, d.data, options);
    if (!parts) {
      ++errors;
      continue;
    }
    bool seen = false;
    for (const auto& p : *parts) {
      chars += p.Text.size();
      seen = seen || (!marker.empty() && p.Text.find(marker) != std::string::npos);
    }
    if (seen && found != nullptr) ++*found;
  }
  return chars;
}

// Path under the corpus to marker token, from MANIFEST.tsv.
std::map<std::string, std::string> loadMarkers(const std::string& manifest) {
  std::map<std::string, std::string> markers;
  std::istringstream lines(readAll(manifest));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cols;
    std::istringstream fields(line);
    for (std::string f; std::getline(fields, f, '\t');) cols.push_back(f);
    if (cols.size() >= 5 && !cols[4].empty()) markers[cols[0]] = cols[4];
  }
  return markers;
}

void BM_ExtractCorpus(benchmark::State& state) {
  std::size_t errors = 0;
  for (auto _ : state) benchmark::DoNotOptimize(extractAll(g_docs, errors));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
  state.counters["docs"] = static_cast<double>(g_docs.size());
  state.counters["errors"] = static_cast<double>(errors) / static_cast<double>(state.iterations());
}

// Reads and extracts each listed file once, the work a peer's loop does.
int once(const std::string& root, const std::string& manifest) {
  const auto markers = manifest.empty() ? std::map<std::string, std::string>() : loadMarkers(manifest);
  const auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0, errors = 0, chars = 0, checked = 0, found = 0;
  for (const std::string& path : g_paths) {
    std::vector<Doc> one{{path, readAll(path)}};
    bytes += one[0].data.size();
    std::string rel = path.substr(root.size() + 1);
    if (rel.starts_with("./")) rel.erase(0, 2);
    const auto marker = markers.find(rel);
    if (marker != markers.end()) ++checked;
    chars += extractAll(one, errors, marker != markers.end() ? marker->second : std::string(), &found);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "{\"files\":%zu,\"mb\":%.2f,\"chars\":%zu,\"errors\":%zu,\"markers\":\"%zu/%zu\",\"seconds\":%.3f,"
      "\"mb_s\":%.2f}\n",
      g_paths.size(), static_cast<double>(bytes) / 1e6, chars, errors, found, checked, seconds,
      static_cast<double>(bytes) / 1e6 / seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--once") {
    if (!loadList(argv[2], argv[3], false)) return 1;
    return once(argv[2], argc == 5 ? argv[4] : "");
  }
  benchmark::Initialize(&argc, argv);
  if (argc == 3) {
    if (!loadList(argv[1], argv[2], true)) return 1;
  } else if (argc == 1) {
    generateCorpus(std::size_t{32} << 20);
  } else {
    std::cerr << "usage: web_bench [benchmark flags] [ROOT LIST] | web_bench --once ROOT LIST [MANIFEST]\n";
    return 2;
  }
  benchmark::RegisterBenchmark("BM_ExtractCorpus", BM_ExtractCorpus)
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0)
      ->UseRealTime();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
