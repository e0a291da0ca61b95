// The program's entry point: one run of tarvo, returning its exit code.
#pragma once

namespace tarvo::driver {

int run_main(int argc, char** argv);

}  // namespace tarvo::driver
