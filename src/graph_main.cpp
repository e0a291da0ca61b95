/*
 * Passes the command line to graph_main and returns its exit status.
 */
#include <string>
#include <vector>

#include "tools/graph_command.h"

int main(int argc, char** argv) {
  return tarvo::graph_main(std::vector<std::string>(argv, argv + argc));
}
