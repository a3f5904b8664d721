// Helpers of the metadata writer tests: golden texts and an XML well-formedness check.
#pragma once

#include <string>
#include <vector>

namespace mdtest {

// Text of tests/metadata/golden/<name> without its leading "# ..." provenance line.
std::string LoadGolden(const std::string& name);

// The documents of a golden text that holds one values document per line, each with its line feed.
std::vector<std::string> SplitDocuments(const std::string& text);

// True when libxml2 parses text as a well-formed document; error holds the parser's message otherwise.
bool IsWellFormedXml(const std::string& text, std::string* error = nullptr);

}  // namespace mdtest
