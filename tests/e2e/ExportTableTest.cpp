/*
 * Holds three lists of export names against each other: the dynamic symbols that nm finds in the
 * built library, the names in the export map, and the host's own list. All must be the same 125
 * names, and the plug-in loader must be able to resolve them. The comparisons use sets, so order
 * does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "NCPluginLibrary.h"

namespace {

std::set<std::string> DynamicSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only " + library;
    // pclose runs on every way out, but not for a null pointer. A failed popen gives an empty set.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> names;
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // nm prints address, type and name, so the text after the last blank is the name.
        const size_t space = text.rfind(' ');
        names.insert(space == std::string::npos ? text : text.substr(space + 1));
    }
    return names;
}

std::set<std::string> MapExports() {
    std::ifstream map(NC_EXPORTS_MAP);
    std::set<std::string> names;
    std::string line;
    // Export lines are indented by four blanks and end in ';' ("    Connect;").
    while (std::getline(map, line)) {
        // Six is four blanks, one character and the semicolon. Testing the length first keeps
        // back() away from an empty line.
        if (line.size() < 6 || line.compare(0, 4, "    ") != 0 || line.back() != ';') continue;
        // "    Connect;" has 12 characters, so 7 are taken from position 4. The next check drops
        // patterns such as "*".
        const std::string name = line.substr(4, line.size() - 5);
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
            names.insert(name);
    }
    return names;
}

std::set<std::string> HostExports() {
    const std::vector<std::string> all = nchost::AllExportNames();
    return std::set<std::string>(all.begin(), all.end());
}

TEST(ExportTable, LibraryExportsExactlyTheHostInterfaceAndNothingElse) {
    const std::set<std::string> symbols = DynamicSymbols(NC_PLUGIN_PATH);
    const std::set<std::string> listed = MapExports();
    // An unreadable map and a failed nm would both give empty, equal sets.
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(symbols, listed) << "the dynamic symbol table must hold the exports and nothing of ours";
    EXPECT_EQ(listed, HostExports()) << "the export list must be the host's 125 names";
    EXPECT_EQ(symbols.size(), 125u);
}

TEST(ExportTable, EveryExportIsAHostInterfaceNameWithCLinkage) {
    const std::vector<std::string> all = nchost::AllExportNames();
    ASSERT_EQ(all.size(), 125u);
    const std::set<std::string> known(all.begin(), all.end());
    ASSERT_EQ(known.size(), 125u) << "the host list has no duplicates";
    for (const std::string& name : MapExports()) {
        EXPECT_EQ(known.count(name), 1u) << name << " is not a host export";
        // _Z starts a mangled C++ name.
        EXPECT_EQ(name.rfind("_Z", 0), std::string::npos) << name << " is mangled";
    }
}

TEST(ExportTable, HostResolvesEveryBuiltExportByName) {
    nchost::PluginLibrary plugin(NC_PLUGIN_PATH);
    const std::set<std::string> listed = MapExports();
    for (const std::string& missing : plugin.Missing()) {
        EXPECT_EQ(listed.count(missing), 0u) << missing << " is listed but not resolvable";
    }
    // With the loop above, this shows that every host name is either listed or missing.
    EXPECT_EQ(plugin.Missing().size() + listed.size(), 125u);
    EXPECT_TRUE(plugin.Missing().empty()) << plugin.Missing().size() << " host exports missing, first "
                                          << (plugin.Missing().empty() ? "" : plugin.Missing().front());
    ASSERT_NE(plugin.Api().getEngineVersion, nullptr);
    EXPECT_EQ(plugin.Api().getEngineVersion(), 21);
}

}  // namespace
