// Hardware scanner: "ubehw -zip -c <config> -o <output>". Describes this host
// from uname, /proc/cpuinfo and /proc/meminfo.
#include "ube_common.h"

#include <fstream>
#include <sys/utsname.h>

namespace {

// Processor models in the order of /proc/cpuinfo, one per logical CPU.
std::vector<std::string> cpuModels() {
    std::vector<std::string> models;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 10, "model name") != 0) continue;
        auto colon = line.find(':');
        auto start = colon == std::string::npos ? std::string::npos : line.find_first_not_of(" \t", colon + 1);
        models.push_back(start == std::string::npos ? "" : line.substr(start));
    }
    return models;
}

std::string memTotalKb() {
    std::ifstream in("/proc/meminfo");
    std::string key, value;
    while (in >> key >> value) {
        if (key == "MemTotal:") return value;
        in.ignore(1 << 10, '\n');
    }
    return "0";
}

}  // namespace

int main(int argc, char** argv) {
    ube::scannerStart("ubehw", argv);
    std::vector<std::string> args(argv + 1, argv + argc);
    ube::Options opt;
    if (!ube::parseOptions(args, {"-c", "-o"}, opt) || !opt.positional.empty() || !opt.values.count("-c") ||
        !opt.values.count("-o"))
        return ube::usageError("ubehw", "-zip -c <config> -o <output>");
    int forced = ube::chosenExit("ubehw", args, 0);
    if (forced) return forced;
    std::string config;
    if (!ube::readWhole(opt.values["-c"], config) || config.find('<') == std::string::npos) return 2;

    struct utsname u {};
    ::uname(&u);
    auto models = cpuModels();
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // No time in the result: the same machine gives the same bytes, so the
    // agent can tell whether anything changed since the last scan.
    xml += "<HardwareScan scanner=\"ubehw\">\n";
    xml += "  <Computer hostname=\"" + ube::xmlEscape(u.nodename) + "\" os=\"" + ube::xmlEscape(u.sysname) +
           "\" release=\"" + ube::xmlEscape(u.release) + "\" machine=\"" + ube::xmlEscape(u.machine) + "\"/>\n";
    xml += "  <Processors count=\"" + std::to_string(models.size()) + "\">\n";
    for (const auto& m : models) xml += "    <Processor model=\"" + ube::xmlEscape(m) + "\"/>\n";
    xml += "  </Processors>\n";
    xml += "  <Memory totalKB=\"" + ube::xmlEscape(memTotalKb()) + "\"/>\n";
    xml += "</HardwareScan>\n";
    return ube::writeResult(opt.values["-o"], xml, opt.zip, ube::slowWriteMs("ubehw", args)) ? 0 : 1;
}
