#include "console.h"
#include "driver.h"

#include <cstdio>

int main(int argc, char *argv[]) {
  // A message that cannot be written (standard output closed, a full disk) does not change
  // the outcome: the status says what happened to the files.
  const int status = vostrane::run_converter(argc, argv, stdout);
  vostrane::explain_if_started_by_double_click(stdout, argc, argv);
  return status;
}
