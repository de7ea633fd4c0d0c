#pragma once
// One participant of a conversation, and how a conversation collects them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qel::mail {

struct Participant {
    std::optional<std::string> name;  // absent when the address text carried none
    std::string email;                // bare lower-case address, unique within a conversation

    bool operator==(const Participant&) const = default;
};

// The participant an address text ("Name <addr>" or "addr") names; `email` is empty when it
// names no address.
Participant read_participant(std::string_view text);

// Remembers what each address text read as. Threading a mailbox meets the same few hundred
// correspondents over and over; reading each text once keeps participants cheap.
class ParticipantMemo {
public:
    // The reading of the text; the reference stays valid as long as the memo lives.
    const Participant& read(std::string_view text);

private:
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Participant, TextHash, std::equal_to<>> known_;
};

// Adds the participant named by one address text unless its address is empty or already in
// `seen`: the first occurrence of an address wins, with its name.
void add_participant(std::unordered_set<std::string>& seen, std::vector<Participant>& participants, std::string_view text);

}  // namespace qel::mail
