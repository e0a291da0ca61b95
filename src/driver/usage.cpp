#include <cstdlib>

#include "driver/options.h"

namespace tarvo::driver {

namespace {

// Paging waits for one line; end of input just ends the wait.
void wait_for_line(FILE* in) {
  for (int c = fgetc(in); c != EOF && c != '\n'; c = fgetc(in)) {
  }
}

}  // namespace

void print_usage(FILE* out, FILE* in, std::string_view term) {
  fprintf(out,
          "\t\tTarvo (version %s: \"%s\")\n\nusage: Tarvo [options] "
          "BAF,BCS,D,DLG,TRA,TP,TP2-files\n\nGeneral Input Options:\n",
          kVersion, kVersionRemark);
  fprintf(out, "\n");
  // A console that does not scroll back shows the list a screenful at a time.
  const bool paging = term != "xterm";
  int printed = 0;
  for (const auto& o : option_table()) {
    ++printed;
    if (paging && printed > 10) {
      fprintf(out, "\n\t\tPress Enter For More Options\n");
      fflush(nullptr);
      wait_for_line(in);
      printed = 0;
    }
    fprintf(out, "  %s %s\n", o.name, o.help);
  }
  fprintf(out, "  -help\t\tdisplay this list of options\n");
  fprintf(out, "  --help\tdisplay this list of options\n");
  fflush(out);
}

void print_usage() {
  const char* term = getenv("TERM");
  print_usage(stderr, stdin, term ? term : "");
}

}  // namespace tarvo::driver
