// End-to-end runs of the built ubesetup in a QAM_ROOT sandbox, on the
// stand-in scanner packages of the build tree.
#pragma once

#include "qamtest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace progtest {

inline const std::string kUbesetup = QAM_BUILD_DIR "/ubesetup/ubesetup";
inline std::string package(const std::string& name) {
    return QAM_BUILD_DIR "/standins/ube/" + name;
}

// The shared usage text, as the installer prints it.
extern const std::string kUsage;

// One entry of a tree listing: kind and mode, and the bytes of a file or the
// target of a link.
struct Node {
    char kind;  // 'd', 'f', 'l'
    int mode;
    std::string content;
    bool operator==(const Node&) const = default;
};
using Tree = std::map<std::string, Node>;

class UbeRun : public ::testing::Test {
protected:
    qamtest::QamRoot root;
    // Calls of the control programs go to this file, outside the trees compared.
    std::string controlLog = root.path() + "/control.log";

    std::string home() const { return root / "/opt/zelvan/ube"; }
    std::string ini() const { return root / "/etc/ube/ube.ini"; }
    // The running user's home directory from the user database, inside the sandbox.
    std::string userHome() const;

    qamtest::RunResult ube(const std::vector<std::string>& args,
                           std::map<std::string, std::optional<std::string>> env = {}) const;
    // ube() that must succeed.
    qamtest::RunResult ok(const std::vector<std::string>& args,
                          std::map<std::string, std::optional<std::string>> env = {}) const;

    // Every path below the sandbox (the control log left out), relative to it.
    Tree tree() const;
    std::vector<std::string> controlCalls() const;
    void writeIni(const std::string& version, const std::string& date, const std::string& exploiters,
                  const std::string& homeDir) const;
};

std::string slurp(const std::string& path);
// Lines of a text.
std::vector<std::string> lines(const std::string& text);
bool contains(const std::string& text, const std::string& part);

}  // namespace progtest
