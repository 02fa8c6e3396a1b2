// Separator-set tokenizer.
#include "DmrStrTok.h"

#include <cstring>

#include "kubmemory.h"

namespace {

bool hasSeparators(const DmrStrTok& it) { return it.separators != nullptr && it.separators[0] != '\0'; }
bool atEnd(const DmrStrTok& it) { return it.position == nullptr || it.position[0] == '\0'; }

// Start and length of the current token; the length is 0 when none remains.
const char* currentToken(const DmrStrTok& it, size_t* length) {
    // The length is 1 whatever the position holds, so callers test atEnd first.
    if (!hasSeparators(it)) {
        *length = 1;
        return it.position;
    }
    // When only separators are left, start lands on the terminator and the length becomes 0.
    const char* start = it.position + std::strspn(it.position, it.separators);
    *length = std::strcspn(start, it.separators);
    return start;
}

}  // namespace

DmrStrTok DmrStrTokIterator(const char* text, const char* separators) { return DmrStrTok{text, separators}; }

// The iterator is passed by value, so the caller's copy does not move.
int DmrStrTokIterHasNext(DmrStrTok it) {
    if (atEnd(it)) return 0;
    size_t length = 0;
    currentToken(it, &length);
    return length > 0 ? 1 : 0;
}

char* DmrStrTokIterGet(DmrStrTok it) {
    if (atEnd(it)) return nullptr;
    size_t length = 0;
    const char* start = currentToken(it, &length);
    // Text remained, but it was all separators.
    if (length == 0) return nullptr;
    auto* token = static_cast<char*>(KubMemoryMalloc(length + 1));
    if (token == nullptr) return nullptr;
    std::memcpy(token, start, length);
    token[length] = '\0';
    return token;
}

DmrStrTok DmrStrTokIterNext(DmrStrTok it) {
    if (atEnd(it)) return it;
    size_t length = 0;
    const char* start = currentToken(it, &length);
    // Stops right after the token, and the next scan skips the separators: in "a, b" with ", " the
    // position is 1 and then 4.
    it.position = start + length;
    return it;
}
