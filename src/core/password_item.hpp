#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "secure_memory.hpp"

namespace kuredora {

// One extra text of an entry ("取引暗証番号"): a secret unless the user says otherwise.
struct EntryField {
    std::string label;
    std::string value;
    bool secret = true;

    // The members this version does not know (written by a later one), as one compact JSON text
    // `"name":value,...`, written back after the known members so that they survive a save.
    std::string extra{};

    bool operator==(const EntryField&) const = default;
};

// What an entry held before a change replaced it: the values it is kept for (the account, the
// password, the address and the secret extra fields of that time), with when they were replaced.
struct HistoryVersion {
    // Milliseconds since the epoch as a decimal text.
    std::string changed_at;
    std::string account;
    std::string password;
    std::string url{};
    std::vector<EntryField> fields{};

    // The members this version does not know (written by a later one), as one compact JSON text
    // `"name":value,...`, written back after the known members so that they survive a save.
    std::string extra{};

    // Kept only by a version a merge made of the losing side of a conflict, whose every member
    // is kept; written only when set (after the others), so a version without them is written as
    // before they existed.
    std::string title{};
    std::string notes{};
    std::string reading{};

    bool operator==(const HistoryVersion&) const = default;
};

// The one entry that holds the deleted entries, under this id. An earlier program version shows it
// as a single entry titled as the trash and skips the member it does not know, so it never shows a
// deleted entry as a live one.
// How the password generator is to make this entry's password, when the site wants something else
// than the default (digits only for a PIN, no `<` or `&`, at most 8 characters). The page gives the
// meaning; the core keeps the shape: a record written whole, every member in this order.
struct PasswordRule {
    // The choice it started from: "standard", "alphanumeric", "digits" or "symbols".
    std::string preset;
    int length = 0;
    // The character sets drawn from: "lower", "upper", "digits", "symbols".
    std::vector<std::string> sets{};
    // The symbols the "symbols" set stands for.
    std::string symbols{};
    // Whether 0/O and 1/l/I are left out.
    bool exclude_ambiguous = false;

    bool operator==(const PasswordRule&) const = default;
};

inline constexpr std::string_view kTrashCarrierId = "kuredora-trash";

// An entry purged from the trash on one computer, remembered so that a merge with a computer that
// still holds it in its trash does not bring it back. Kept on the trash carrier for
// kPurgedKeptDays, then dropped: a computer away for longer may bring the entry back.
struct PurgedEntry {
    std::string id;
    // Milliseconds since the epoch as a decimal text.
    std::string purged_at;

    // The members this version does not know (written by a later one), as one compact JSON text.
    std::string extra{};

    bool operator==(const PurgedEntry&) const = default;
};

inline constexpr int kPurgedKeptDays = 180;

struct PasswordItem {
    std::string id;
    std::string title;
    std::string account;
    std::string password;

    // Optional members: written after the four, each only when it holds something, so an entry
    // without them is written exactly as one from before they existed.
    std::string url{};
    std::string notes{};
    std::vector<EntryField> fields{};
    // Milliseconds since the epoch as a decimal text, as the page's ids are; empty when unknown
    // (an entry from an earlier vault).
    std::string created_at{};
    std::string updated_at{};
    // Earlier values, newest first.
    std::vector<HistoryVersion> history{};
    // When the entry went into the trash; set only on an entry in the trash.
    std::string deleted_at{};
    // The deleted entries; held only by the trash carrier, never by an entry inside it.
    std::vector<PasswordItem> trash{};
    // How the title reads (kana), for sorting only: a kanji title has no order of its own.
    std::string reading{};
    // Listed first, in every order.
    bool favorite = false;
    // The user's own groups (銀行, 通販), in the order given; the list can be narrowed to one.
    std::vector<std::string> tags{};
    // Stored only when the user chose other than the generator's default for this entry.
    PasswordRule password_rule{};
    // Taken out of the health check by the user (a bank that insists on a 4-digit PIN): the check
    // names it only as left out, never among its findings.
    bool excluded_from_check = false;
    // The entries purged from the trash lately; held only by the trash carrier.
    std::vector<PurgedEntry> purged{};

    // The members this version does not know (written by a later one), as one compact JSON text
    // `"name":value,...`, written back after the known members so that they survive a save.
    std::string extra{};

    bool operator==(const PasswordItem&) const = default;
};

using EntryList = std::vector<PasswordItem>;

// Whether the entry is the trash's carrier: its id, and a trash or purged entries. An entry with
// the id and neither (an earlier version let the user edit the carrier, and dropped the members it
// did not know) is a live entry like any other, never hidden.
inline bool is_trash_carrier(const PasswordItem& item) {
    return item.id == kTrashCarrierId && (!item.trash.empty() || !item.purged.empty());
}

// The entry list's one JSON form: compact, members in the order id, title, account, password,
// then the optional members that are set, in their listed order, then the members kept unknown. The
// result is sized exactly before it is written, so no partial copy of it is ever freed unwiped.
// Fails only for text that is not valid UTF-8.
Result<SecretBytes> encode_entry_list(const EntryList& items);

// Reads an entry-list text strictly: a JSON array of objects, members in any order, unknown
// members kept (the first of a repeated one), each of the four members present once as a string,
// nothing but white space after the array. An optional member is read when it is well-formed; one
// that is not (of the wrong kind, repeated, a text that is not well-formed text) is dropped alone,
// a list element that is not well-formed is dropped alone, and so is a value nested deeper than
// kMaxUnknownDepth below its shape, so a damaged extra never costs the entry. `unreadable`, when
// given, counts what was dropped. An error never repeats a value of the text.
Result<EntryList> decode_entry_list(std::string_view text, std::size_t* unreadable = nullptr);

// The same rules for a list that has already been parsed (a command argument), except that an
// optional member that is not well-formed is refused, so that nothing the page did not mean is
// written (unknown members are kept, as they came from the vault). Null stands for an absent
// optional member. The strings are moved out of `value` and their old storage wiped.
// `refused`, when given, tells which entry a refusal is about, so that the user hears of it.
struct RefusedEntry {
    // Counted from 1, in the list's order.
    std::size_t position = 0;
    // Empty when the entry had none.
    std::string title;
};
Result<EntryList> take_entry_list(nlohmann::json& value, RefusedEntry* refused = nullptr);

// The optional members for a table of texts (the CSV export): how many there are, each one's name,
// whether an entry holds it, whether a table has a column for it at all (the history and the trash
// are no cells of a row), and its value as one text, a text member as itself and any other as its
// JSON. The text is sized exactly once, so no grown copy of a secret is freed unwiped; the caller
// wipes it.
std::size_t optional_member_count();
std::string_view optional_member_name(std::size_t member);
bool optional_member_is_set(const PasswordItem& item, std::size_t member);
bool optional_member_is_column(std::size_t member);
std::string optional_member_text(const PasswordItem& item, std::size_t member);

// Overwrites every text of every entry, then empties the list.
void wipe(EntryList& items);

}  // namespace kuredora
