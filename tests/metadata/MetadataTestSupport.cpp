#include "MetadataTestSupport.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mdtest {

std::string LoadGolden(const std::string& name) {
    const std::string path = std::string(NC_METADATA_GOLDEN_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("golden text missing: " + path);
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    if (text.rfind("# ", 0) == 0) {
        const size_t eol = text.find('\n');
        text.erase(0, eol == std::string::npos ? text.size() : eol + 1);
    }
    return text;
}

std::vector<std::string> SplitDocuments(const std::string& text) {
    std::vector<std::string> docs;
    size_t start = 0;
    while (start < text.size()) {
        const size_t eol = text.find('\n', start);
        const size_t end = eol == std::string::npos ? text.size() : eol + 1;
        docs.push_back(text.substr(start, end - start));
        start = end;
    }
    return docs;
}

bool IsWellFormedXml(const std::string& text, std::string* error) {
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
        if (error != nullptr) {
            const xmlError* last = xmlGetLastError();
            *error = last != nullptr && last->message != nullptr ? last->message : "parse failed";
        }
        return false;
    }
    xmlFreeDoc(doc);
    return true;
}

}  // namespace mdtest
