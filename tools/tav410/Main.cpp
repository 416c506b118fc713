/*
 * Passes the arguments after the program's name, with the standard streams, to RunTav410.
 */
#include <unistd.h>

#include <iostream>

#include "Cli.h"

int main(int argc, char **argv) {
  std::vector<std::string> Args(argv + 1, argv + argc);
  return tav410tool::RunTav410(Args, std::cin, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
