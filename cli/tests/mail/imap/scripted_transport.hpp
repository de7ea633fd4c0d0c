#pragma once
// An in-memory IMAP peer: plays back the server's bytes and records what the client wrote.

#include <algorithm>
#include <cstring>
#include <string>

#include "mail/imap/transport.hpp"

namespace qel::test {

class ScriptedTransport : public imap::Transport {
public:
    explicit ScriptedTransport(std::string server, std::string* written = nullptr, size_t chunk = 7)
        : server_(std::move(server)), written_(written), chunk_(chunk) {}

    std::optional<size_t> read(char* buffer, size_t size, imap::ImapError&) override {
        size_t n = std::min({size, chunk_, server_.size() - pos_});  // small chunks exercise refills
        std::memcpy(buffer, server_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    bool write(std::string_view data, imap::ImapError&) override {
        if (written_) written_->append(data);
        return true;
    }

private:
    std::string server_;
    size_t pos_ = 0;
    std::string* written_;
    size_t chunk_;
};

}  // namespace qel::test
