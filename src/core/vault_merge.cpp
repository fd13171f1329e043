#include "vault_merge.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace kuredora {

namespace {

constexpr std::int64_t kDayMs = 24LL * 60 * 60 * 1000;

enum class Place { absent, live, trash };

// One side's state of an entry.
struct Version {
    const PasswordItem* item = nullptr;
    Place place = Place::absent;
    // Purged from the trash on that side, and when.
    std::optional<std::string> purged_at;
};

struct Side {
    std::unordered_map<std::string, Version> by_id;
    std::unordered_map<std::string, std::string> purged;
    const PasswordItem* carrier = nullptr;
};

Side index_side(const EntryList& list) {
    Side side;
    for (const PasswordItem& item : list) {
        if (is_trash_carrier(item)) {
            if (side.carrier != nullptr) continue;
            side.carrier = &item;
            for (const PasswordItem& deleted : item.trash)
                side.by_id.try_emplace(deleted.id, Version{&deleted, Place::trash, std::nullopt});
            for (const PurgedEntry& mark : item.purged)
                side.purged.try_emplace(mark.id, mark.purged_at);
            continue;
        }
        side.by_id.try_emplace(item.id, Version{&item, Place::live, std::nullopt});
    }
    return side;
}

// Decimal millisecond texts compared as numbers; a text that is not one counts as before all.
bool is_decimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int compare_times(const std::string& a, const std::string& b) {
    const bool da = is_decimal(a), db = is_decimal(b);
    if (da != db) return da ? 1 : -1;
    if (!da) return a < b ? -1 : (a == b ? 0 : 1);
    const std::string_view va = std::string_view(a).substr(
        a.find_first_not_of('0') == std::string::npos ? a.size() : a.find_first_not_of('0'));
    const std::string_view vb = std::string_view(b).substr(
        b.find_first_not_of('0') == std::string::npos ? b.size() : b.find_first_not_of('0'));
    if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
    return va < vb ? -1 : (va == vb ? 0 : 1);
}

std::int64_t time_value(const std::string& text) {
    if (!is_decimal(text) || text.size() > 18) return 0;
    return std::stoll(text);
}

// A total order on entries that both computers share, so that the merged list is the same on
// both whichever was local: by when the entry was made (its id where it has no creation time,
// since the page's ids are that time), then by id.
bool canonical_before(const PasswordItem* a, const PasswordItem* b) {
    const std::string& ta = a->created_at.empty() ? a->id : a->created_at;
    const std::string& tb = b->created_at.empty() ? b->id : b->created_at;
    const int order = compare_times(ta, tb);
    if (order != 0) return order < 0;
    return a->id < b->id;
}

// Tie-breaks between two versions that neither side's clock decides: they compare the values,
// so they pick the same one on both computers.
bool fields_before(const std::vector<EntryField>& a, const std::vector<EntryField>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const EntryField& x, const EntryField& y) {
                                            return std::tie(x.label, x.value, x.secret, x.extra) <
                                                   std::tie(y.label, y.value, y.secret, y.extra);
                                        });
}

bool history_before(const HistoryVersion& a, const HistoryVersion& b) {
    if (a.account != b.account) return a.account < b.account;
    if (a.password != b.password) return a.password < b.password;
    if (a.url != b.url) return a.url < b.url;
    if (a.extra != b.extra) return a.extra < b.extra;
    if (std::tie(a.title, a.notes, a.reading) != std::tie(b.title, b.notes, b.reading))
        return std::tie(a.title, a.notes, a.reading) < std::tie(b.title, b.notes, b.reading);
    return fields_before(a.fields, b.fields);
}

bool item_before(const PasswordItem& a, const PasswordItem& b) {
    const auto head = [](const PasswordItem& i) {
        return std::tie(i.title, i.account, i.password, i.url, i.notes, i.created_at, i.updated_at,
                        i.deleted_at, i.reading, i.favorite, i.tags, i.excluded_from_check,
                        i.extra);
    };
    if (head(a) != head(b)) return head(a) < head(b);
    if (a.fields != b.fields) return fields_before(a.fields, b.fields);
    const auto rule = [](const PasswordItem& i) {
        return std::tie(i.password_rule.preset, i.password_rule.length, i.password_rule.sets,
                        i.password_rule.symbols, i.password_rule.exclude_ambiguous);
    };
    if (rule(a) != rule(b)) return rule(a) < rule(b);
    return std::lexicographical_compare(a.history.begin(), a.history.end(), b.history.begin(),
                                        b.history.end(), [](const auto& x, const auto& y) {
                                            if (x.changed_at != y.changed_at)
                                                return x.changed_at < y.changed_at;
                                            return history_before(x, y);
                                        });
}

// Whether `a` is the later change of the two: the later `updatedAt`, the values on a tie.
bool is_later(const PasswordItem& a, Place pa, const PasswordItem& b, Place pb) {
    const int order = compare_times(a.updated_at, b.updated_at);
    if (order != 0) return order > 0;
    if (!(a == b)) return item_before(b, a);
    return pa > pb;
}

// One member taken three-way: the side that changed it against the base, or when both changed it
// to different values the later one's (`a`), and a conflict.
template <typename T>
T merge_member(const T& base, const T& a, const T& b, bool& conflict) {
    if (a == b) return a;
    if (a == base) return b;
    if (b == base) return a;
    conflict = true;
    return a;
}

// Fields by label: the n-th field of a label on one side matches the n-th of that label on the
// other, so two fields with the same label are not folded into one.
using FieldKey = std::pair<std::string, std::size_t>;

std::vector<std::pair<FieldKey, const EntryField*>> keyed_fields(
    const std::vector<EntryField>& fs) {
    std::map<std::string, std::size_t> seen;
    std::vector<std::pair<FieldKey, const EntryField*>> keyed;
    keyed.reserve(fs.size());
    for (const EntryField& field : fs)
        keyed.push_back({{field.label, seen[field.label]++}, &field});
    return keyed;
}

std::vector<EntryField> merge_fields(const std::vector<EntryField>& base,
                                     const std::vector<EntryField>& later,
                                     const std::vector<EntryField>& earlier,
                                     std::vector<std::string>& conflicts) {
    const auto kb = keyed_fields(base), kl = keyed_fields(later), ke = keyed_fields(earlier);
    const auto find = [](const auto& keyed, const FieldKey& key) -> std::optional<EntryField> {
        for (const auto& [k, field] : keyed)
            if (k == key) return *field;
        return std::nullopt;
    };
    std::vector<FieldKey> order;
    order.reserve(kl.size() + ke.size());
    for (const auto& [k, field] : kl) order.push_back(k);
    for (const auto& [k, field] : ke)
        if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    std::vector<EntryField> merged;
    for (const FieldKey& key : order) {
        bool conflict = false;
        const std::optional<EntryField> value =
            merge_member(find(kb, key), find(kl, key), find(ke, key), conflict);
        if (conflict) conflicts.push_back("fields:" + key.first);
        if (value) merged.push_back(*value);
    }
    return merged;
}

// Tags as a set: one kept unless a side that had it in the base let it go; one added on either
// side is kept. The later side's order, then the other's.
std::vector<std::string> merge_tags(const std::vector<std::string>& base,
                                    const std::vector<std::string>& later,
                                    const std::vector<std::string>& earlier) {
    const auto has = [](const std::vector<std::string>& list, const std::string& tag) {
        return std::find(list.begin(), list.end(), tag) != list.end();
    };
    std::vector<std::string> merged;
    const auto consider = [&](const std::string& tag) {
        if (has(merged, tag)) return;
        if (has(base, tag) && !(has(later, tag) && has(earlier, tag))) return;
        merged.push_back(tag);
    };
    for (const std::string& tag : later) consider(tag);
    for (const std::string& tag : earlier) consider(tag);
    return merged;
}

// Both histories and the versions the merge adds, newest first, each once, at most the limit.
std::vector<HistoryVersion> merge_history(const std::vector<HistoryVersion>& a,
                                          const std::vector<HistoryVersion>& b,
                                          std::optional<HistoryVersion> added) {
    std::vector<HistoryVersion> all(a);
    all.insert(all.end(), b.begin(), b.end());
    if (added) all.push_back(std::move(*added));
    std::sort(all.begin(), all.end(), [](const HistoryVersion& x, const HistoryVersion& y) {
        const int order = compare_times(x.changed_at, y.changed_at);
        if (order != 0) return order > 0;
        return history_before(x, y);
    });
    all.erase(std::unique(all.begin(), all.end()), all.end());
    if (all.size() > kHistoryLimit) all.resize(kHistoryLimit);
    return all;
}

// The version of an entry that lost a conflict, as a history version dated by its own change.
HistoryVersion version_of(const PasswordItem& item) {
    HistoryVersion version;
    version.changed_at = item.updated_at;
    version.account = item.account;
    version.password = item.password;
    version.url = item.url;
    version.fields = item.fields;
    version.title = item.title;
    version.notes = item.notes;
    version.reading = item.reading;
    return version;
}

struct Merged {
    PasswordItem item;
    Place place = Place::absent;
    std::vector<std::string> conflicts;
};

// An entry changed on both sides: member by member against the base.
Merged merge_both(const Version& base, const Version& x, const Version& y) {
    const bool x_later = is_later(*x.item, x.place, *y.item, y.place);
    const Version& later = x_later ? x : y;
    const Version& earlier = x_later ? y : x;
    PasswordItem empty;
    empty.id = later.item->id;
    const PasswordItem& b = base.item != nullptr ? *base.item : empty;
    const PasswordItem& l = *later.item;
    const PasswordItem& e = *earlier.item;

    Merged merged;
    PasswordItem& out = merged.item;
    out.id = l.id;
    const auto member = [&](auto field, const char* name) {
        bool conflict = false;
        out.*field = merge_member(b.*field, l.*field, e.*field, conflict);
        if (conflict) merged.conflicts.emplace_back(name);
    };
    member(&PasswordItem::title, "title");
    member(&PasswordItem::account, "account");
    member(&PasswordItem::password, "password");
    member(&PasswordItem::url, "url");
    member(&PasswordItem::notes, "notes");
    out.fields = merge_fields(b.fields, l.fields, e.fields, merged.conflicts);
    member(&PasswordItem::created_at, "createdAt");
    member(&PasswordItem::reading, "reading");
    member(&PasswordItem::favorite, "favorite");
    out.tags = merge_tags(b.tags, l.tags, e.tags);
    member(&PasswordItem::password_rule, "passwordRule");
    member(&PasswordItem::excluded_from_check, "excludedFromCheck");
    member(&PasswordItem::extra, "extra");
    out.updated_at = l.updated_at;

    // A change made on one side wins over the move to the trash on the other: the entry stays
    // out of it. Only when both put it there does it stay in the trash.
    if (later.place == Place::trash && earlier.place == Place::trash) {
        merged.place = Place::trash;
        bool ignored = false;
        out.deleted_at = merge_member(b.deleted_at, l.deleted_at, e.deleted_at, ignored);
    } else {
        merged.place = Place::live;
    }
    std::optional<HistoryVersion> lost;
    if (!merged.conflicts.empty()) lost = version_of(e);
    out.history = merge_history(l.history, e.history, std::move(lost));
    return merged;
}

bool changed_since(const Version& base, const Version& side) {
    if (base.item == nullptr) return true;
    return side.place != base.place || !(*side.item == *base.item);
}

// The carrier's own members (its title, members unknown here) taken three-way like an entry's.
PasswordItem merge_carrier(const PasswordItem* base, const PasswordItem* a, const PasswordItem* b) {
    if (a == nullptr) a = b != nullptr ? b : base;
    if (b == nullptr) b = a;
    // The order between the two is decided by their values, so both computers choose alike.
    if (item_before(*a, *b)) std::swap(a, b);
    const PasswordItem& o = base != nullptr ? *base : *b;
    PasswordItem carrier;
    bool ignored = false;
    carrier.id = std::string(kTrashCarrierId);
    carrier.title = merge_member(o.title, a->title, b->title, ignored);
    carrier.account = merge_member(o.account, a->account, b->account, ignored);
    carrier.password = merge_member(o.password, a->password, b->password, ignored);
    carrier.extra = merge_member(o.extra, a->extra, b->extra, ignored);
    return carrier;
}

}  // namespace

MergeResult merge_vaults(const EntryList& base, const EntryList& local, const EntryList& remote,
                         std::int64_t now_ms) {
    const Side sb = index_side(base), sl = index_side(local), sr = index_side(remote);
    const std::string now_text = std::to_string(now_ms);
    const std::int64_t oldest_kept = now_ms - kPurgedKeptDays * kDayMs;

    // Every id either side knows, in no particular order: the result is ordered afterwards.
    std::set<std::string> ids;
    for (const Side* side : {&sl, &sr}) {
        for (const auto& [id, version] : side->by_id) ids.insert(id);
        for (const auto& [id, when] : side->purged) ids.insert(id);
    }

    // One side's state of an entry, with a purge seen now: in the trash in the base, and neither
    // in that side's trash nor among its entries.
    const auto version_on = [&](const Side& side, const std::string& id, const Version& in_base) {
        Version version;
        if (const auto found = side.by_id.find(id); found != side.by_id.end())
            version = found->second;
        if (const auto mark = side.purged.find(id); mark != side.purged.end()) {
            if (time_value(mark->second) >= oldest_kept) version.purged_at = mark->second;
        } else if (version.place == Place::absent && in_base.place == Place::trash) {
            version.purged_at = now_text;
        }
        // An entry a side holds is no purged one there, whatever mark it still carries.
        if (version.place != Place::absent) version.purged_at.reset();
        return version;
    };

    std::vector<Merged> live, trash;
    std::vector<PurgedEntry> purged;
    MergeResult result;
    for (const std::string& id : ids) {
        Version vb;
        if (const auto found = sb.by_id.find(id); found != sb.by_id.end()) vb = found->second;
        const Version vl = version_on(sl, id, vb), vr = version_on(sr, id, vb);

        std::optional<Merged> kept;
        const auto keep = [&](const Version& v) { kept = Merged{*v.item, v.place, {}}; };
        if (vl.purged_at && vr.purged_at) {
            purged.push_back({id, std::max(*vl.purged_at, *vr.purged_at,
                                           [](const std::string& a, const std::string& b) {
                                               return compare_times(a, b) < 0;
                                           })});
        } else if (vl.purged_at || vr.purged_at) {
            const Version& gone = vl.purged_at ? vl : vr;
            const Version& other = vl.purged_at ? vr : vl;
            // A change made since the base, on the side that did not purge it, wins, and the entry
            // stays where that side holds it. Where the base never held the entry (the mark came
            // by way of a third computer), only the times tell whether it changed after the purge.
            const auto changed_after_purge = [&] {
                if (vb.item != nullptr) return changed_since(vb, other);
                const std::string& last =
                    compare_times(other.item->deleted_at, other.item->updated_at) > 0
                        ? other.item->deleted_at
                        : other.item->updated_at;
                return compare_times(last, *gone.purged_at) > 0;
            };
            if (other.place != Place::absent && changed_after_purge()) {
                keep(other);
            } else {
                purged.push_back({id, *gone.purged_at});
                if (vl.place != Place::absent) ++result.report.trashed;
            }
        } else if (vl.place != Place::absent || vr.place != Place::absent) {
            // A side without the entry (and without a mark) has not deleted it: the other's is
            // kept.
            const bool local_stands =
                vl.place != Place::absent && (vr.place == Place::absent || !changed_since(vb, vr) ||
                                              (vl.place == vr.place && *vl.item == *vr.item));
            const bool remote_stands =
                !local_stands && (vl.place == Place::absent || !changed_since(vb, vl));
            if (local_stands) {
                keep(vl);
            } else if (remote_stands) {
                keep(vr);
            } else {
                kept = merge_both(vb, vl, vr);
            }
        }
        if (!kept) continue;

        // What the merge did to this computer's vault.
        MergeReport& report = result.report;
        if (vl.place == Place::absent) {
            if (kept->place == Place::live) ++report.added;
        } else if (vl.place == Place::live && kept->place == Place::trash) {
            ++report.trashed;
        } else if (kept->place == Place::live &&
                   (vl.place == Place::trash || vr.place == Place::trash)) {
            // Back out of the trash, or kept out of it: a change on one side outweighed a deletion.
            ++report.restored;
        } else if (!(kept->item == *vl.item)) {
            ++report.changed;
        }
        for (std::string& member : kept->conflicts)
            report.conflicts.push_back({id, kept->item.title, std::move(member)});
        (kept->place == Place::live ? live : trash).push_back(std::move(*kept));
    }
    const auto ordered = [](std::vector<Merged>& list) {
        std::sort(list.begin(), list.end(), [](const Merged& a, const Merged& b) {
            return canonical_before(&a.item, &b.item);
        });
    };
    ordered(live);
    ordered(trash);

    EntryList& items = result.items;
    items.reserve(live.size() + 1);
    for (Merged& merged : live) items.push_back(std::move(merged.item));
    if (!trash.empty() || !purged.empty()) {
        PasswordItem carrier = merge_carrier(sb.carrier, sl.carrier, sr.carrier);
        for (Merged& merged : trash) carrier.trash.push_back(std::move(merged.item));
        carrier.purged = std::move(purged);
        items.push_back(std::move(carrier));
    }
    result.differs_from_local = !(items == local);
    return result;
}

}  // namespace kuredora
