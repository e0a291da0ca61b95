#include "driver/main.h"

int main(int argc, char** argv) { return tarvo::driver::run_main(argc, argv); }
