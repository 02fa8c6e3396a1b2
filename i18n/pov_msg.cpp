// Message catalogues: the search along NLSPATH, the reader of catalogue
// files and the process-wide cache of open catalogues.
//
// A catalogue file is outside input. Every count, offset and size read from
// it is checked against the file's size before it is used, so a damaged file
// fails to open (or its damaged set yields the default texts) without any
// read outside a buffer, any overflowing size sum or any endless walk along
// a cycle of set records.

#include "pov_msg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "pov_lang.h"

namespace {

// One message of a loaded set; the texts point into the set's buffer.
struct LoadedMsg {
    int32_t id;
    const char* utf8;
    const char* deftext;  // converted to the default code set at load
    char* reserved;       // conversion area for other code sets
    size_t reservedSize;
    int32_t offset;
    int32_t invalid;
};

enum SetState { SET_UNLOADED = -1, SET_LOADED = 0, SET_DAMAGED = 1 };

struct LoadedSet {
    int32_t id;
    int32_t next;
    int32_t msgsOffset;
    int32_t dataOffset;
    int32_t dataLen;
    int32_t count;
    int loaded = SET_UNLOADED;
    std::unique_ptr<char[]> buffer;  // messages, text data and both conversion areas
    LoadedMsg* msgs = nullptr;
};

}  // namespace

struct pov_catalog {
    int flags = 0;
    int fd = -1;
    int64_t fileSize = 0;
    int setCount = 0;
    std::vector<LoadedSet> sets;
    int users = 0;        // opens not yet released
    bool cached = false;  // an entry of the cache holds it

    ~pov_catalog() {
        if (fd >= 0) ::close(fd);
    }
};

namespace {

struct CacheEntry {
    std::string path;
    pov_catalog* cat;
    uint32_t tick;
};

// The cache and every catalogue alive, cached or not. One lock guards them
// and the loading of sets, so catalogues may be used from several threads.
std::mutex catLock;
std::vector<CacheEntry*> catCache;  // NULL slots are free; size() is the slot count
uint32_t lookTicker = 0;
std::vector<pov_catalog*> liveCats;

bool isLive(pov_catalog* cat) {
    return std::find(liveCats.begin(), liveCats.end(), cat) != liveCats.end();
}

void destroy(pov_catalog* cat) {
    liveCats.erase(std::remove(liveCats.begin(), liveCats.end(), cat), liveCats.end());
    delete cat;
}

// Reads exactly n bytes at offset; false on an error or a short file.
bool readAt(int fd, void* buf, size_t n, int64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (n) {
        ssize_t got = ::pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += got;
    }
    return true;
}

// True when [offset, offset + len) lies inside the file.
bool inFile(const pov_catalog* cat, int64_t offset, int64_t len) {
    return offset >= 0 && len >= 0 && offset <= cat->fileSize && len <= cat->fileSize - offset;
}

// Reads the header and the chain of set records; false when the file is
// not a sound catalogue.
bool readDirectory(pov_catalog* cat) {
    MCHeaderT h;
    if (!inFile(cat, 0, sizeof h) || !readAt(cat->fd, &h, sizeof h, 0)) return false;
    ntoh_MCHeaderT(&h);
    if (std::memcmp(h.magic, POV_CAT_MAGIC, 8) != 0 || h.majorVer != POV_CAT_MAJOR || h.numSets <= 0)
        return false;
    // Every record takes 28 bytes of the file: more sets, or more steps
    // along the chain, than the file could hold means a damaged file or a
    // cycle of records.
    int64_t maxRecords = cat->fileSize / int64_t(sizeof(MCSetTDisk));
    if (h.numSets > maxRecords) return false;
    cat->sets.reserve(size_t(h.numSets));
    int64_t offset = h.firstSet;
    for (int64_t steps = 0; int64_t(cat->sets.size()) < h.numSets; ++steps) {
        MCSetTDisk s;
        if (steps >= maxRecords || !inFile(cat, offset, sizeof s) || !readAt(cat->fd, &s, sizeof s, offset))
            return false;
        ntoh_MCSetTDisk(&s);
        offset = s.nextSet;
        if (s.invalid) continue;
        LoadedSet& set = cat->sets.emplace_back();
        set.id = s.setId;
        set.next = s.nextSet;
        set.msgsOffset = s.msgs;
        set.dataOffset = s.data;
        set.dataLen = s.dataLen;
        set.count = s.numMsgs;
    }
    cat->setCount = h.numSets;
    return true;
}

// Loads a set's texts and converts them to the default code set. A set
// that cannot be read stays unloaded (tried again next time); one whose
// records do not fit its data is marked damaged and never read again.
void loadSet(pov_catalog* cat, LoadedSet& set) {
    if (!inFile(cat, set.dataOffset, set.dataLen) ||
        !inFile(cat, set.msgsOffset, int64_t(set.count) * int64_t(sizeof(MCMsgTDisk)))) {
        set.loaded = SET_DAMAGED;
        return;
    }
    size_t count = size_t(set.count), len = size_t(set.dataLen);
    std::unique_ptr<char[]> text(new (std::nothrow) char[len + 1]);
    std::unique_ptr<MCMsgTDisk[]> disk(new (std::nothrow) MCMsgTDisk[count ? count : 1]);
    if (!text || !disk) return;
    if (!readAt(cat->fd, text.get(), len, set.dataOffset) ||
        !readAt(cat->fd, disk.get(), count * sizeof(MCMsgTDisk), set.msgsOffset))
        return;
    text[len] = '\0';
    // Each text must begin inside the data and end with its NUL there. A
    // message gets 2n + 1 bytes per conversion area for its n bytes; texts
    // of their own add up to at most twice the data, which bounds the areas.
    std::vector<size_t> lengths(count);
    size_t areas = 0;
    for (size_t i = 0; i < count; ++i) {
        ntoh_MCMsgTDisk(&disk[i]);
        int32_t off = disk[i].offset;
        if (off < 0 || size_t(off) >= len) {
            set.loaded = SET_DAMAGED;
            return;
        }
        const void* nul = std::memchr(text.get() + off, '\0', len - size_t(off));
        if (!nul) {
            set.loaded = SET_DAMAGED;
            return;
        }
        lengths[i] = size_t(static_cast<const char*>(nul) - (text.get() + off));
        areas += 2 * lengths[i] + 1;
        if (areas > 2 * len) {
            set.loaded = SET_DAMAGED;
            return;
        }
    }
    size_t msgBytes = count * sizeof(LoadedMsg);
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[msgBytes + len + 1 + 2 * areas]);
    if (!buffer) return;
    auto* msgs = reinterpret_cast<LoadedMsg*>(buffer.get());
    char* data = buffer.get() + msgBytes;
    std::memcpy(data, text.get(), len + 1);
    char* def = data + len + 1;
    char* reserved = def + areas;
    for (size_t i = 0; i < count; ++i) {
        size_t room = 2 * lengths[i] + 1;
        LoadedMsg& m = *new (&msgs[i]) LoadedMsg{};
        m.id = disk[i].msgId;
        m.offset = disk[i].offset;
        m.invalid = disk[i].invalid;
        m.utf8 = data + m.offset;
        pov_from_utf8(nullptr, m.utf8, -1, def, int(std::min<size_t>(room, INT32_MAX)));
        m.deftext = def;
        m.reserved = reserved;
        m.reservedSize = room;
        def += room;
        reserved += room;
    }
    set.buffer = std::move(buffer);
    set.msgs = msgs;
    set.loaded = SET_LOADED;
}

// Binary search over strictly ascending ids. The first probe is a guess at
// where the id lies. Ids rise by at least one per position, so a probe
// below the id puts it no later than probe + (id - probed id), and a probe
// above it no earlier than probe - (probed id - id); gaps only make those
// bounds loose, never wrong. The bounds only ever narrow, so the search
// ends even on ids that are not sorted.
template <typename Item, typename IdOf>
Item* search(Item* items, int64_t hi, int64_t firstProbe, int32_t id, IdOf idOf) {
    int64_t lo = 0;
    int64_t probe = firstProbe >= 0 && firstProbe <= hi ? firstProbe : hi / 2;
    while (lo <= hi) {
        const int64_t got = idOf(items[probe]);
        if (got == id) return &items[probe];
        if (got < id) {
            lo = probe + 1;
            hi = std::min(hi, probe + (int64_t(id) - got));
        } else {
            hi = probe - 1;
            lo = std::max(lo, probe - (got - int64_t(id)));
        }
        probe = lo + (hi - lo) / 2;
    }
    return nullptr;
}

LoadedSet* findSet(pov_catalog* cat, int setId) {
    if (!cat || setId < 0 || cat->sets.empty()) return nullptr;
    LoadedSet* set = search(cat->sets.data(), int64_t(cat->sets.size()) - 1, setId, setId,
                            [](const LoadedSet& s) { return s.id; });
    if (set && set->loaded == SET_UNLOADED) loadSet(cat, *set);
    return set;
}

LoadedMsg* findMsg(LoadedSet* set, int id) {
    if (!set || set->loaded != SET_LOADED || id <= 0 || set->count <= 0) return nullptr;
    int64_t hi = std::min<int64_t>(id, set->count) - 1;
    return search(set->msgs, hi, int64_t(id) - 1, id, [](const LoadedMsg& m) { return m.id; });
}

// Takes a slot for a new entry: the first free one, else the released
// entry used longest ago (its catalogue is closed), else a grown array.
CacheEntry** freeSlot() {
    for (CacheEntry*& e : catCache)
        if (!e) return &e;
    CacheEntry** victim = nullptr;
    for (CacheEntry*& e : catCache)
        if (e->cat->users == 0 && (!victim || e->tick < (*victim)->tick)) victim = &e;
    if (victim) {
        destroy((*victim)->cat);
        delete *victim;
        *victim = nullptr;
        return victim;
    }
    size_t old = catCache.size();
    size_t grown = old ? old * 2 : 10;
    if (grown < old) return nullptr;
    try {
        catCache.resize(grown, nullptr);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &catCache[old];
}

CacheEntry* cached(const char* path) {
    for (CacheEntry* e : catCache)
        if (e && e->path == path) return e;
    return nullptr;
}

// Opens a path: from the cache, or read and added to it.
pov_catalog* load(const char* path, int flags) {
    if (CacheEntry* e = cached(path)) {
        e->tick = ++lookTicker;
        ++e->cat->users;
        return e->cat;
    }
    std::unique_ptr<pov_catalog> cat(new (std::nothrow) pov_catalog);
    if (!cat) return nullptr;
    cat->flags = flags;
    // Non-blocking, so that a FIFO planted on the path cannot stall the open.
    cat->fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (cat->fd < 0 || ::fstat(cat->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    cat->fileSize = st.st_size;
    try {
        if (!readDirectory(cat.get())) return nullptr;
        auto entry = std::make_unique<CacheEntry>(CacheEntry{path, cat.get(), 0});
        liveCats.reserve(liveCats.size() + 1);
        CacheEntry** slot = freeSlot();
        if (!slot) return nullptr;
        entry->tick = ++lookTicker;
        cat->users = 1;
        cat->cached = true;
        liveCats.push_back(cat.get());
        *slot = entry.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return cat.release();
}

bool exists(const std::string& path) {
    struct stat st;
    return cached(path.c_str()) || ::stat(path.c_str(), &st) == 0;
}

// A locale form goes into a file path: one that could leave the template's
// directory ('/', '\' or "..") is never tried.
bool plainLocale(const char* l) {
    return !std::strchr(l, '/') && !std::strchr(l, '\\') && !std::strstr(l, "..");
}

// Expands one template element for the locale form l; false when the
// result would not fit the 1024 bytes a path may take.
bool expand(const std::string& element, const char* name, const char* l, std::string& out) {
    const char* us = std::strchr(l, '_');
    const char* dot = std::strchr(l, '.');
    std::string lang = us ? std::string(l, us) : dot ? std::string(l, dot) : std::string(l);
    std::string terr = us ? (dot && dot > us ? std::string(us + 1, dot) : std::string(us + 1)) : "";
    std::string codeset = dot ? std::string(dot + 1) : "";
    out.clear();
    for (size_t i = 0; i < element.size(); ++i) {
        char c = element[i];
        if (c != '%' || i + 1 >= element.size()) {
            out += c;
            continue;
        }
        switch (element[i + 1]) {
        case 'L': out += l; ++i; break;
        case 'N': out += name; ++i; break;
        case 'l': out += lang; ++i; break;
        case 't': out += terr; ++i; break;
        case 'c': out += codeset; ++i; break;
        default: out += '%'; break;
        }
    }
    return out.size() < 1024;
}

// Runs the search for a name without a path separator.
std::string searchPath(const char* name, int flags, const std::string& tmpl, const char* locale) {
    char canon[POV_LOC_SIZE] = "", canonLang[POV_LOC_SIZE] = "", lang[3] = "";
    pov_canonical_loc(locale, canon, sizeof canon);
    if (std::strlen(canon) > 2) std::memcpy(lang, canon, 2);
    pov_canonical_lang(locale, canonLang, sizeof canonLang);
    if (std::strcmp(canonLang, canon) == 0) canonLang[0] = '\0';
    const char* forms[4] = {canon, (*lang && !(flags & POV_CAT_NO_LANG)) ? lang : "",
                            (*canonLang && !(flags & POV_CAT_NO_CANON)) ? canonLang : "",
                            (flags & POV_CAT_NO_C) ? "" : "C"};
    std::string t = tmpl + ":", element, path;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (c != ';' && (c != ':' || element.size() == 1)) {
            element += c;
            continue;
        }
        for (int f = 0; f < 4; ++f) {
            // The canonical locale is always tried, even when empty; the
            // other forms only when present and not switched off.
            if ((f > 0 && !*forms[f]) || !plainLocale(forms[f])) continue;
            if (expand(element, name, forms[f], path) && !path.empty() && exists(path)) return path;
        }
        element.clear();
    }
    return "";
}

}  // namespace

pov_cat_t pov_catopen(const char* name, int flags, const char* locale) {
    if (!name || !*name) return nullptr;
    std::lock_guard<std::mutex> hold(catLock);
    try {
        if (std::strchr(name, '/') || std::strchr(name, '\\')) {
            struct stat st;
            return ::stat(name, &st) == 0 ? load(name, flags) : nullptr;
        }
        char loc[POV_LOC_SIZE];
        const char* env = nullptr;
        if (!locale && (flags & POV_NL_CAT_LOCALE)) {
            env = std::getenv("LC_ALL");
            if (!env) env = std::getenv("LC_MESSAGES");
        }
        if (locale || env) {
            std::strncpy(loc, locale ? locale : env, sizeof loc - 1);
            loc[sizeof loc - 1] = '\0';
        } else {
            pov_os_lang_name(loc, sizeof loc);
        }
        const char* tmpl = pov_get_nlspath();
        std::string path = searchPath(name, flags, tmpl && *tmpl ? tmpl : "%N.cat", loc);
        return path.empty() ? nullptr : load(path.c_str(), flags);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

const char* pov_catgets(pov_cat_t cat, int setId, int id, const char* defaultText, pov_cs_t* cs) {
    std::lock_guard<std::mutex> hold(catLock);
    if (!cat || !isLive(cat)) return defaultText;
    LoadedMsg* m = findMsg(findSet(cat, setId), id);
    if (!m) return defaultText;
    if (!cs) return m->deftext;
    if (cs == utf8_cs) return m->utf8;
    pov_from_utf8(cs, m->utf8, -1, m->reserved, int(std::min<size_t>(m->reservedSize, INT32_MAX)));
    return m->reserved;
}

int pov_catclose(pov_cat_t cat) {
    std::lock_guard<std::mutex> hold(catLock);
    if (!cat || !isLive(cat) || cat->users <= 0) return -1;
    if (--cat->users == 0 && !cat->cached) destroy(cat);
    return 0;
}

int pov_catclose_fully(pov_cat_t cat) {
    std::lock_guard<std::mutex> hold(catLock);
    if (!cat || !isLive(cat)) return -1;
    if (cat->users > 0) --cat->users;
    for (CacheEntry*& e : catCache) {
        if (!e) continue;
        e->cat->cached = false;
        delete e;
        e = nullptr;
    }
    // Whatever nobody holds any more goes now; the rest at its last close.
    for (pov_catalog* c : std::vector<pov_catalog*>(liveCats))
        if (c->users == 0) destroy(c);
    return 0;
}
