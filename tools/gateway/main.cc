#include <iostream>
#include <string>
#include <vector>

#include "gateway/commands.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return gateway::RunCommand(args, std::cout, std::cerr);
}
