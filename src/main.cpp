/*
 * Tunes the allocator before run_main starts the program's work, then returns its result as the
 * exit status.
 */
#include "base/memory.h"
#include "driver/main.h"

int main(int argc, char** argv) {
  tarvo::tune_memory_allocator();
  return tarvo::driver::run_main(argc, argv);
}
