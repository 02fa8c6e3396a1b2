// Tokenizer over a borrowed text, with optional grouping by double quotes.
#include <cstring>

#include "cxstringbuff.h"
#include "kubmemory.h"

namespace {

constexpr int kBeforeFirst = -1;
constexpr int kExhausted = -9;

bool isDelimiter(const CxStringTok* tok, char ch) {
    return tok->delimiters != nullptr && ch != '\0' && std::strchr(tok->delimiters, ch) != nullptr;
}

void markExhausted(CxStringTok* tok) {
    tok->tokenStart = kExhausted;
    tok->tokenEnd = kExhausted;
}

}  // namespace

// An iterator already standing on the first token.
CxStringTok CxStringTokIterator(const char* text, const char* delimiters, int quoteMode) {
    CxStringTok tok{};
    tok.text = text;
    tok.textLength = text == nullptr ? 0 : static_cast<int>(strnlen(text, 0x7FFFFFFF));
    tok.delimiters = delimiters;
    tok.quoteMode = quoteMode;
    tok.tokenStart = kBeforeFirst;
    tok.tokenEnd = kBeforeFirst;
    CxStringTokIterNext(&tok);
    return tok;
}

// 1 while the iterator stands on a token.
int CxStringTokIterHasNext(const CxStringTok* tok) {
    return tok != nullptr && tok->tokenStart != kExhausted ? 1 : 0;
}

// A heap copy of the current token; quote mode leaves the quotes out.
char* CxStringTokIterGet(const CxStringTok* tok) {
    if (tok == nullptr || tok->text == nullptr || tok->tokenStart < 0 ||
        tok->tokenEnd < tok->tokenStart)
        return nullptr;
    const int span = tok->tokenEnd - tok->tokenStart;
    char* copy = static_cast<char*>(KubMemoryMalloc(span + 1));
    if (copy == nullptr) return nullptr;
    int n = 0;
    for (int i = tok->tokenStart; i < tok->tokenEnd; ++i) {
        const char ch = tok->text[i];
        if (tok->quoteMode != 0 && ch == '"') continue;
        copy[n++] = ch;
    }
    copy[n] = '\0';
    return copy;
}

// Advances to the next token: skip delimiters, then read a plain or quoted
// run; inside quotes delimiters belong to the token.
void CxStringTokIterNext(CxStringTok* tok) {
    if (tok == nullptr || tok->tokenEnd == kExhausted) return;
    int i = tok->tokenEnd == kBeforeFirst ? 0 : tok->tokenEnd + 1;
    if (tok->text == nullptr || i >= tok->textLength) {
        markExhausted(tok);
        return;
    }
    enum { Skipping, Plain, Quoted } state = Skipping;
    for (;; ++i) {
        const char ch = tok->text[i];
        switch (state) {
        case Skipping:
            if (ch == '\0') {
                markExhausted(tok);
                return;
            }
            if (isDelimiter(tok, ch)) break;
            tok->tokenStart = i;
            state = tok->quoteMode == 1 && ch == '"' ? Quoted : Plain;
            break;
        case Plain:
            if (ch == '\0' || isDelimiter(tok, ch)) {
                tok->tokenEnd = i;
                return;
            }
            if (tok->quoteMode == 1 && ch == '"') state = Quoted;
            break;
        case Quoted:
            if (ch == '\0') {
                tok->tokenEnd = i;
                return;
            }
            if (ch == '"') state = Plain;
            break;
        }
    }
}
