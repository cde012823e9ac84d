// The JSON type the host builds and reads its messages with.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace rimuhost {

// Members keep the order in which they were added, so the host's texts read naturally.
using Json = nlohmann::ordered_json;

// Strict parse: false for any text that is not exactly one valid JSON value.
inline bool parseStrict(std::string_view text, Json *out) {
    *out = Json::parse(text.begin(), text.end(), nullptr, false);
    return !out->is_discarded();
}

} // namespace rimuhost

namespace rimuhost {

// Compact text; bytes that are not UTF-8 become U+FFFD rather than failing the dump.
inline std::string dumpCompact(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Typed member reads that never throw: false when the member is missing or of another kind.
inline const Json *findMember(const Json &object, const char *name) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

inline bool getInteger(const Json &object, const char *name, int64_t *out) {
    const Json *member = findMember(object, name);
    if (member == nullptr || !member->is_number_integer()) {
        return false;
    }
    *out = member->is_number_unsigned() ? static_cast<int64_t>(member->get<uint64_t>())
                                        : member->get<int64_t>();
    return true;
}

inline bool getText(const Json &object, const char *name, std::string *out) {
    const Json *member = findMember(object, name);
    if (member == nullptr || !member->is_string()) {
        return false;
    }
    *out = member->get<std::string>();
    return true;
}

} // namespace rimuhost
