/*
 * Turns address text into a participant identified by its normalized email, with an optional name,
 * and either memoizes that reading per exact text or appends it to a list without repeats.
 */
#include "mail/thread/participant.hpp"

#include "base/ascii.hpp"
#include "mail/address.hpp"
#include "unicode/text.hpp"

namespace qel::mail {

Participant read_participant(std::string_view text) {
    Participant participant;
    participant.email = mail::normalize_address(text);
    if (participant.email.empty()) return participant;
    std::string name = mail::display_name_of(text);
    // A name that merely repeats the address, ignoring ASCII case, is left out.
    if (!name.empty() && !base::equal_ignoring_ascii_case(name, participant.email)) participant.name = std::move(name);
    return participant;
}

const Participant& ParticipantMemo::read(std::string_view text) {
    auto it = known_.find(text);
    // References handed out earlier survive this insertion, since a rehash of an unordered_map
    // does not move its elements.
    if (it == known_.end()) it = known_.emplace(std::string(text), read_participant(text)).first;
    return it->second;
}

void add_participant(std::unordered_set<std::string>& seen, std::vector<Participant>& participants, std::string_view text) {
    Participant participant = read_participant(text);
    if (participant.email.empty() || !seen.insert(participant.email).second) return;
    participants.push_back(std::move(participant));
}

}  // namespace qel::mail
