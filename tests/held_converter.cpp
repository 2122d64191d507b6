// The converter, held just before its output replaces the old file: it writes one byte to
// file descriptor 3, so a test knows the temporary file is complete, and waits for a signal.
// An alarm ends a run that no signal ends.
#include "driver.h"
#include "output_file_internal.h"

#include <unistd.h>

int main(int argc, char *argv[]) {
  vostrane::detail::set_before_replace_hook([] {
    alarm(20);
    if (write(3, "h", 1) == 1) {
      pause();
    }
  });
  vostrane::DescriptorMessages messages(STDOUT_FILENO);
  return vostrane::run_converter(argc, argv, messages);
}
