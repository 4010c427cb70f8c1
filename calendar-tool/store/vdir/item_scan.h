// One pass over the items of a vdir store for a listing: the directories are walked on the
// calling thread while reader threads examine, and where needed read, each item file; the
// listing index, when there is one, tells which unchanged items can be left unread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "store/file_system.h"
#include "store/vdir/listing_index.h"
#include "store/vdir/vdir_walk.h"

namespace tollvane::calendar {

// A needed item as the scan hands it to the consumer.
struct ScannedItem {
    const CollectionDirectory& collection;
    ItemSummary summary;
    // Its place among all items in store order: collections in store order, items in byte
    // order of their names.
    std::size_t position;
    std::string& text;  // may be moved from
};

struct ItemScanRequest {
    // Whether the text of an item with this summary is needed. Called on reader threads, at
    // any time during the scan; must be thread-safe.
    std::function<bool(const ItemSummary& summary)> wanted;
    // Called on the scanning thread with every needed item that could be read, in store
    // order unless orderBy is set.
    std::function<void(ScannedItem& item)> consume;
    // When set, items are consumed by increasing key (equal keys in store order), as far as
    // that can be known before they are read: first those the index recorded as needed, read
    // in that order on the reader threads a few ahead of the consumer while the others are
    // examined; then those of the lowest key there is (INT64_MIN), in store order; then the
    // needed ones not consumed yet (new or changed since recorded), in that order. `wanted` is
    // asked again just before each is read, so a request whose `wanted` refuses ever more
    // items as it consumes (the earliest events of a listing, by where their items start)
    // reads little beyond what it keeps; the order must not change what it finds. Called on
    // any thread; must be thread-safe.
    std::function<std::int64_t(const ItemSummary& summary)> orderBy;
    // When set (from any thread), the scan ends early: no more items are read or consumed
    // and the index is left as it was. None: the scan runs to its end.
    const std::atomic<bool>* stop = nullptr;
};

// Scans the store at `root`. With an index, items whose recorded version is still the
// file's are not read unless wanted, and what was learnt is recorded for the next run; an
// index that cannot be read or written changes nothing but the speed. An index is made only
// for a store of at least `indexFromItems` item files (below that, reading every file costs
// no more than the index would); one that exists is used and kept up to date whatever the
// store's size. Files that cannot be read are skipped. False when the root cannot be read
// (nothing is consumed). Exceptions from `consume` pass to the caller; reader threads never
// let one escape. However the scan ends (done, stopped, or an exception from `consume`), the
// reads still queued are dropped and every reader thread has ended when this returns. Every
// file and the clock are reached through `files`.
bool scanItems(FileSystem& files, const std::filesystem::path& root, ListingIndexStorage* index,
               const ItemScanRequest& request, std::size_t indexFromItems = 0);

}  // namespace tollvane::calendar
