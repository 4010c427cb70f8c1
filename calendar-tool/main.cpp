// tollvane-calendar: one calendar command per run, JSON on standard output.
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "CalendarHelper.h"
#include "commands.h"
#include "process_setup.h"
#include "store/store_choice.h"

namespace {

// None when the variable is unset; a set but empty variable gives an empty string.
std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::filesystem::path executablePath() {
    std::error_code error;
    // An unreadable link sets error and yields an empty path instead of throwing.
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tollvane::calendar;
    // First, so that the umask, the silenced stderr and TZ hold for every later step.
    prepareProcess();
    std::ios::sync_with_stdio(false);

    auto store = storeOfRun(environmentVariable, executablePath());
    CalendarHelper helper(*store, std::vector<std::string>(argv, argv + argc), std::cin, std::cout);
    return helper.run(toolCommands);
}
