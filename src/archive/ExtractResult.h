// What an archive extraction gives back: whether every entry came out and moved in, and why not.
#pragma once
#include <string>

struct ExtractResult {
    bool whole = false;
    // Why the archive did not come out whole: one or more sentences, each ending with a full
    // stop ("The password is wrong."); empty when it did.
    std::string reason;

    explicit operator bool() const { return whole; }
};
