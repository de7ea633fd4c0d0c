// Writing replies: compact JSON, keys in record order, texts as UTF-8 with only the double quote,
// the backslash and control characters escaped.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nuvra::qel_cli {

using OrderedJson = nlohmann::ordered_json;

inline std::string dump_compact(const OrderedJson& j) {
    return j.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

template <class T>
OrderedJson optional_value(const std::optional<T>& v) {
    return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

}  // namespace nuvra::qel_cli
