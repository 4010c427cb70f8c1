#include "file_stamp.h"

#include <sys/stat.h>

#include <QFile>

namespace tollvane::menubar {

namespace {

// Longer than any file-system timestamp granularity in use (ext4 and tmpfs follow the kernel
// tick; FAT has 2 s) plus a little clock skew between the kernel's coarse clock and ours.
constexpr std::chrono::seconds kSettleTime(3);

std::chrono::nanoseconds sinceEpoch(const timespec& time) {
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

}  // namespace

FileStamp FileStamp::of(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return {};
    return {true,
            static_cast<unsigned long long>(info.st_dev),
            static_cast<unsigned long long>(info.st_ino),
            static_cast<long long>(info.st_size),
            sinceEpoch(info.st_mtim),
            sinceEpoch(info.st_ctim)};
}

bool stampSettled(const FileStamp& stamp, std::chrono::nanoseconds now) {
    if (!stamp.exists) return true;  // creating the file changes the stamp
    return now - std::max(stamp.modified, stamp.changed) >= kSettleTime;
}

}  // namespace tollvane::menubar
