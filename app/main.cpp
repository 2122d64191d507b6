#include "console.h"
#include "driver.h"

#include <cstdio>

int main(int argc, char *argv[]) {
  // Each message is written whole, and the banner must be out before the output is written
  // (the output may be standard output): a buffer, allocated for so few writes, only costs.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A message that cannot be written (standard output closed, a full disk) does not change
  // the outcome: the status says what happened to the files.
  const int status = vostrane::run_converter(argc, argv, stdout);
  vostrane::explain_if_started_by_double_click(stdout, argc, argv);
  return status;
}
