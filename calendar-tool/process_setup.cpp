/*
 * Sets up the process for a run: a private umask, a stderr stream whose writes vanish, and a civil
 * TZ when one is found.
 */
#include "process_setup.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "store/ical/local_zone.h"

namespace tollvane::calendar {
namespace {

ssize_t discard(void* /*cookie*/, const char* /*data*/, size_t size) {
    return static_cast<ssize_t>(size);
}

}  // namespace

void prepareProcess() {
    ::umask(077);

    const cookie_io_functions_t sink{nullptr, discard, nullptr, nullptr};
    // If fopencookie fails, stderr is left as it was.
    if (FILE* silent = ::fopencookie(nullptr, "w", sink)) stderr = silent;

    if (const auto civil = civilZoneVariable(readZoneSources())) {
        ::setenv("TZ", civil->c_str(), 1);
    }
}

}  // namespace tollvane::calendar
