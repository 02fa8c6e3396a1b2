// Fuzzes the protocol text layer with any bytes: the entity decoder and
// encoder, the line reader over a stream that hands the input out in
// uneven pieces, the field splitter, the number-list reader and the
// result-line parser, and checks what must hold for any input.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/common/utility/list.h"
#include "agent/net/scp_util.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Serves the input in pieces of 1 to 7 bytes, the sizes taken from the input.
struct PieceStream {
    const std::string* bytes;
    size_t at = 0;
    static int read(void* h, void* buffer, int length, int) {
        auto* s = static_cast<PieceStream*>(h);
        if (s->at == s->bytes->size()) return ZOR_STREAM_END;
        size_t n = 1 + static_cast<unsigned char>((*s->bytes)[s->at]) % 7;
        n = std::min({n, static_cast<size_t>(length), s->bytes->size() - s->at});
        std::memcpy(buffer, s->bytes->data() + s->at, n);
        s->at += n;
        return static_cast<int>(n);
    }
};

struct Collect {
    std::string out;
    static int write(void* h, const void* data, int length, int) {
        static_cast<Collect*>(h)->out.append(static_cast<const char*>(data), static_cast<size_t>(length));
        return length;
    }
};

StringBuffer* bufferOf(const std::string& s) {
    StringBuffer* b = newStringBuffer(64);
    check(b != nullptr && appendString(b, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size()));
    return b;
}

// Decoding never grows a token; a decoded text without NULs encodes to
// something that decodes back to it.
void decodeAndReencode(const std::string& input) {
    std::string copy = input;
    char* token = copy.data();
    const int n = decodeScpToken(&token, static_cast<int>(copy.size()));
    check(n >= -1 && n <= static_cast<int>(input.size()));
    if (n < 0 || token == nullptr) return;
    const std::string decoded(token, static_cast<size_t>(n));
    if (decoded.find('\0') != std::string::npos) return;
    Collect sink;
    Stream out{&sink, nullptr, nullptr, Collect::write, nullptr, nullptr};
    check(writeChunkEncoded(&out, decoded.c_str()) == static_cast<int>(sink.out.size()));
    std::string again = sink.out;
    char* t2 = again.data();
    check(decodeScpToken(&t2, static_cast<int>(again.size())) == n && t2 != nullptr && decoded == t2);
}

// The encoders agree and never leave a separator or line end in a field.
void encode(const std::string& input) {
    const std::string text = input.substr(0, input.find('\0'));
    Collect sink;
    Stream out{&sink, nullptr, nullptr, Collect::write, nullptr, nullptr};
    check(writeChunkEncoded(&out, text.c_str()) == static_cast<int>(sink.out.size()));
    check(!sink.out.empty() && sink.out.find_first_of("\r\n|") == std::string::npos);
    std::vector<char> dest(sink.out.size() + 1);
    check(escape(text.c_str(), dest.data(), static_cast<int>(dest.size())) == 0 && sink.out == dest.data());
    check(escape(text.c_str(), dest.data(), static_cast<int>(dest.size()) - 1) == 1);
}

// Lines joined with CR LF give the input back, unless one passed the bound.
void lines(const std::string& input) {
    PieceStream src{&input};
    Stream in{&src, nullptr, PieceStream::read, nullptr, nullptr, nullptr};
    StringBuffer* line = newBoundedStringBuffer(8, 64);
    std::string joined;
    for (;;) {
        const int r = fetchLine(&in, line);
        check(getSize(line) <= 64 && getString(line)[getSize(line)] == '\0');
        if (r == 0) break;
        joined.append(getString(line), static_cast<size_t>(getSize(line)));
        if (r != 1) {
            check(r == ZOR_STREAM_END && joined == input);
            break;
        }
        joined += "\r\n";
    }
    freeStringBuffer(line);
}

void fields(const std::string& input) {
    StringBuffer* b = bufferOf(input);
    List* list = createList(sizeof(char*));
    check(list != nullptr);
    if (tokenizeBuffer(b, '|', list) == 1) {
        std::string joined;
        for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
            const char* f = *static_cast<char**>(e);
            if (!joined.empty()) joined += '|';
            joined += f;
            check(*f != '\0' || input.find('\0') != std::string::npos);
        }
        if (input.find('\0') == std::string::npos) check(joined == input);
    } else {
        check(std::string(getString(b), static_cast<size_t>(getSize(b))) == input);
    }
    deleteList(list);
    freeStringBuffer(b);

    std::string text = input.substr(0, input.find('\0'));
    List* numbers = createList(sizeof(ZorInt64));
    check(numbers != nullptr);
    readZorInt64List(text.data(), numbers);
    deleteList(numbers);
}

void resultLine(const std::string& input) {
    StringBuffer* b = bufferOf(input);
    ServiceControlData control;
    std::memset(&control, 0x5a, sizeof control);
    const int r = parseServiceControlData(b, &control);
    check(r == 0 || r == 1);
    if (r == 0) {
        check(control.serverTime == 0);
    } else {
        check(std::memchr(control.message, '\0', sizeof control.message) != nullptr && control.path[0] == '\0');
        check(std::strchr(control.message, ':') == nullptr && input.compare(0, 10, "<response:") == 0);
    }
    check(std::string(getString(b), static_cast<size_t>(getSize(b))) == input);
    isTag(b);
    isEndTableTag(b);
    parseStartTable(b, "files");
    parseEndTable(b, "files");
    freeStringBuffer(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 14) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    decodeAndReencode(input);
    encode(input);
    lines(input);
    fields(input);
    resultLine(input);
    return 0;
}
