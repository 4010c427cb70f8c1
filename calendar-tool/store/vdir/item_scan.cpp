#include "store/vdir/item_scan.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "store/vdir/reader_pool.h"

namespace tollvane::calendar {
namespace {

// Items examined by one reader task.
constexpr std::size_t itemsPerTask = 32;
// Items read ahead of the consumer when it takes them in the request's order.
constexpr std::size_t orderedReadAhead = 64;
constexpr std::int64_t lowestKey = std::numeric_limits<std::int64_t>::min();
// Texts read ahead of the consumer are held up to about this much.
constexpr std::size_t readAheadBytes = 2u << 20;

// What the scan knows of one item file. A scan holds one for every item of the store until
// it has recorded what it learnt, so it is kept small: the summary's members are packed, the
// text is held apart and only while wanted.
struct Item {
    FileVersion version;                       // recorded, then as found
    Instant earliest, latest;                  // of the span
    std::unique_ptr<ItemSpan::Series> series;  // of the span; few items have one
    std::unique_ptr<std::string> text;         // when wanted
    std::atomic<bool> ready{false};
    // Set by whoever takes the item up first: its examination, or a read of what the index
    // recorded wanted (which makes the examination needless).
    std::atomic<bool> claimed{false};
    bool mayHoldTodo = false;
    bool hadEntry = false;  // the index recorded it
    bool recorded = false;  // version and summary are as the index recorded them
    bool known = false;     // version and summary are the file's
    bool taken = false;     // handed to the consumer

    void forget() {
        version = {};
        earliest = latest = {};
        series.reset();
        mayHoldTodo = hadEntry = recorded = false;
    }
    ItemSummary summary() const {
        ItemSummary summary{{earliest, latest, std::nullopt}, mayHoldTodo};
        if (series) summary.span.series = *series;
        return summary;
    }
    void take(const FileVersion& found, const ItemSummary& summary) {
        version = found;
        earliest = summary.span.earliest;
        latest = summary.span.latest;
        series = summary.span.series ? std::make_unique<ItemSpan::Series>(*summary.span.series)
                                     : nullptr;
        mayHoldTodo = summary.mayHoldTodo;
    }
};

struct ScannedCollection;

// An item to be read and consumed in the request's order.
struct Place {
    std::int64_t key;
    std::size_t position;  // in store order, once the walk is done
    ScannedCollection* collection;
    std::size_t index;  // in its collection
};

struct ScannedCollection {
    CollectionDirectory directory;
    std::unique_ptr<Item[]> items;
    // In the request's order: the items the index recorded as wanted, but for those of the
    // lowest key. Positions are filled in once the walk is done.
    std::vector<Place> recordedWanted;
    bool wasRecorded = false;      // the index had an entry block for it
    bool entriesLeftOver = false;  // recorded entries that no item file matched
    std::size_t base = 0;          // the position of its first item among all items, for ReadAhead
    std::size_t storeBase = 0;     // the same in store order, once the walk is done
};

// An item read for a consumer that takes items in the request's order.
struct OrderedRead {
    ScannedCollection* collection = nullptr;
    std::size_t index = 0;
    std::size_t position = 0;
    // Chosen by what the index recorded, before the item was examined.
    bool unexamined = false;
    std::string text;
    bool hasText = false;
    std::atomic<bool> ready{false};

    Item& item() const { return collection->items[index]; }
};

// Fills each item's recorded version and summary from the collection's recorded block,
// read in pieces; both lists are in byte order of the names. Notes the items recorded as
// wanted, for a request with an order. Runs before the collection's items are examined.
void matchRecorded(ScannedCollection& collection, ListingIndexStorage& index,
                   const ItemScanRequest& request) {
    const ItemNames& names = collection.directory.listing.items;
    std::size_t next = 0;
    std::size_t entries = 0;
    std::size_t matched = 0;
    EntryBlockDecoder decoder;
    const bool read = index.readBlock(collection.directory.path, [&](std::string_view piece) {
        for (const IndexedItem& entry : decoder.add(piece)) {
            ++entries;
            while (next < names.size() && names[next] < entry.name)
                ++next;
            if (next == names.size() || names[next] != entry.name) continue;
            Item& item = collection.items[next];
            item.take(entry.version, entry.summary);
            item.hadEntry = item.recorded = true;
            ++matched;
            if (request.orderBy && request.wanted(entry.summary)) {
                const std::int64_t key = request.orderBy(entry.summary);
                if (key != lowestKey)
                    collection.recordedWanted.push_back({key, 0, &collection, next});
            }
            ++next;
        }
        return !decoder.failed();
    });
    collection.wasRecorded = read && decoder.finish();
    if (!collection.wasRecorded) {
        for (std::size_t i = 0; i < names.size(); ++i)
            collection.items[i].forget();
        collection.recordedWanted.clear();
        return;
    }
    collection.entriesLeftOver = matched != entries;
}

// Keeps the texts read ahead of the consumer within about readAheadBytes. A reader never
// waits long: the item the consumer waits for may be queued behind the ones its readers
// hold (when the walk met collections out of store order), so a wait ends after a moment
// even if nothing was freed; the consumer's own item never waits, and once the scan stops
// nobody does.
class ReadAhead {
  public:
    void hold(std::size_t bytes, std::size_t position) {
        if (isConsumer) return;  // it frees what it holds itself
        std::unique_lock lock(mutex_);
        if (held_ >= readAheadBytes && position != awaited_ && !stopped_) {
            ++waiting_;
            freed_.wait_for(lock, std::chrono::milliseconds(10), [&] {
                return held_ < readAheadBytes || position == awaited_ || stopped_;
            });
            --waiting_;
        }
        held_ += bytes;
    }
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        freed_.notify_all();
    }
    // Wakes readers only when one waits and there is room: the consumer releases every item
    // it is handed, and a wake-up for each cost more than the reading.
    void release(std::size_t bytes) {
        if (bytes == 0) return;
        bool wake;
        {
            std::lock_guard lock(mutex_);
            held_ -= std::min(held_, bytes);
            wake = waiting_ != 0 && held_ < readAheadBytes;
        }
        if (wake) freed_.notify_all();
    }
    void await(std::size_t position) {
        bool wake;
        {
            std::lock_guard lock(mutex_);
            awaited_ = position;
            wake = waiting_ != 0;
        }
        if (wake) freed_.notify_all();
    }

    // Set on the consumer's thread, which also runs reader tasks while it waits.
    static thread_local bool isConsumer;

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t held_ = 0;
    std::size_t awaited_ = SIZE_MAX;
    bool stopped_ = false;
    int waiting_ = 0;  // readers in hold()
};

thread_local bool ReadAhead::isConsumer = false;

// Marks the calling thread as the consumer for the life of the object.
class ConsumerThread {
  public:
    ConsumerThread() { ReadAhead::isConsumer = true; }
    ~ConsumerThread() { ReadAhead::isConsumer = false; }
    ConsumerThread(const ConsumerThread&) = delete;
    ConsumerThread& operator=(const ConsumerThread&) = delete;
};

class Scan {
  public:
    Scan(FileSystem& files, const ItemScanRequest& request)
        : request_(request), reader_(files), ordered_(request.orderBy != nullptr) {}

    // Whether the scan is to end early: stopped, or asked to by the request. Any thread.
    bool stopping() const {
        return stopped_.load(std::memory_order_relaxed) ||
               (request_.stop != nullptr && request_.stop->load(std::memory_order_relaxed));
    }
    // Ends the scan early: items not yet examined are left unread. Any thread.
    void stop() {
        stopped_.store(true, std::memory_order_relaxed);
        readAhead_.stop();
    }

    // Examines items [first, last) of `collection`, or only marks them ready once the scan
    // is stopping or a read in the request's order took them up first (the consumer waits
    // for those reads before it looks at their items again). Runs on reader threads.
    void examine(ScannedCollection& collection, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            Item& item = collection.items[i];
            try {
                // An item already read for what the index recorded needs no examination.
                if (!item.claimed.exchange(true, std::memory_order_acq_rel) && !stopping())
                    examineOne(collection.directory, i, item, collection.base + i);
            } catch (...) {  // out of memory: the item counts as unreadable
                item.known = false;
                item.text.reset();
            }
            item.ready.store(true, std::memory_order_release);
            item.ready.notify_one();
        }
    }

    // Reads an item for a consumer taking items in the request's order, unless it is no
    // longer wanted; then marks it ready. An item chosen by what the index recorded is read
    // without being examined, unless its examination came first. Runs on reader threads.
    void read(OrderedRead& read) {
        Item& item = read.item();
        try {
            if (read.unexamined && !item.claimed.exchange(true, std::memory_order_acq_rel)) {
                // Taken up here, the item is examined here if it is no longer wanted: its
                // examination passes it by.
                if (!stopping()) {
                    if (request_.wanted(item.summary())) {
                        // What the index recorded stands for the examination: the read
                        // tells whether it still holds.
                        item.known = true;
                        readOne(read, item);
                    } else {
                        examineOne(read.collection->directory, read.index, item,
                                   read.collection->base + read.index);
                    }
                }
            } else {
                // An item is claimed as its examination takes it up, which then ends soon.
                if (read.unexamined) item.ready.wait(false, std::memory_order_acquire);
                // An examined item that kept its text is the store-order pass's to consume.
                if (!stopping() && item.known && !item.text && request_.wanted(item.summary()))
                    readOne(read, item);
            }
        } catch (...) {  // out of memory: the item counts as unreadable
            item.known = read.hasText = false;
        }
        read.ready.store(true, std::memory_order_release);
        read.ready.notify_one();
    }

    // Waits until the item at `position` has been examined, doing queued work meanwhile.
    // Consumer thread.
    void await(const Item& item, std::size_t position, ReaderPool& pool) {
        if (item.ready.load(std::memory_order_acquire)) return;
        readAhead_.await(position);
        awaitFlag(item.ready, pool);
    }
    void await(const OrderedRead& read, ReaderPool& pool) { awaitFlag(read.ready, pool); }

    // The consumer is done with `item`.
    void consumed(Item& item) {
        if (!item.text) return;
        const std::size_t bytes = item.text->size();
        item.text.reset();
        readAhead_.release(bytes);
    }

  private:
    static void awaitFlag(const std::atomic<bool>& ready, ReaderPool& pool) {
        while (!ready.load(std::memory_order_acquire)) {
            if (!pool.runOne()) ready.wait(false, std::memory_order_acquire);
        }
    }

    void readOne(OrderedRead& read, Item& item) {
        const ScannedCollection& collection = *read.collection;
        const FileVersion expected = item.version;
        if (!learn(collection.directory.fd.get(),
                   collection.directory.listing.items.c_str(read.index), item, read.text, false))
            return;
        // Changed since it was examined or recorded: what it holds now decides.
        if (item.version != expected) {
            item.recorded = false;
            if (!request_.wanted(item.summary())) return;
        }
        read.hasText = true;
    }

    void examineOne(const CollectionDirectory& directory, std::size_t index, Item& item,
                    std::size_t position) {
        const int fd = directory.fd.get();
        const char* name = directory.listing.items.c_str(index);
        // Every item file is read into this one buffer; only wanted texts are copied out.
        thread_local std::string buffer;
        bool read = false;
        if (item.recorded) {
            // The recorded summary holds while the file is the version it was learnt from.
            const auto version = reader_.versionOf(fd, name);
            item.known = version && *version == item.version;
            item.recorded = item.known;
        }
        if (!item.known) {
            if (!learn(fd, name, item, buffer)) return;
            read = true;
        }
        // In the request's order only what comes first whatever the others hold is read now;
        // the rest is read again, if still wanted, once every item has been examined.
        if (ordered_ && request_.orderBy(item.summary()) != lowestKey) return;
        if (!request_.wanted(item.summary())) return;
        if (!read) {
            const FileVersion expected = item.version;
            if (!learn(fd, name, item, buffer)) return;
            // Changed since it was examined: what it holds now decides.
            if (item.version != expected) {
                item.recorded = false;
                if (!request_.wanted(item.summary())) return;
            }
        }
        item.text = std::make_unique<std::string>(buffer);
        readAhead_.hold(buffer.size(), position);
    }

    // Reads the item into `buffer` and learns its version and summary; false when it cannot
    // be read. With `always` false, a version as known keeps the summary known.
    bool learn(int fd, const char* name, Item& item, std::string& buffer, bool always = true) {
        const auto version = reader_.readInto(fd, name, buffer);
        if (!version) {
            item.known = false;
            return false;
        }
        if (always || !item.known || *version != item.version)
            item.take(*version, summarize(buffer));
        item.known = true;
        return true;
    }

    const ItemScanRequest& request_;
    ItemReader reader_;
    ReadAhead readAhead_;
    std::atomic<bool> stopped_{false};
    const bool ordered_;  // items are consumed in the request's order
};

// The items of `scanned` the index recorded as wanted, in the request's order.
std::vector<Place> recordedWanted(const std::vector<std::unique_ptr<ScannedCollection>>& scanned) {
    std::vector<Place> places;
    for (const auto& collection : scanned) {
        for (Place place : collection->recordedWanted) {
            place.position = collection->storeBase + place.index;
            places.push_back(place);
        }
    }
    return places;
}

// The items of `scanned` (every item examined) still needed and not yet consumed.
std::vector<Place> neededLeft(const std::vector<std::unique_ptr<ScannedCollection>>& scanned,
                              const ItemScanRequest& request) {
    std::vector<Place> places;
    for (const auto& collection : scanned) {
        const std::size_t count = collection->directory.listing.items.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Item& item = collection->items[i];
            if (item.known && !item.taken && request.wanted(item.summary())) {
                places.push_back({request.orderBy(item.summary()), collection->storeBase + i,
                                  collection.get(), i});
            }
        }
    }
    return places;
}

// Consumes the items at `places` in the request's order (equal keys in store order), reading
// them on the pool a few ahead of the consumer into `reads`, which the caller keeps until the
// pool has stopped: tasks still queued when `consume` throws use it. `unexamined`: the places
// are chosen by what the index recorded, and their items may not have been examined yet.
void consumeInOrder(std::vector<Place> places, bool unexamined, const ItemScanRequest& request,
                    Scan& scan, ReaderPool& pool, std::unique_ptr<OrderedRead[]>& reads) {
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    reads = std::make_unique<OrderedRead[]>(places.size());
    for (std::size_t i = 0; i < places.size(); ++i) {
        reads[i].collection = places[i].collection;
        reads[i].index = places[i].index;
        reads[i].position = places[i].position;
        reads[i].unexamined = unexamined;
    }
    std::size_t posted = 0;
    for (std::size_t i = 0; i < places.size() && !scan.stopping(); ++i) {
        for (; posted < places.size() && posted < i + orderedReadAhead; ++posted)
            pool.postUrgent([&scan, &read = reads[posted]] { scan.read(read); });
        OrderedRead& read = reads[i];
        scan.await(read, pool);
        if (read.hasText) {
            ScannedItem item{read.collection->directory, read.item().summary(), read.position,
                             read.text};
            read.item().taken = true;
            request.consume(item);
        }
        read.text = std::string();
    }
    // Once the scan stops, the reads posted end at once.
    for (; posted > 0; --posted)
        scan.await(reads[posted - 1], pool);
}

// What the index should record of a collection now: the entries of items whose version
// is settled. None when that is what it recorded.
std::optional<std::string> changedEntries(const ScannedCollection& collection,
                                          std::int64_t runStartNs) {
    const ItemNames& names = collection.directory.listing.items;
    const auto settled = [&](const Item& item) {
        return item.known && isSettled(item.version, runStartNs);
    };
    bool changed = !collection.wasRecorded || collection.entriesLeftOver;
    for (std::size_t i = 0; i < names.size() && !changed; ++i) {
        const Item& item = collection.items[i];
        changed = settled(item) != item.hadEntry || item.hadEntry != item.recorded;
    }
    if (!changed) return std::nullopt;
    EntryBlockWriter block(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Item& item = collection.items[i];
        if (settled(item)) block.add({names[i], item.version, item.summary()});
    }
    return std::move(block).finish();
}

}  // namespace

bool scanItems(FileSystem& files, const std::filesystem::path& root, ListingIndexStorage* index,
               const ItemScanRequest& request, std::size_t indexFromItems) {
    // Taken before any file is examined: a file changed after this moment has a later time.
    const std::int64_t runStartNs = files.nowNs();
    const auto store = StoreRoot::open(files, root);
    if (!store) return false;
    // A store too small for an index to pay is read without one, until it has grown enough
    // for a run to make one; one made is kept up to date from then on.
    const bool indexed = index != nullptr && index->exists();
    IndexContext context;
    std::set<std::string> recorded;  // collections with a block not yet read
    if (indexed) {
        context = currentIndexContext(root);
        recorded = index->load(context);
    }

    // The walk runs on the reader threads too: each collection is listed by a task of its
    // own, its index block is read and matched to its items, and they are examined.
    Scan scan(files, request);
    std::mutex walkMutex;
    std::vector<std::unique_ptr<ScannedCollection>> scanned;  // in walking order
    std::vector<std::unique_ptr<CollectionDirectory>> accounts;
    std::size_t positions = 0;
    std::atomic<std::size_t> unlisted{store->subdirectories.size()};
    std::unique_ptr<OrderedRead[]> recordedReads, orderedReads;
    std::optional<ReaderPool> pool;  // after all its tasks use, so it is joined first
    // The collections are listed at once, the calling thread listing one of them; more
    // threads are started once a listing shows there is work for them.
    const std::size_t otherListers =
        store->subdirectories.empty() ? 0 : store->subdirectories.size() - 1;
    pool.emplace(std::min(otherListers, ReaderPool::mostThreads()));
    // However the scan ends, what is still queued is dropped and what runs is told to stop
    // before the pool joins its threads: a listing that has failed answers at once.
    struct StopWork {
        Scan& scan;
        std::optional<ReaderPool>& pool;
        ~StopWork() {
            scan.stop();
            if (pool) pool->cancel();
        }
    } stopWork{scan, pool};

    const auto add = [&](CollectionDirectory directory) {
        auto collection = std::make_unique<ScannedCollection>();
        collection->directory = std::move(directory);
        const std::size_t count = collection->directory.listing.items.size();
        collection->items = std::make_unique<Item[]>(count);
        bool hasBlock;
        {
            std::lock_guard lock(walkMutex);
            hasBlock = recorded.erase(collection->directory.path) != 0;
            collection->base = positions;
            positions += count;
        }
        if (hasBlock) matchRecorded(*collection, *index, request);
        ScannedCollection& added = *collection;
        {
            std::lock_guard lock(walkMutex);
            scanned.push_back(std::move(collection));
        }
        pool->grow(ReaderPool::threadsFor((count + itemsPerTask - 1) / itemsPerTask));
        for (std::size_t first = 0; first < count; first += itemsPerTask) {
            pool->post([&scan, &added, first, count] {
                scan.examine(added, first, std::min(first + itemsPerTask, count));
            });
        }
    };
    const auto listed = [&] {
        if (unlisted.fetch_sub(1) == 1) unlisted.notify_all();
    };
    std::function<void(int, std::string, std::string, bool)> list =
        [&](int parentFd, std::string name, std::string path, bool top) {
            try {
                auto directory = scan.stopping()
                                     ? std::nullopt
                                     : openCollection(files, parentFd, name, std::move(path));
                if (directory && top && isAccountFolder(directory->listing)) {
                    auto account = std::make_unique<CollectionDirectory>(std::move(*directory));
                    for (const std::string& sub : account->listing.subdirectories) {
                        unlisted.fetch_add(1);
                        pool->post([&list, fd = account->fd.get(), sub, path = account->path] {
                            list(fd, sub, path + "/" + sub, false);
                        });
                    }
                    std::lock_guard lock(walkMutex);
                    accounts.push_back(std::move(account));
                } else if (directory) {
                    add(std::move(*directory));
                }
            } catch (...) {  // out of memory: the directory is skipped like an unreadable one
            }
            listed();
        };
    const ConsumerThread consumer;
    for (const std::string& name : store->subdirectories)
        pool->post([&list, fd = store->fd.get(), name] { list(fd, name, name, true); });
    for (std::size_t left; (left = unlisted.load()) != 0;) {
        if (!pool->runOne()) unlisted.wait(left);
    }
    const bool collectionsGone = !recorded.empty();  // recorded, and not found now
    recorded.clear();

    std::sort(scanned.begin(), scanned.end(),
              [](const auto& a, const auto& b) { return a->directory.path < b->directory.path; });
    std::size_t storePositions = 0;
    for (auto& collection : scanned) {
        collection->storeBase = storePositions;
        storePositions += collection->directory.listing.items.size();
    }
    // What the index recorded wanted is read and consumed while the rest is examined: in a
    // store that has not changed, that is all there is to consume.
    if (request.orderBy)
        consumeInOrder(recordedWanted(scanned), true, request, scan, *pool, recordedReads);
    for (auto& collection : scanned) {
        const std::size_t count = collection->directory.listing.items.size();
        for (std::size_t i = 0; i < count && !scan.stopping(); ++i) {
            Item& item = collection->items[i];
            scan.await(item, collection->base + i, *pool);
            if (item.text) {
                ScannedItem consumed{collection->directory, item.summary(),
                                     collection->storeBase + i, *item.text};
                item.taken = true;
                request.consume(consumed);
            }
            scan.consumed(item);
        }
    }
    if (request.orderBy && !scan.stopping())
        consumeInOrder(neededLeft(scanned, request), false, request, scan, *pool, orderedReads);
    if (scan.stopping()) return true;  // what was learnt is incomplete: the index stays
    pool.reset();

    if (indexed || (index != nullptr && positions >= indexFromItems)) {
        if (!indexed) context = currentIndexContext(root);
        std::map<std::string, std::string> changed;
        std::set<std::string> present;
        for (auto& collection : scanned) {
            present.insert(collection->directory.path);
            if (auto block = changedEntries(*collection, runStartNs))
                changed.emplace(collection->directory.path, std::move(*block));
            collection.reset();  // its block is all that is needed of it from here on
        }
        if (!changed.empty() || collectionsGone) index->save(context, changed, present);
    }
    return true;
}

}  // namespace tollvane::calendar
