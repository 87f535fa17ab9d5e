#pragma once

// Runs the built programs as a user would: real processes, real pipes.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Output {
  int exit_code = -1;  // -1: killed by a signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to a clean environment
  std::string stdin_data;
  // Standard output is a pipe whose reader has gone before the program
  // starts, as after `| head` has read what it wanted.
  bool output_closed = false;
  // Standard output is a pseudo-terminal 100 columns wide, as in a shell
  // window; the terminal turns each line break written into CR LF.
  bool terminal = false;
};

// Runs `program` with `args`, waits for it and returns what it printed. The
// environment is PATH, HOME, TMPDIR, LANG and the sanitizers' settings from
// ours plus `opts.env`, so the user's own settings never leak into a test.
Output RunProgram(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});

// A program running in the background, killed and reaped when the owner ends.
class Background {
 public:
  Background(const std::string& program, const std::vector<std::string>& args, const RunOptions& opts = {});
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Reads standard output until a line containing `marker` arrives; returns
  // that line, or nothing when the program ended first or 20 s passed.
  std::optional<std::string> WaitForLine(const std::string& marker);
  void Signal(int sig);
  // Closes our end of its standard output, as a reader that stops early does.
  void CloseOutput();
  // Waits for the exit and returns the rest of its output.
  Output Wait();

 private:
  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
};

std::string Tool();
std::string Gateway();

}  // namespace e2e
