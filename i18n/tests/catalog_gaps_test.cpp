// Catalogues whose set and message ids leave gaps: every id present must be
// found, every id absent must give the default text. The files are written
// here byte by byte from the file layout (big-endian integers, chained set
// records), independently of mkcatalog and of the library's byte-order
// helpers; mkcatalog's output is checked the same way.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "builders.h"
#include "pov_cs.h"
#include "pov_msg.h"
#include "qamtest.h"

namespace {

// set id -> message id -> text; both in ascending order, as the file wants.
using Model = std::map<int32_t, std::map<int32_t, std::string>>;

void be32(std::string& out, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((u >> shift) & 0xFF);
}

// Header, then every set record, then for each set its message records and
// its texts.
std::string catalogueBytes(const Model& model) {
    constexpr int32_t kHeader = 28, kSetRecord = 28, kMsgRecord = 12;
    std::string out = "*nazgul*";
    be32(out, 1);  // major version
    be32(out, 0);  // minor version
    be32(out, 0);  // flags
    be32(out, static_cast<int32_t>(model.size()));
    be32(out, kHeader);
    int32_t at = kHeader + kSetRecord * static_cast<int32_t>(model.size());
    std::string tail;
    size_t index = 0;
    for (const auto& [setId, msgs] : model) {
        std::string texts;
        std::string records;
        for (const auto& [id, text] : msgs) {
            be32(records, id);
            be32(records, static_cast<int32_t>(texts.size()));
            be32(records, 0);
            texts += text;
            texts += '\0';
        }
        const bool last = ++index == model.size();
        be32(out, setId);
        be32(out, last ? 0 : kHeader + kSetRecord * static_cast<int32_t>(index));
        be32(out, at);
        be32(out, at + kMsgRecord * static_cast<int32_t>(msgs.size()));
        be32(out, static_cast<int32_t>(texts.size()));
        be32(out, static_cast<int32_t>(msgs.size()));
        be32(out, 0);
        tail += records + texts;
        at += static_cast<int32_t>(records.size() + texts.size());
    }
    return out + tail;
}

std::string textOf(int32_t set, int32_t id) { return "s" + std::to_string(set) + "m" + std::to_string(id); }

Model modelOf(const std::map<int32_t, std::vector<int32_t>>& ids) {
    Model model;
    for (const auto& [set, msgs] : ids)
        for (int32_t id : msgs) model[set][id] = textOf(set, id);
    return model;
}

// Ids worth asking for: all from -1 to 64, and each id present with its
// neighbours.
std::vector<int32_t> probes(const std::vector<int32_t>& present) {
    std::vector<int32_t> out;
    for (int32_t id = -1; id <= 64; ++id) out.push_back(id);
    for (int32_t id : present)
        for (int32_t near : {id - 1, id, id + 1})
            if (near > 64) out.push_back(near);
    return out;
}

// The text a linear scan of the model finds, or NULL.
const char* linearScan(const Model& model, int32_t set, int32_t id) {
    for (const auto& [s, msgs] : model)
        for (const auto& [m, text] : msgs)
            if (s == set && m == id) return text.c_str();
    return nullptr;
}

// Asks the catalogue for every id worth asking and compares each answer
// with a linear scan of the model.
void expectSameAsLinearScan(pov_cat_t cat, const Model& model, const std::string& what) {
    static const char kDefault[] = "default";
    std::vector<int32_t> sets, ids;
    for (const auto& [set, msgs] : model) {
        sets.push_back(set);
        for (const auto& entry : msgs) ids.push_back(entry.first);
    }
    for (int32_t set : probes(sets)) {
        for (int32_t id : probes(ids)) {
            const char* want = linearScan(model, set, id);
            const char* got = pov_catgets(cat, set, id, kDefault, utf8_cs);
            if (want != nullptr) {
                ASSERT_STREQ(got, want) << what << ": set " << set << " message " << id;
            } else {
                ASSERT_EQ(got, kDefault) << what << ": set " << set << " message " << id;  // the caller's pointer
            }
        }
    }
}

class CatalogGaps : public ::testing::Test {
protected:
    // Writes the model to a file, opens it by path and checks every id.
    void check(const Model& model, const std::string& what) {
        const std::string path = tree_.write("gaps.cat", catalogueBytes(model));
        pov_cat_t cat = pov_catopen(path.c_str(), 0, nullptr);
        ASSERT_NE(cat, nullptr) << what;
        expectSameAsLinearScan(cat, model, what);
        pov_catclose_fully(cat);
    }
    qamtest::TempTree tree_;
};

TEST_F(CatalogGaps, MessagesAndSetsAfterAGapAreFound) {
    const struct {
        const char* what;
        std::map<int32_t, std::vector<int32_t>> ids;
    } cases[] = {
        {"message ids with gaps", {{1, {1, 2, 3, 4, 6, 9}}}},
        {"set ids with gaps", {{0, {1}}, {1, {1}}, {2, {1}}, {3, {1}}, {5, {1}}, {8, {1}}}},
        {"both, wide gaps", {{2, {5, 100, 101, 4000}}, {40, {1, 3}}, {41, {2}}, {1000, {7, 8, 9, 70000}}}},
        {"consecutive ids still found at the first probe", {{0, {1, 2, 3}}, {1, {1, 2, 3, 4, 5}}}},
        {"one message far from the start", {{7, {1000000}}}},
    };
    for (const auto& c : cases) check(modelOf(c.ids), c.what);
}

TEST_F(CatalogGaps, RandomCataloguesAgreeWithALinearScan) {
    std::mt19937 random(20270527);
    for (int round = 0; round < 300; ++round) {
        std::map<int32_t, std::vector<int32_t>> ids;
        const int sets = 1 + static_cast<int>(random() % 8);
        int32_t set = static_cast<int32_t>(random() % 3);
        for (int s = 0; s < sets; ++s, set += 1 + static_cast<int32_t>(random() % 4)) {
            const int msgs = 1 + static_cast<int>(random() % 12);
            int32_t id = 1 + static_cast<int32_t>(random() % 3);
            for (int m = 0; m < msgs; ++m, id += 1 + static_cast<int32_t>(random() % 4)) ids[set].push_back(id);
        }
        check(modelOf(ids), "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

TEST_F(CatalogGaps, MkcatalogOutputWithGaps) {
    std::string source;
    const std::map<int32_t, std::vector<int32_t>> ids = {
        {0, {2, 3}}, {1, {1, 2, 3, 4, 6, 9}}, {2, {1}}, {3, {4}}, {5, {1, 2, 10}}, {8, {3}}};
    for (const auto& [set, msgs] : ids)
        for (int32_t id : msgs) source += std::to_string(set) + " " + std::to_string(id) + " " + textOf(set, id) + "\n";
    const std::string out = tree_ / "tool.cat";
    qamtest::writeCatalogue(out, source);
    // The tool and the layout written here agree byte for byte.
    EXPECT_EQ(qamtest::readFile(out), catalogueBytes(modelOf(ids)));
    pov_cat_t cat = pov_catopen(out.c_str(), 0, nullptr);
    ASSERT_NE(cat, nullptr);
    expectSameAsLinearScan(cat, modelOf(ids), "mkcatalog");
    pov_catclose_fully(cat);
}

}  // namespace
