#include <iostream>
#include <string>
#include <vector>

#include "ostrel/files.h"
#include "ostrel/ostrel.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  velnor::ostrel::RealFileSystem files;
  const int status = velnor::ostrel::run(args, std::cout, files);
  std::cout.flush();
  return status;
}
