#include "console.h"
#include "driver.h"

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

int main(int argc, char *argv[]) {
#ifdef _WIN32
  // Each message is written whole, and the banner must be out before the output is written
  // (the output may be standard output): a buffer, allocated for so few writes, only costs.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  vostrane::StreamMessages messages(stdout);
#else
  // Nothing else writes to standard output: its descriptor takes the messages as they are.
  vostrane::DescriptorMessages messages(STDOUT_FILENO);
#endif
  const int status = vostrane::run_converter(argc, argv, messages);
  vostrane::explain_if_started_by_double_click(stdout, argc, argv);
  return status;
}
