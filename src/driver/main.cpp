#include "driver/main.h"

#include "base/output.h"

namespace tarvo::driver {

int run_main(int argc, char** argv) {
  log_and_print("[%s] Tarvo version %s\n", argc > 0 ? argv[0] : "tarvo", "184");
  return 0;
}

}  // namespace tarvo::driver
