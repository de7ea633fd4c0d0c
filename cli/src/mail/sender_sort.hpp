#pragma once
// The orders in which the sender aggregation ranks senders, and their names.

#include <string>

namespace qel::mail {

enum class SenderSort { Recent, Unread, Count };

// "recent", "unread", "count".
inline std::string fmt_sender_sort(SenderSort sort) {
    switch (sort) {
        case SenderSort::Recent: return "recent";
        case SenderSort::Unread: return "unread";
        case SenderSort::Count: return "count";
    }
    return "recent";
}

}  // namespace qel::mail
