/*
 * Passes the words after the program name to run and returns its status.
 */
#include <iostream>

#include "tools/mdbtool/commands.h"

int main(int argc, char** argv) {
  return lh::mdbtool::run(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
