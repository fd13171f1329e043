#pragma once
// How the values of an entry's optional members are written and read: one codec per value type
// (a text, a flag, a list, a record such as an extra field). A record lists its members once, in
// `RecordMembers`; the entry's own optional members are listed once in password_item.cpp.
//
// Writing is sized first and then done in place, as for the four fixed members, so that no grown
// copy of a secret is ever freed unwiped. Reading takes the texts out of a parsed value (moved,
// the old storage wiped). A strict read (a command's argument) refuses the first thing it cannot
// use; a lenient read (a stored vault) drops a list element it cannot use, keeps the rest and
// counts what it dropped.
//
// Members a record does not know (written by a later version of the program) are kept, not
// dropped: each record holds them as one compact JSON text, `"name":value,...`, written back after
// the members it knows, so a vault from a newer version survives a save by this one.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json_text.hpp"
#include "secure_memory.hpp"
#include "utf8.hpp"

namespace kuredora::entry_codec {

// How a value is read: strictly, refusing what is not well-formed, or leniently, dropping it and
// counting it (the page says how many values of a vault could not be read).
class Reading {
public:
    static Reading strictly() { return Reading(true, nullptr); }
    static Reading leniently(std::size_t* dropped) { return Reading(false, dropped); }
    bool strict() const { return strict_; }
    bool lenient() const { return !strict_; }
    // Something was left out: a member, a list element, a value nested too deep.
    void drop() const {
        if (dropped_ != nullptr) ++*dropped_;
    }

private:
    Reading(bool strict, std::size_t* dropped) : strict_(strict), dropped_(dropped) {}
    bool strict_;
    std::size_t* dropped_;
};

// How deep a member unknown to this version may nest. Deeper values are left out (and counted), so
// writing one back never costs unbounded recursion.
inline constexpr std::size_t kMaxUnknownDepth = 64;

// Overwrites every text of a parsed value that is let go of.
inline void wipe_value(nlohmann::json& value) noexcept {
    if (auto* text = value.get_ptr<nlohmann::json::string_t*>()) {
        kuredora::wipe(*text);
    } else if (auto* list = value.get_ptr<nlohmann::json::array_t*>()) {
        for (nlohmann::json& element : *list) wipe_value(element);
    } else if (auto* map = value.get_ptr<nlohmann::json::object_t*>()) {
        for (auto& [key, element] : *map) wipe_value(element);
    }
}

namespace detail {

// The compact size of a value, or 0 when it nests deeper than `depth_left` containers.
inline std::size_t unknown_value_size(const nlohmann::json& value, std::size_t depth_left) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::string:
            return json_text::quoted_size(value.get_ref<const json::string_t&>());
        case json::value_t::array: {
            if (depth_left == 0) return 0;
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const json& element : value) {
                const std::size_t part = unknown_value_size(element, depth_left - 1);
                if (part == 0) return 0;
                size += part;
            }
            return size;
        }
        case json::value_t::object: {
            if (depth_left == 0) return 0;
            std::size_t size = 2 + (value.empty() ? 0 : value.size() - 1);
            for (const auto& [key, element] : value.get_ref<const json::object_t&>()) {
                const std::size_t part = unknown_value_size(element, depth_left - 1);
                if (part == 0) return 0;
                size += json_text::quoted_size(key) + 1 + part;
            }
            return size;
        }
        case json::value_t::binary:
        case json::value_t::discarded: return 0;
        default: {
            // A number, a flag or null: as nlohmann writes it (a number may be a secret).
            std::string text = value.dump();
            const std::size_t size = text.size();
            kuredora::wipe(text);
            return size;
        }
    }
}

// Writes a value compactly with the writer's string escaping; its size was checked above.
inline char* write_unknown_value(char* out, const nlohmann::json& value) {
    using nlohmann::json;
    switch (value.type()) {
        case json::value_t::string:
            return json_text::write_quoted(out, value.get_ref<const json::string_t&>());
        case json::value_t::array: {
            *out++ = '[';
            bool first = true;
            for (const json& element : value) {
                if (!first) *out++ = ',';
                first = false;
                out = write_unknown_value(out, element);
            }
            *out++ = ']';
            return out;
        }
        case json::value_t::object: {
            *out++ = '{';
            bool first = true;
            for (const auto& [key, element] : value.get_ref<const json::object_t&>()) {
                if (!first) *out++ = ',';
                first = false;
                out = json_text::write_quoted(out, key);
                *out++ = ':';
                out = write_unknown_value(out, element);
            }
            *out++ = '}';
            return out;
        }
        default: {
            std::string text = value.dump();
            for (const char c : text) *out++ = c;
            kuredora::wipe(text);
            return out;
        }
    }
}

}  // namespace detail

// Adds one member this version does not know to a record's kept members, `"name":value` after
// those already there, and wipes the value's texts. An empty answer means kept; a value nested
// deeper than kMaxUnknownDepth is refused when reading strictly and otherwise left out and counted.
inline std::string keep_unknown_member(std::string& kept, std::string_view name,
                                       nlohmann::json& value, Reading reading) {
    const std::size_t value_size = detail::unknown_value_size(value, kMaxUnknownDepth);
    if (value_size == 0) {
        wipe_value(value);
        if (reading.strict()) return "nested too deep in member `" + std::string(name) + "`";
        reading.drop();
        return {};
    }
    const std::size_t start = kept.empty() ? 0 : kept.size() + 1;
    std::string grown(start + json_text::quoted_size(name) + 1 + value_size, '\0');
    char* out = grown.data();
    if (!kept.empty()) {
        for (const char c : kept) *out++ = c;
        *out++ = ',';
    }
    out = json_text::write_quoted(out, name);
    *out++ = ':';
    detail::write_unknown_value(out, value);
    kuredora::wipe(kept);
    kept = std::move(grown);
    wipe_value(value);
    return {};
}

// The kept members' share of a record's written size, and their writing after the known ones.
inline std::size_t unknown_members_size(const std::string& kept) {
    return kept.empty() ? 0 : 1 + kept.size();
}
inline char* write_unknown_members(char* out, const std::string& kept) {
    if (kept.empty()) return out;
    *out++ = ',';
    for (const char c : kept) *out++ = c;
    return out;
}

// A record's member: its name, where it lives, whether a record without it is incomplete
// (otherwise the member keeps the record's default), and whether it is written only when set (a
// member added to a record later, so that a record without it is written as before it existed).
template <typename Record, typename Value>
struct RecordMember {
    using value_type = Value;
    std::string_view name;
    Value Record::*member;
    bool required;
    bool only_when_set = false;
};

template <typename Record, typename Value>
constexpr RecordMember<Record, Value> required(std::string_view name, Value Record::*member) {
    return {name, member, true};
}

template <typename Record, typename Value>
constexpr RecordMember<Record, Value> defaulted(std::string_view name, Value Record::*member) {
    return {name, member, false};
}

template <typename Record, typename Value>
constexpr RecordMember<Record, Value> when_set(std::string_view name, Value Record::*member) {
    return {name, member, false, true};
}

// Specialised for each record type with `static constexpr auto list = std::make_tuple(…)`.
template <typename Record>
struct RecordMembers;

template <typename T>
struct Codec;

template <>
struct Codec<std::string> {
    static bool is_set(const std::string& value) { return !value.empty(); }
    static bool valid(const std::string& value) { return utf8::is_valid(value); }
    static std::size_t size(const std::string& value) { return json_text::quoted_size(value); }
    static char* write(char* out, const std::string& value) {
        return json_text::write_quoted(out, value);
    }
    // An empty answer means taken; otherwise why not. The kind alone is named, never the value.
    static std::string take(nlohmann::json& value, std::string& into, Reading) {
        if (!value.is_string())
            return json_text::invalid_type(json_text::describe_kind(value), "a string");
        auto& source = value.get_ref<std::string&>();
        into = std::move(source);
        kuredora::wipe(source);
        return {};
    }
    static void wipe(std::string& value) noexcept { kuredora::wipe(value); }
};

template <>
struct Codec<bool> {
    static bool is_set(bool value) { return value; }
    static bool valid(bool) { return true; }
    static std::size_t size(bool value) { return value ? 4 : 5; }
    static char* write(char* out, bool value) {
        for (const char c : std::string_view(value ? "true" : "false")) *out++ = c;
        return out;
    }
    static std::string take(nlohmann::json& value, bool& into, Reading) {
        if (!value.is_boolean())
            return json_text::invalid_type(json_text::describe_kind(value), "a boolean");
        into = value.get<bool>();
        return {};
    }
    static void wipe(bool& value) noexcept { value = false; }
};

// A whole number (the generator's length), written in decimal. Only a JSON integer that fits is
// taken: 16.0 or "16" is not one.
template <>
struct Codec<int> {
    static bool is_set(int value) { return value != 0; }
    static bool valid(int) { return true; }
    static std::size_t size(int value) { return decimal(value).second; }
    static char* write(char* out, int value) {
        const auto [digits, count] = decimal(value);
        for (std::size_t i = 0; i < count; ++i) *out++ = digits[i];
        return out;
    }
    static std::string take(nlohmann::json& value, int& into, Reading) {
        if (!value.is_number_integer())
            return json_text::invalid_type(json_text::describe_kind(value), "an integer");
        constexpr std::int64_t kMax = std::numeric_limits<int>::max();
        constexpr std::int64_t kMin = std::numeric_limits<int>::min();
        const bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)
                : value.get<std::int64_t>() >= kMin && value.get<std::int64_t>() <= kMax;
        if (!fits) return "integer out of range";
        into = value.get<int>();
        return {};
    }
    static void wipe(int& value) noexcept { value = 0; }

private:
    // Eleven places hold any int with its sign.
    static std::pair<std::array<char, 11>, std::size_t> decimal(int value) {
        std::array<char, 11> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
        return {digits, static_cast<std::size_t>(end - digits.data())};
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static bool is_set(const std::vector<T>& list) { return !list.empty(); }
    static bool valid(const std::vector<T>& list) {
        for (const T& element : list)
            if (!Codec<T>::valid(element)) return false;
        return true;
    }
    static std::size_t size(const std::vector<T>& list) {
        std::size_t size = 2 + (list.empty() ? 0 : list.size() - 1);
        for (const T& element : list) size += Codec<T>::size(element);
        return size;
    }
    static char* write(char* out, const std::vector<T>& list) {
        *out++ = '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i > 0) *out++ = ',';
            out = Codec<T>::write(out, list[i]);
        }
        *out++ = ']';
        return out;
    }
    static std::string take(nlohmann::json& value, std::vector<T>& into, Reading reading) {
        if (!value.is_array())
            return json_text::invalid_type(json_text::describe_kind(value), "a sequence");
        into.reserve(value.size());
        for (auto& element : value) {
            T taken{};
            std::string failure = Codec<T>::take(element, taken, reading);
            if (failure.empty()) {
                into.push_back(std::move(taken));
                continue;
            }
            Codec<T>::wipe(taken);
            if (reading.strict()) {
                wipe(into);
                return failure;
            }
            reading.drop();
        }
        return {};
    }
    static void wipe(std::vector<T>& list) noexcept {
        for (T& element : list) Codec<T>::wipe(element);
        list.clear();
    }
};

template <typename Record>
requires requires {
    RecordMembers<Record>::list;
}
struct Codec<Record> {
    template <typename Visit>
    static void each(Visit&& visit) noexcept(
        noexcept(visit(std::get<0>(RecordMembers<Record>::list)))) {
        std::apply([&](const auto&... member) { (visit(member), ...); },
                   RecordMembers<Record>::list);
    }
    template <typename Member>
    using ValueOf = typename Member::value_type;

    // Whether the record keeps the members it does not know (`extra`, see above).
    static constexpr bool kKeepsUnknown = requires(Record r) { r.extra; };

    static bool is_set(const Record& record) { return !(record == Record{}); }
    static bool valid(const Record& record) {
        bool ok = true;
        if constexpr (kKeepsUnknown) ok = utf8::is_valid(record.extra);
        each([&](const auto& m) {
            ok = ok && Codec<ValueOf<std::remove_cvref_t<decltype(m)>>>::valid(record.*m.member);
        });
        return ok;
    }
    template <typename Member>
    static bool written(const Member& m, const Record& record) {
        return !m.only_when_set || Codec<ValueOf<Member>>::is_set(record.*m.member);
    }
    // Every member is written, in the listed order, but one written only when set.
    static std::size_t size(const Record& record) {
        std::size_t size = 2;
        std::size_t count = 0;
        each([&](const auto& m) {
            using Value = ValueOf<std::remove_cvref_t<decltype(m)>>;
            if (!written(m, record)) return;
            ++count;
            size += json_text::quoted_size(m.name) + 1 + Codec<Value>::size(record.*m.member);
        });
        if (count > 1) size += count - 1;
        if constexpr (kKeepsUnknown) size += unknown_members_size(record.extra);
        return size;
    }
    static char* write(char* out, const Record& record) {
        *out++ = '{';
        bool first = true;
        each([&](const auto& m) {
            using Value = ValueOf<std::remove_cvref_t<decltype(m)>>;
            if (!written(m, record)) return;
            if (!first) *out++ = ',';
            first = false;
            out = json_text::write_quoted(out, m.name);
            *out++ = ':';
            out = Codec<Value>::write(out, record.*m.member);
        });
        if constexpr (kKeepsUnknown) out = write_unknown_members(out, record.extra);
        *out++ = '}';
        return out;
    }
    // A record is taken whole or not at all; members it does not know are kept when it keeps
    // them, otherwise skipped.
    static std::string take(nlohmann::json& value, Record& into, Reading reading) {
        if (!value.is_object())
            return json_text::invalid_type(json_text::describe_kind(value), "a map");
        std::string failure;
        each([&](const auto& m) {
            using Value = ValueOf<std::remove_cvref_t<decltype(m)>>;
            if (!failure.empty()) return;
            const auto found = value.find(m.name);
            if (found == value.end() || found->is_null()) {
                if (m.required) failure = "missing field `" + std::string(m.name) + "`";
                return;
            }
            failure = Codec<Value>::take(*found, into.*m.member, reading);
        });
        if constexpr (kKeepsUnknown) {
            for (auto& [name, member] : value.get_ref<nlohmann::json::object_t&>()) {
                if (!failure.empty()) break;
                if (!known(name)) failure = keep_unknown_member(into.extra, name, member, reading);
            }
        }
        if (!failure.empty()) wipe(into);
        return failure;
    }
    static bool known(std::string_view name) {
        bool found = false;
        each([&](const auto& m) { found = found || m.name == name; });
        return found;
    }
    static void wipe(Record& record) noexcept {
        if constexpr (kKeepsUnknown) kuredora::wipe(record.extra);
        each([&](const auto& m) {
            using Value = ValueOf<std::remove_cvref_t<decltype(m)>>;
            Codec<Value>::wipe(record.*m.member);
        });
    }
};

}  // namespace kuredora::entry_codec
