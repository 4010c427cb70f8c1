// The floor for a warm vdir listing: what a program pays only to list the collections of a
// store (each collection on a thread of its own) and stat every item file in them on 8
// threads, doing nothing with what it learns.
//
//     calendar_stat_floor <store root>
//
// Prints the number of item files it found.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Collection {
    int fd = -1;
    std::vector<std::string> items;
};

// The names in directory `fd`: subdirectories when `directories`, else item files.
std::vector<std::string> names(int fd, bool directories) {
    std::vector<std::string> found;
    DIR* dir = ::fdopendir(::dup(fd));
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (entry->d_name[0] == '.') continue;
        const bool isDirectory = entry->d_type == DT_DIR;
        const bool isItem = length > 4 && std::strcmp(entry->d_name + length - 4, ".ics") == 0;
        if (directories ? isDirectory : isItem) found.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <store root>\n", argv[0]);
        return 2;
    }
    const int root = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<Collection> collections;
    for (const std::string& name : names(root, true)) {
        Collection collection;
        collection.fd = ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (collection.fd >= 0) collections.push_back(std::move(collection));
    }
    // Each collection listed on a thread of its own, as the tool lists them.
    std::vector<std::thread> listers;
    for (Collection& collection : collections)
        listers.emplace_back([&collection] { collection.items = names(collection.fd, false); });
    for (std::thread& lister : listers)
        lister.join();
    std::vector<std::pair<int, const char*>> work;
    for (const Collection& collection : collections) {
        for (const std::string& item : collection.items)
            work.emplace_back(collection.fd, item.c_str());
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            constexpr std::size_t batch = 64;
            std::size_t mine = 0;
            for (std::size_t first; (first = next.fetch_add(batch)) < work.size();) {
                for (std::size_t i = first; i < std::min(first + batch, work.size()); ++i) {
                    struct stat info {};
                    if (::fstatat(work[i].first, work[i].second, &info, 0) == 0) ++mine;
                }
            }
            seen += mine;
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    std::printf("%zu\n", seen.load());
    return 0;
}
