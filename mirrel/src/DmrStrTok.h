// Separator-set tokenizer: walks a text token by token, where any character
// of a separator set ends a token. Runs of separators count as one, and
// leading or trailing separators make no empty tokens. The text is not
// copied and must outlive the iteration.
//
//   for (DmrStrTok it = DmrStrTokIterator(text, " \t"); DmrStrTokIterHasNext(it);
//        it = DmrStrTokIterNext(it)) {
//       char* token = DmrStrTokIterGet(it);
//       ...
//       KubMemoryFree(token);
//   }
#pragma once

struct DmrStrTok {
    const char* position;    // where scanning continues; NULL or "" when done
    const char* separators;  // NUL-terminated set; NULL or "" means none, and
                             // then every character is a token of its own
};

// The iterator at the start of text.
DmrStrTok DmrStrTokIterator(const char* text, const char* separators);
// 1 if a token remains, else 0.
int DmrStrTokIterHasNext(DmrStrTok it);
// A fresh copy of the current token (free it with KubMemoryFree), or NULL when
// none remains or memory runs out.
char* DmrStrTokIterGet(DmrStrTok it);
// The iterator moved past the current token.
DmrStrTok DmrStrTokIterNext(DmrStrTok it);
