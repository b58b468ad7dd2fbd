// The client's process entry: the extraction child when asked for it (no
// crash reporting, logging or windows there), else the desktop client.
#include "extract/child.hpp"
#include "shell/entry.hpp"
#include "shell/startup.hpp"

int main(int argc, char** argv) {
  if (wendral::shell::wants_extraction_child(argc, argv)) return wendral::extract::extract_child_main();
  return wendral::shell::run_client(argc, argv);
}
