/*
 * Polls /proc up to 100 times, 20 ms apart, until the process is gone or a zombie.
 */
#include "testing/process.h"

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace testing_util {

bool ProcessGone(int pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name may itself hold ')', so the state follows the last one.
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace testing_util
