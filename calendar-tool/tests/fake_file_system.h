// A file system for tests: the real disk, with chosen calls made to fail and a clock that
// reads what the test sets.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "store/file_system.h"

namespace tollvane::calendar::testkit {

class FakeFileSystem : public SystemFileSystem {
  public:
    // Opening (open, openAt) a path whose last part is the key fails with the errno given.
    std::map<std::string, int, std::less<>> failingOpens;
    // Examining (statAt) a path whose last part is the key fails with the errno given.
    std::map<std::string, int, std::less<>> failingStats;
    // What nowNs() gives, in nanoseconds since the epoch.
    std::int64_t clockNs = 0;

    int open(const char* path, int flags, mode_t mode) override {
        if (fails(failingOpens, path)) return -1;
        return SystemFileSystem::open(path, flags, mode);
    }
    int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
        if (fails(failingOpens, name)) return -1;
        return SystemFileSystem::openAt(directoryFd, name, flags, mode);
    }
    int statAt(int directoryFd, const char* name, struct stat& info) override {
        if (fails(failingStats, name)) return -1;
        return SystemFileSystem::statAt(directoryFd, name, info);
    }
    std::int64_t nowNs() override { return clockNs; }

  private:
    static bool fails(const std::map<std::string, int, std::less<>>& failing, const char* path) {
        std::string_view name(path);
        while (name.size() > 1 && name.back() == '/')
            name.remove_suffix(1);
        if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
            name.remove_prefix(slash + 1);
        const auto found = failing.find(name);
        if (found == failing.end()) return false;
        errno = found->second;
        return true;
    }
};

}  // namespace tollvane::calendar::testkit
