// Stands in for the package tools (dpkg-query, apt-get, sudo, id, cmake) on PATH: it appends
// each call to the file PQ_RECORD, one line per call with its name and arguments separated by
// tabs, and answers as the machine the test describes would:
//   PQ_FAKE_INSTALLED     packages dpkg-query reports installed (space separated); all others missing
//   PQ_FAKE_APT_REMOVES   "pkg:removed,removed pkg2:..." what apt would remove to install pkg
//   PQ_FAKE_UID           what `id -u` prints (default 1000)
//   PQ_FAKE_SUDO          "yes" when `sudo -n true` succeeds
// sudo runs the rest of its command line (found on PATH, so through the recorders too);
// cmake only records, and fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::map<std::string, std::vector<std::string>> removals() {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& entry : split(env("PQ_FAKE_APT_REMOVES"), ' ')) {
        const auto colon = entry.find(':');
        if (colon != std::string::npos) out[entry.substr(0, colon)] = split(entry.substr(colon + 1), ',');
    }
    return out;
}

int dpkgQuery(const std::vector<std::string>& args) {
    const auto installed = split(env("PQ_FAKE_INSTALLED"), ' ');
    const std::set<std::string> set(installed.begin(), installed.end());
    const std::string& package = args.empty() ? std::string() : args.back();
    if (set.count(package)) {
        std::cout << "install ok installed";
        return 0;
    }
    std::cerr << "dpkg-query: no packages found matching " << package << "\n";
    return 1;
}

int aptGet(const std::vector<std::string>& args) {
    bool simulate = false, noRemove = false, install = false;
    std::vector<std::string> packages;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o") ++i;  // its value
        else if (a == "-s" || a == "--simulate") simulate = true;
        else if (a == "--no-remove") noRemove = true;
        else if (a == "install") install = true;
        else if (!a.empty() && a[0] != '-') packages.push_back(a);
    }
    if (!install) return 0;  // update
    const auto removes = removals();
    std::vector<std::string> removed;
    for (const std::string& p : packages)
        if (auto it = removes.find(p); it != removes.end()) removed.insert(removed.end(), it->second.begin(), it->second.end());
    if (!removed.empty() && noRemove) {
        std::cout << "E: Packages need to be removed but remove is disabled.\n";
        return 100;
    }
    for (const std::string& r : removed) std::cout << "Remv " << r << " [1.0]\n";
    if (simulate)
        for (const std::string& p : packages) std::cout << "Inst " << p << " (1.0 Debian:12/stable [amd64])\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = argv[0];
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    const std::vector<std::string> args(argv + 1, argv + argc);
    {
        std::ofstream record(env("PQ_RECORD"), std::ios::app);
        record << name;
        for (const std::string& a : args) record << '\t' << a;
        record << '\n';
    }
    if (name == "dpkg-query") return dpkgQuery(args);
    if (name == "apt-get") return aptGet(args);
    if (name == "id") {
        const std::string uid = env("PQ_FAKE_UID");
        std::cout << (uid.empty() ? "1000" : uid) << "\n";
        return 0;
    }
    if (name == "sudo") {
        if (args == std::vector<std::string>{"-n", "true"}) return env("PQ_FAKE_SUDO") == "yes" ? 0 : 1;
        if (args.empty()) return 1;
        execvp(argv[1], argv + 1);
        std::perror("sudo");
        return 127;
    }
    return 1;  // cmake: the set-up step must stop before building
}
