/*
 * Tests StampedReading, which caches what a read returned and rereads a file only when its stamp
 * changes. The injected reader counts reads and returns '-' for a file it cannot open. The
 * injected clock is moved by the test to make files look recent or settled.
 */
#include "file_stamp.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace tollvane::menubar {
namespace {

using namespace std::chrono_literals;

class StampedReadingTest : public ::testing::Test {
  protected:
    void write(const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("dashboard.url"));
    int reads = 0;
    // Starts at the real wall-clock time, so a file just written looks recent and is always
    // reread.
    std::chrono::nanoseconds clock = StampedReading<QByteArray>::systemWallClock();
    StampedReading<QByteArray> reading{[this](const QString& file) {
                                           ++reads;
                                           QFile f(file);
                                           return f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                              : QByteArray("-");
                                       },
                                       [this] { return clock; }};
};

TEST_F(StampedReadingTest, FreshlyWrittenFilesAreReadEachTime) {
    write("one");
    EXPECT_EQ(reading.get(path), "one");
    write("two");  // same size, within the file system's time granularity
    EXPECT_EQ(reading.get(path), "two");
    EXPECT_EQ(reading.get(path), "two");
    EXPECT_EQ(reads, 3) << "a file changed moments ago is not trusted to its stamp";
}

TEST_F(StampedReadingTest, SettledFilesAreReadOnlyWhenTheirStampChanges) {
    write("one");
    // Ten seconds on, the file is old enough for an unchanged stamp to be trusted, so the second
    // get reuses the cached value.
    clock += 10s;
    EXPECT_EQ(reading.get(path), "one");
    EXPECT_EQ(reading.get(path), "one");
    EXPECT_EQ(reads, 1);

    write("three");
    EXPECT_EQ(reading.get(path), "three");
    // A removed file is read once, giving '-', then counts as missing without further reads until
    // it is written again.
    QFile::remove(path);
    EXPECT_EQ(reading.get(path), "-");
    EXPECT_EQ(reading.get(path), "-");
    EXPECT_EQ(reads, 3) << "a missing file stays missing without reading";
    write("four");
    EXPECT_EQ(reading.get(path), "four");
}

}  // namespace
}  // namespace tollvane::menubar
