// `show FILE...`: what a sync would make of files, without a gateway, a
// ledger or a key: the documents each file gives, what read them, and their
// chunks as they would be sent.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/activity.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8.h"
#include "chunk/chunk.h"
#include "cli/app.h"
#include "cli/extract_options.h"
#include "cli/reader_name.h"
#include "cli/show.h"
#include "extract/extract.h"

namespace cli {
namespace {

using json = nlohmann::ordered_json;

struct ShowFlags {
  bool json = false;
  std::string ocr_languages;
  std::int64_t max_size_mib = kMaxSizeDefault;
};

// What one document of a file comes to.
struct Document {
  std::string name;    // as sync names it: the file's own name, "!/" and a member's path
  std::string reader;  // see readerName; empty when nothing can be named
  std::string skipped;  // why sync would skip it; empty when it has chunks
  std::vector<chunk::Chunk> chunks;
};

// The documents of `path` (named `name`), read and cut as a sync reads and
// cuts them; an extraction that refuses the whole file gives one document
// with its reason.
std::vector<Document> documentsOf(const base::Context& ctx, const std::filesystem::path& path,
                                  const std::string& name, const extract::Options& options) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Notes the programs that extraction runs, for the reader's name.
  base::ActivityScope reading(name, base::PathText(path), ec ? 0 : static_cast<std::int64_t>(size));
  auto parts = extract::File(ctx, path, options);
  const auto ran = base::CurrentActivity();
  const std::vector<std::string> programs = ran ? ran->programs : std::vector<std::string>{};
  std::vector<Document> out;
  if (!parts) {
    out.push_back(Document{name, readerName(name, programs), parts.error().message, {}});
    return out;
  }
  for (auto& part : *parts) {
    Document d;
    d.name = part.Name.empty() ? name : name + "!/" + part.Name;
    d.reader = readerName(d.name, programs);
    if (part.Err) {
      d.skipped = part.Err->message;
    } else {
      d.chunks = chunk::Split(part.Text, chunk::Options{});
      if (d.chunks.empty()) d.skipped = extract::ErrNoText().message;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The line that marks where a chunk begins, so that what follows it up to
// the next mark is exactly the text sent: "-- chunk 2 of 3: 1,214
// characters, 1 KiB, under Roses › Pruning".
std::string chunkMark(const Document& d, std::size_t i, const std::string& text) {
  const chunk::Chunk& c = d.chunks[i];
  std::string mark = fmt::format("-- chunk {} of {}: {} characters, {}", i + 1, d.chunks.size(),
                                 base::Grouped(base::CountChars(text)), size(static_cast<std::int64_t>(text.size())));
  if (!c.Headings.empty()) {
    mark += ", under " + base::Printable(fmt::format("{}", fmt::join(c.Headings, " \u203a ")));
  }
  return mark + "\n";
}

// "=== FILE: N documents", then per document "== NAME: reader READER, N
// chunks" (or why it is skipped) and its chunks.
void printText(std::ostream& out, const std::string& file, const std::vector<Document>& docs) {
  out << fmt::format("=== {}: {} {}\n", base::Printable(file), docs.size(), docs.size() == 1 ? "document" : "documents");
  for (const auto& d : docs) {
    const std::string reader = d.reader.empty() ? "no reader" : "reader " + d.reader;
    if (!d.skipped.empty()) {
      out << fmt::format("== {}: {}, skipped: {}\n", base::Printable(d.name), reader, base::Printable(d.skipped));
      continue;
    }
    out << fmt::format("== {}: {}, {} {}\n", base::Printable(d.name), reader, d.chunks.size(),
                       d.chunks.size() == 1 ? "chunk" : "chunks");
    for (std::size_t i = 0; i < d.chunks.size(); ++i) {
      // What sync sends as the chunk's text.
      const std::string text = d.chunks[i].Text();
      out << chunkMark(d, i, text) << text;
      if (!text.ends_with('\n')) out << '\n';
    }
  }
}

void printJSON(std::ostream& out, const std::string& file, const std::vector<Document>& docs) {
  for (const auto& d : docs) {
    json base_fields = json::object();
    base_fields["file"] = file;
    base_fields["document"] = d.name;
    base_fields["reader"] = d.reader.empty() ? json(nullptr) : json(d.reader);
    if (!d.skipped.empty()) {
      json j = base_fields;
      j["skipped"] = d.skipped;
      out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
      continue;
    }
    for (std::size_t i = 0; i < d.chunks.size(); ++i) {
      const std::string text = d.chunks[i].Text();
      json j = base_fields;
      j["chunk"] = i + 1;
      j["chunks"] = d.chunks.size();
      j["headings"] = d.chunks[i].Headings;
      j["characters"] = base::CountChars(text);
      j["bytes"] = text.size();
      j["text"] = text;
      out << j.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    }
  }
}

base::Status runShow(const base::Context& ctx, Command& self, const ShowFlags& f,
                     const std::vector<std::string>& files) {
  // Every argument is checked before anything is read: a typing mistake in
  // the last one should not come after pages of chunks.
  for (const auto& file : files) {
    std::error_code ec;
    const auto status = std::filesystem::status(base::PathFromText(file), ec);
    if (ec || !std::filesystem::exists(status)) {
      return base::Fail(base::Errorf("{}: no such file", base::Printable(file)));
    }
    if (!std::filesystem::is_regular_file(status)) {
      return base::Fail(base::Errorf("{}: not a file (show reads files; sync reads folders)", base::Printable(file)));
    }
  }
  const extract::Options options = extractOptions(f.ocr_languages, f.max_size_mib);
  auto& out = self.out();
  for (const auto& file : files) {
    const auto path = base::PathFromText(file);
    // Named as sync names a file given on its own: by its last element.
    const std::string name = base::PathText(path.filename());
    const auto docs = documentsOf(ctx, path, name, options);
    if (f.json) {
      printJSON(out, file, docs);
    } else {
      printText(out, file, docs);
    }
  }
  return {};
}

}  // namespace

std::unique_ptr<Command> showCmd() {
  auto cmd = std::make_unique<Command>();
  auto f = std::make_shared<ShowFlags>();
  cmd->use = "show FILE...";
  cmd->short_help = "Show the documents and chunks a sync would make of files";
  cmd->long_help =
      "Reads each FILE as sync would and prints the documents it gives, what read\n"
      "them (the built-in readers or a helper program), and their chunks exactly as\n"
      "they would be sent: each begins with a line \"-- chunk N of M: ...\" naming\n"
      "its size and the headings above it. Needs no gateway, ledger or key, and\n"
      "sends nothing.\n"
      "\n"
      "With --json, one JSON object per chunk (file, document, reader, chunk,\n"
      "chunks, headings, characters, bytes, text), and one with \"skipped\" for a\n"
      "document sync would skip.";
  cmd->args = MinimumArgs(1);
  cmd->only_prints = true;
  cmd->flags.Bool("json", 0, &f->json, "one JSON object per chunk");
  cmd->flags.String("ocr-languages", &f->ocr_languages, kOcrLanguagesDefault, kOcrLanguagesHelp);
  cmd->flags.Int64("max-size", &f->max_size_mib, kMaxSizeDefault, kMaxSizeHelp);
  cmd->run = [f](const base::Context& ctx, Command& self, const std::vector<std::string>& args) {
    return runShow(ctx, self, *f, args);
  };
  return cmd;
}

}  // namespace cli
