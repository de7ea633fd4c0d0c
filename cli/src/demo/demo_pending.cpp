// TEMPORARY: see demo_pending.hpp.

#include "demo/demo_pending.hpp"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "utils/address.hpp"
#include "utils/base64.hpp"
#include "utils/text.hpp"

namespace qel::demo::pending {

namespace {

constexpr const char* month_names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* day_abbr[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_abbr[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == ',') {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<int64_t> parse_rfc2822_date(std::string_view text) {
    auto w = words(text);
    size_t i = 0;
    if (i < w.size() && !all_digits(w[i])) ++i;  // weekday
    if (i + 3 >= w.size()) return std::nullopt;
    if (!all_digits(w[i]) || w[i].size() > 2) return std::nullopt;
    unsigned day = static_cast<unsigned>(std::stoi(w[i]));
    std::string month = utils::to_lower_ascii(w[i + 1]).substr(0, 3);
    unsigned mon = 0;
    for (unsigned m = 0; m < 12; ++m) {
        if (month == month_names[m]) mon = m + 1;
    }
    if (mon == 0 || !all_digits(w[i + 2]) || w[i + 2].size() > 4) return std::nullopt;
    int64_t year = std::stoi(w[i + 2]);
    const std::string& clock = w[i + 3];
    if (clock.size() < 5 || clock[2] != ':') return std::nullopt;
    if (!all_digits(clock.substr(0, 2)) || !all_digits(clock.substr(3, 2))) return std::nullopt;
    int64_t hh = std::stoi(clock.substr(0, 2));
    int64_t mm = std::stoi(clock.substr(3, 2));
    int64_t ss = 0;
    if (clock.size() == 8 && clock[5] == ':' && all_digits(clock.substr(6, 2))) ss = std::stoi(clock.substr(6, 2));
    int64_t offset = 0;
    if (i + 4 < w.size()) {
        const std::string& zone = w[i + 4];
        if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && all_digits(zone.substr(1))) {
            offset = std::stoi(zone.substr(1, 2)) * 3600 + std::stoi(zone.substr(3, 2)) * 60;
            if (zone[0] == '-') offset = -offset;
        }
    }
    if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60) return std::nullopt;
    return days_from_civil(year, mon, day) * 86400 + hh * 3600 + mm * 60 + ss - offset;
}

std::string format_rfc2822_time(int64_t timestamp) {
    if (timestamp == 0) return "-";
    std::time_t t = static_cast<std::time_t>(timestamp);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return "-";
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}{:02}{:02}", day_abbr[tm.tm_wday], tm.tm_mday,
                       month_abbr[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                       (off % 3600) / 60);
}

std::string inline_cid_images(std::string_view html, const std::vector<mail::MessageAttachment>& attachments) {
    std::string out(html);
    for (const auto& a : attachments) {
        if (!a.content_id) continue;
        const std::string ref = "cid:" + *a.content_id;
        const std::string data = "data:" + a.mime_type + ";base64," + utils::base64_encode(a.data);
        size_t pos = 0;
        while ((pos = out.find(ref, pos)) != std::string::npos) {
            out.replace(pos, ref.size(), data);
            pos += data.size();
        }
    }
    return out;
}

std::string sanitize_html(std::string_view html, bool) { return std::string(html); }

std::vector<mail::SenderSummary> aggregate_senders(const std::vector<mail::EmailSummary>& emails, uint32_t number,
                                                   cli::SenderSort sort) {
    struct Acc {
        mail::SenderSummary summary;
        std::unordered_set<std::string> names;
    };
    std::vector<Acc> groups;
    std::unordered_map<std::string, size_t> index;
    for (const auto& e : emails) {
        std::string key = utils::to_lower(e.sender_email);
        auto [it, fresh] = index.emplace(key, groups.size());
        if (fresh) {
            Acc acc;
            acc.summary.sender_email = e.sender_email;
            acc.summary.latest_subject = e.subject;
            acc.summary.latest_timestamp = e.timestamp;
            groups.push_back(std::move(acc));
        }
        Acc& acc = groups[it->second];
        acc.summary.email_count++;
        if (!e.read) acc.summary.unread_count++;
        if (e.is_newsletter) acc.summary.newsletter_count++;
        acc.summary.emails.push_back({e.uid, e.timestamp, e.subject, e.read, e.is_newsletter});
        std::string name = utils::display_name_of(e.sender);
        if (!name.empty()) acc.names.insert(name);
        if (e.timestamp > acc.summary.latest_timestamp) {
            acc.summary.latest_timestamp = e.timestamp;
            acc.summary.latest_subject = e.subject;
        }
    }
    std::vector<mail::SenderSummary> out;
    for (auto& acc : groups) {
        auto& s = acc.summary;
        s.sender = acc.names.size() == 1 ? *acc.names.begin() : s.sender_email;
        s.organization = utils::email_domain(s.sender_email);
        s.is_newsletter = s.email_count != 0 && s.newsletter_count == s.email_count;
        s.is_mixed = s.newsletter_count != 0 && s.newsletter_count < s.email_count;
        std::stable_sort(s.emails.begin(), s.emails.end(),
                         [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
        out.push_back(std::move(s));
    }
    std::stable_sort(out.begin(), out.end(), [sort](const auto& a, const auto& b) {
        switch (sort) {
            case cli::SenderSort::Unread:
                if ((a.unread_count > 0) != (b.unread_count > 0)) return a.unread_count > 0;
                return a.latest_timestamp > b.latest_timestamp;
            case cli::SenderSort::Count:
                if (a.email_count != b.email_count) return a.email_count > b.email_count;
                return a.latest_timestamp > b.latest_timestamp;
            case cli::SenderSort::Recent: break;
        }
        return a.latest_timestamp > b.latest_timestamp;
    });
    if (out.size() > number) out.resize(number);
    return out;
}

std::string_view mode_label(const SyncMode& mode) {
    switch (mode.kind) {
        case SyncMode::Kind::Window: return "window";
        case SyncMode::Kind::FillMissing: return "fill-missing";
        case SyncMode::Kind::RefreshFlags: return "refresh-flags";
        case SyncMode::Kind::TargetedUids: return "targeted";
    }
    return "window";
}

}  // namespace qel::demo::pending
