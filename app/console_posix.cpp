// A POSIX program is started from a shell or a script, whose window outlives it.
#include "console.h"

namespace vostrane {

void explain_if_started_by_double_click(std::FILE * /*messages*/, int /*argc*/,
                                        const char *const /*argv*/[]) {}

} // namespace vostrane
