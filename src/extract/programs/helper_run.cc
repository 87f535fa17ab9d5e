#include "extract/programs/helper_run.h"

#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"

#include <atomic>

namespace extract {
namespace {

std::atomic<std::chrono::milliseconds::rep> g_limit_for_test{0};

}  // namespace

std::chrono::milliseconds helperLimit() {
  const auto test = g_limit_for_test.load();
  if (test > 0) return std::chrono::milliseconds(test);
  return kHelperLimit;
}

HelperLimitForTest::HelperLimitForTest(std::chrono::milliseconds limit) { g_limit_for_test = limit.count(); }

HelperLimitForTest::~HelperLimitForTest() { g_limit_for_test = 0; }

base::Result<base::TempDir> workDir() { return base::TempDir::Make("tolvo-kb-"); }

base::Result<std::filesystem::path> writeInput(const std::filesystem::path& folder, std::string_view name,
                                               std::string_view data) {
  auto path = folder / ("input." + Ext(name));
  TKB_TRY(base::WriteNewPrivateFile(path, data));
  return path;
}

HelperTime::HelperTime() : limit_(helperLimit()), end_(base::Clock::now() + limit_) {}

namespace {

// A program whose allocation failed says so in its own words ("Out of
// memory", std::bad_alloc, "Cannot allocate memory"); the limit behind it
// is ours, so the message names it.
bool complainsOfMemory(std::string_view err) {
  const std::string lower = base::AsciiLower(err);
  return lower.find("memory") != std::string::npos || lower.find("bad_alloc") != std::string::npos;
}

}  // namespace

base::Result<std::string> run(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::string& program, const std::vector<std::string>& args) {
  HelperTime time;
  return run(ctx, folder, program, args, time);
}

base::Result<std::string> run(const base::Context& ctx, const std::filesystem::path& folder,
                              const std::string& program, const std::vector<std::string>& args, HelperTime& time) {
  const std::string name = base::PathText(base::PathFromText(program).filename());
  const bool shared = time.drawn();
  time.draw();
  const auto limit_text = base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(time.limit()));
  const auto over = [&] {
    return base::MakeError(shared ? fmt::format("{} stopped: the helper programs took over {} for this document",
                                                name, limit_text)
                                  : fmt::format("{} took over {}", name, limit_text),
                           base::Code::Deadline);
  };
  TKB_TRY(ctx.Err());
  if (base::Clock::now() >= time.end()) return base::Fail(over());
  auto [limited, release] = base::WithDeadline(ctx, time.end());
  auto out = base::RunCommand(limited,
                              base::Command{.program = base::PathFromText(program),
                                            .args = args,
                                            .dir = folder,
                                            .memory_limit = kHelperMemory},
                              kMaxHelperOutput);
  release();
  if (!out) {
    // The caller's own end (an interrupt) is not a helper that took too long.
    if (auto st = ctx.Err(); !st) return base::Fail(base::Wrap(std::move(st.error()), name));
    if (out.error().code == base::Code::Deadline) return base::Fail(over());
    return base::Fail(base::Wrap(std::move(out.error()), name));
  }
  if (out->status.Success()) return std::move(out->out);
  const std::string complaint = withoutFolder(lastLine(out->err), base::PathText(folder));
  if (complainsOfMemory(out->err)) {
    return base::Fail(base::Errorf("{} ran out of memory (it may take {} GiB): {}{}{}", name, kHelperMemory >> 30,
                                   out->status.Text(), complaint.empty() ? "" : ": ", complaint));
  }
  if (!complaint.empty()) return base::Fail(base::Errorf("{}: {}: {}", name, out->status.Text(), complaint));
  return base::Fail(base::Errorf("{}: {}", name, out->status.Text()));
}

std::string withoutFolder(std::string text, std::string_view folder) {
  // Helpers name their input by its path in our private folder; the reason
  // a user reads names the file as the helper had it, "input.doc", and no
  // temporary path. Both separators, since a helper may write either.
  if (folder.empty()) return text;
  for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
    std::size_t end = at + folder.size();
    if (end < text.size() && (text[end] == '/' || text[end] == '\\')) ++end;
    text.erase(at, end - at);
  }
  return text;
}

std::string lastLine(std::string_view output) {
  output = base::TrimSpace(output);
  if (const auto lf = output.rfind('\n'); lf != std::string_view::npos) output.remove_prefix(lf + 1);
  return std::string(base::TrimSpace(output));
}

std::string fileURL(std::string_view path) {
  // The office suite hangs rather than fail on a profile URL with a space in
  // it, and temporary folders under a user's name often have one; escaping
  // is what the URL syntax asks for anyway.
  std::string url = "file://";
  if (path.empty() || (path.front() != '/' && path.front() != '\\')) url += '/';
  for (const char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      url += '/';
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("-._~/:").find(c) != std::string_view::npos) {
      url += c;
    } else {
      url += fmt::format("%{:02X}", u);
    }
  }
  return url;
}

}  // namespace extract
