/*
 * Tests writeNewItem, which puts an item's text into `<name>.ics` in a calendar directory without
 * replacing an existing file. Its file-system calls go through a SystemFileSystem subclass, so the
 * tests substitute versions that fail a chosen call with a chosen errno, write one byte at a time,
 * or refuse hard links. Each test then checks the outcome, the error message, the file mode and
 * content, and that the directory holds no other entry afterwards.
 */
#include "store/vdir/item_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "tests/test_support.h"

namespace tollvane::calendar {
namespace {

using testkit::TemporaryDirectory;

// The names of the directory's entries, hidden ones included.
std::set<std::string> names(const std::filesystem::path& directory) {
    // directory_iterator skips `.` and `..`, so an empty set means no file, temporary or final,
    // was left.
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream buffer;
    buffer << file.rdbuf();
    return buffer.str();
}

// Fails the n-th call of one kind with a chosen errno; every other call goes to the system.
class FailingCalls : public SystemFileSystem {
  public:
    // nth counts from 1 among calls of the chosen kind only; calls of other kinds never fail.
    FailingCalls(std::string call, int nth, int errorNumber)
        : call_(std::move(call)), nth_(nth), errorNumber_(errorNumber) {}

    int open(const char* path, int flags, mode_t mode) override {
        return fails("open") ? -1 : SystemFileSystem::open(path, flags, mode);
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        return fails("write") ? -1 : SystemFileSystem::write(fd, data, size);
    }
    int fsync(int fd) override { return fails("fsync") ? -1 : SystemFileSystem::fsync(fd); }
    int close(int fd) override {
        // The descriptor is released even when close reports an error.
        int result = SystemFileSystem::close(fd);
        return fails("close") ? -1 : result;
    }
    int link(const char* from, const char* to) override {
        return fails("link") ? -1 : SystemFileSystem::link(from, to);
    }

  private:
    bool fails(const std::string& call) {
        // seen_ grows only for matching calls, so exactly the nth one fails and every later one
        // goes through.
        if (call != call_ || ++seen_ != nth_) return false;
        errno = errorNumber_;
        return true;
    }
    std::string call_;
    int nth_;
    int errorNumber_;
    int seen_ = 0;
};

// Writes one byte at a time, as a device under pressure may.
class TrickleCalls : public SystemFileSystem {
  public:
    ssize_t write(int fd, const void* data, size_t size) override {
        // Passing at most one byte forces the writer to keep calling write until all of the text
        // is out; a zero-size write stays zero.
        return SystemFileSystem::write(fd, data, size > 0 ? 1 : 0);
    }
};

// A file system without hard links.
class NoLinkCalls : public SystemFileSystem {
  public:
    int link(const char*, const char*) override {
        // EPERM with no link made, so the writer has to reach the file by rename instead.
        errno = EPERM;
        return -1;
    }
};

TEST(ItemWriterTest, WritesTheItemWithOwnerOnlyModeAndNoTemporaryLeft) {
    TemporaryDirectory dir;
    SystemFileSystem files;
    // With umask 0 nothing masks the mode, so 0600 must come from the writer itself; the old mask
    // is restored right after.
    mode_t old = ::umask(0);
    WriteResult result = writeNewItem(dir.path(), "abc", "BEGIN:VCALENDAR\r\n", files);
    ::umask(old);

    ASSERT_EQ(result.outcome, WriteOutcome::written) << result.error;
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"abc.ics"});
    EXPECT_EQ(contentOf(dir.path() / "abc.ics"), "BEGIN:VCALENDAR\r\n");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "abc.ics").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(ItemWriterTest, NeverReplacesAnExistingItem) {
    TemporaryDirectory dir;
    // A file already holding the name must survive untouched.
    std::ofstream(dir.path() / "abc.ics") << "theirs";

    SystemFileSystem files;
    WriteResult result = writeNewItem(dir.path(), "abc", "ours", files);

    EXPECT_EQ(result.outcome, WriteOutcome::nameTaken);
    EXPECT_EQ(contentOf(dir.path() / "abc.ics"), "theirs");
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"abc.ics"});
}

TEST(ItemWriterTest, ShortWritesStillWriteEverything) {
    TemporaryDirectory dir;
    TrickleCalls calls;
    ASSERT_EQ(writeNewItem(dir.path(), "abc", "several bytes", calls).outcome,
              WriteOutcome::written);
    EXPECT_EQ(contentOf(dir.path() / "abc.ics"), "several bytes");
}

TEST(ItemWriterTest, FallsBackToRenameWithoutHardLinks) {
    TemporaryDirectory dir;
    NoLinkCalls calls;
    ASSERT_EQ(writeNewItem(dir.path(), "abc", "item", calls).outcome, WriteOutcome::written);
    EXPECT_EQ(names(dir.path()), std::set<std::string>{"abc.ics"});

    std::ofstream(dir.path() / "taken.ics") << "theirs";
    // The rename fallback must still refuse a taken name rather than overwrite it.
    EXPECT_EQ(writeNewItem(dir.path(), "taken", "ours", calls).outcome, WriteOutcome::nameTaken);
    EXPECT_EQ(contentOf(dir.path() / "taken.ics"), "theirs");
}

TEST(ItemWriterTest, AFailureAtAnyStepLeavesNothingAndSaysWhy) {
    struct Case {
        std::string call;
        int nth;  // open and fsync: 1 = the temporary file, 2 = the directory
        int errorNumber;
        std::string error;
    };
    // The system's text for EIO appended to the save message.
    const std::string io = "The item could not be saved: Input/output error.";
    const Case cases[] = {
        {"open", 1, EACCES, "The calendar is read-only."},
        {"open", 1, ENOENT, "The calendar no longer exists."},
        {"write", 1, ENOSPC, "There is not enough disk space to save the item."},
        {"write", 1, EDQUOT, "There is not enough disk space to save the item."},
        {"fsync", 1, EIO, io},
        {"close", 1, EIO, io},
        {"link", 1, EIO, io},
        {"open", 2, EIO, io},
        {"fsync", 2, EIO, io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call + " #" + std::to_string(c.nth));
        // A fresh directory per case, so the empty check sees only what this case left.
        TemporaryDirectory dir;
        FailingCalls calls(c.call, c.nth, c.errorNumber);
        WriteResult result = writeNewItem(dir.path(), "abc", "item", calls);
        EXPECT_EQ(result.outcome, WriteOutcome::failed);
        EXPECT_EQ(result.error, c.error);
        // After any failure, neither the temporary file nor the item may remain.
        EXPECT_TRUE(names(dir.path()).empty());
    }
}

}  // namespace
}  // namespace tollvane::calendar
