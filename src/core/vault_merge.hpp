#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "password_item.hpp"

namespace kuredora {

// How many earlier versions an entry keeps, as the page keeps them.
inline constexpr std::size_t kHistoryLimit = 10;

// The same member of one entry changed on both computers: the later change was kept, the other
// went into the entry's history.
struct MergeConflict {
    std::string id;
    std::string title;
    // The member's name in the vault ("title", "password", ...), or "fields:" and the field's
    // label for an extra field.
    std::string member;

    bool operator==(const MergeConflict&) const = default;
};

// What the merge did to the local vault.
struct MergeReport {
    // Entries the local vault did not hold (live ones).
    std::size_t added = 0;
    // Entries that stayed where they were with other values.
    std::size_t changed = 0;
    // Entries moved into the trash, or purged from it, by the other computer.
    std::size_t trashed = 0;
    // Entries that came back out of the trash, because the other computer changed them.
    std::size_t restored = 0;
    std::vector<MergeConflict> conflicts;
};

struct MergeResult {
    EntryList items;
    MergeReport report;
    // Whether `items` is other than the local list (the local vault is to be saved).
    bool differs_from_local = false;
};

// Merges the other computer's vault (`remote`) into this one's (`local`), three-way against
// `base`, the other computer's vault as it was merged last (empty the first time). Which side
// changed an entry is told by comparing it with the base, never by the clocks: a time
// (`updatedAt`) only chooses between two changes of the same member. The result does not depend on
// which side is local, so two computers merging each other's files end with the same vault.
// `now_ms` only ages the purged entries' marks (kPurgedKeptDays) and dates a purge seen first.
MergeResult merge_vaults(const EntryList& base, const EntryList& local, const EntryList& remote,
                         std::int64_t now_ms);

}  // namespace kuredora
