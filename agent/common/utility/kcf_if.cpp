/*
 * Presents a text file as a read-only Stream that delivers one line per read with its whitespace
 * removed. The constructor only stores the path and fills the slots; the file is opened by the
 * open slot, which must succeed before a read can. Closing the file keeps the handle, so the
 * stream can be opened again until closeKerConfFileStream frees everything.
 */
#include "agent/common/utility/kcf_if.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

KerConfFileHandle* handleOf(void* handle) { return static_cast<KerConfFileHandle*>(handle); }

}  // namespace

Stream* newKerConfFileStream(const char* path, int pathLength) {
    if (path == nullptr || pathLength < 0) return nullptr;
    auto* stream = static_cast<Stream*>(std::calloc(1, sizeof(Stream)));
    // Zeroed memory leaves file null, which the read and close slots take as not open.
    auto* h = static_cast<KerConfFileHandle*>(std::calloc(1, sizeof(KerConfFileHandle)));
    char* copy = static_cast<char*>(std::malloc(static_cast<size_t>(pathLength) + 1));
    // Any of the three allocations may have failed; free ignores the null ones.
    if (stream == nullptr || h == nullptr || copy == nullptr) {
        std::free(stream);
        std::free(h);
        std::free(copy);
        return nullptr;
    }
    std::memcpy(copy, path, static_cast<size_t>(pathLength));
    copy[pathLength] = '\0';
    h->path = copy;
    stream->handle = h;
    stream->open = zor_kcfopen;
    stream->read = zor_kcfread;
    stream->write = zor_kcfwrite;
    stream->close = zor_kcfclose;
    return stream;
}

void closeKerConfFileStream(Stream* stream) {
    if (stream == nullptr) return;
    if (KerConfFileHandle* h = handleOf(stream->handle)) {
        zor_kcfclose(h);
        std::free(h->path);
        std::free(h);
    }
    std::free(stream);
}

int zor_kcfopen(void* handle) {
    KerConfFileHandle* h = handleOf(handle);
    if (h == nullptr || h->path == nullptr) return ZOR_STREAM_ERROR;
    // Closes a file left from an earlier open, so reopening starts at the first line without
    // leaking the old FILE.
    zor_kcfclose(h);
    h->file = std::fopen(h->path, "re");
    return h->file != nullptr ? 0 : ZOR_STREAM_ERROR;
}

int zor_kcfread(void* handle, void* buffer, int length, int /*flag*/) {
    KerConfFileHandle* h = handleOf(handle);
    // fgets needs room for one character and the terminator; with a length of 1 it could not
    // advance.
    if (h == nullptr || h->file == nullptr || buffer == nullptr || length < 2) return ZOR_STREAM_ERROR;
    char line[KCF_LINE_SIZE];
    // A line too long for the smaller of the two sizes is continued by the next call.
    if (std::fgets(line, std::min(length, KCF_LINE_SIZE), h->file) == nullptr) {
        return std::ferror(h->file) ? ZOR_STREAM_ERROR : ZOR_STREAM_END;
    }
    // A NUL byte inside a line ends what a text reader sees of it.
    auto* out = static_cast<char*>(buffer);
    int n = 0;
    for (const char* p = line; *p != '\0'; ++p) {
        if (!isBlank(*p)) out[n++] = *p;
    }
    out[n] = '\0';
    // The terminator is counted: "a = b" and its line feed become "a=b" and return 4, while a
    // blank line returns 1.
    return n + 1;
}

int zor_kcfwrite(void* /*handle*/, const void* /*data*/, int /*length*/, int /*flag*/) { return ZOR_STREAM_ERROR; }

int zor_kcfclose(void* handle) {
    KerConfFileHandle* h = handleOf(handle);
    if (h != nullptr && h->file != nullptr) {
        std::fclose(h->file);
        // Clearing the pointer makes a repeated close harmless.
        h->file = nullptr;
    }
    return 0;
}
