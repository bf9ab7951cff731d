// The game server object: help pages, read from a folder of HTML files.

#include "gamecp/TolvaneServer.h"

#include "base/Files.h"
#include "base/Strings.h"
#include "gamecp/Limits.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

namespace tolvane {

namespace {

// The file name of a page ("/CMD_echo.htm" or "CMD_echo"): its stem in lower case, so that HELP ECHO and
// help echo find the same file; nullopt for a stem that is not [A-Za-z0-9_]+.
std::optional<std::string> PageFileName(std::string_view page) {
    if (!page.empty() && page.front() == '/') page.remove_prefix(1);
    constexpr std::string_view kExtension = ".htm";
    if (page.size() >= kExtension.size() &&
        SameText(page.substr(page.size() - kExtension.size()), kExtension))
        page.remove_suffix(kExtension.size());
    // A page of "/" or ".htm" has no stem left here, and the loop below would let an empty one
    // through.
    if (page.empty()) return std::nullopt;
    for (char c : page) {
        const bool valid =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        // With dots and slashes refused, a page such as "../notes" gives nullopt, so the name
        // joined to the folder in ReadHelpPage cannot lead out of it.
        if (!valid) return std::nullopt;
    }
    return LowerCase(page) + std::string(kExtension);
}

// xmlGetProp returns an allocated string, so the value is copied and then released with xmlFree. A
// missing attribute reads as an empty string, just like one that is present but empty.
std::string Attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The node type is tested first, so that Attribute is called for elements only. The attribute must
// match as a whole: a class of "rvps5 wide" is not "rvps5".
bool IsElement(xmlNode* node, const char* tag, const char* attribute, const char* value) {
    return node->type == XML_ELEMENT_NODE && node->name &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == tag &&
           Attribute(node, attribute) == value;
}

// The text nodes in document order, from the opening of the topic div up to the first rvps5 paragraph.
void CollectTopic(xmlNode* node, bool& inside, std::string& text) {
    // Siblings are followed by the loop and children by recursion. All levels share the one flag
    // by reference, so a div or paragraph found deep in the tree still switches collection for the
    // nodes that follow its parents.
    for (; node; node = node->next) {
        if (IsElement(node, "div", "id", "topic_content")) inside = true;
        if (IsElement(node, "p", "class", "rvps5")) inside = false;
        if (node->type == XML_TEXT_NODE && inside && node->content)
            text += reinterpret_cast<const char*>(node->content);
        if (node->type == XML_ELEMENT_NODE) CollectTopic(node->children, inside, text);
    }
}

std::string TopicText(const std::string& page) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });
    htmlDocPtr document =
        htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    // Without a document or a root element the raw page is returned, whereas a parsed page that
    // lacks the topic div gives an empty text.
    if (!document) return page;
    xmlNode* root = xmlDocGetRootElement(document);
    if (!root) {
        xmlFreeDoc(document);
        return page;
    }
    std::string text;
    bool inside = false;
    CollectTopic(root, inside, text);
    xmlFreeDoc(document);
    return text;
}

} // namespace

// The folder is checked again at each call, so one that has been removed since FindHelpFile reads
// as no folder.
std::string TTolvaneServer::GetHelpFile() const {
    TGuard lock(ModelLock());
    return !helpFile_.empty() && IsDirectory(helpFile_) ? helpFile_ : std::string();
}

// The data directory is tried before the folder of the default map file, and the first existing
// directory wins. With a map file "/data/maps/a.db" and the folder name "help", the second
// candidate is "/data/maps/help". If neither exists, helpFile_ keeps its earlier value.
void TTolvaneServer::FindHelpFile(std::string_view folderName) {
    TGuard lock(ModelLock());
    std::vector<std::string> candidates;
    if (!dataDirectory_.empty()) candidates.push_back(dataDirectory_ + "/" + std::string(folderName));
    if (const size_t slash = defaultMapFile_.rfind('/'); slash != std::string::npos)
        candidates.push_back(defaultMapFile_.substr(0, slash) + "/" + std::string(folderName));
    for (const std::string& candidate : candidates) {
        if (IsDirectory(candidate)) {
            helpFile_ = candidate;
            return;
        }
    }
}

// GetHelpFile takes the model lock again while it is held here, so the lock must admit the same
// thread twice.
std::string TTolvaneServer::ReadHelpPage(std::string_view page) {
    TGuard lock(ModelLock());
    const std::string folder = GetHelpFile();
    const std::optional<std::string> name = PageFileName(page);
    if (folder.empty() || !name) return {};
    const std::string path = folder + "/" + *name;
    // The size is tested before the file is opened, so a page above the limit is refused without
    // being read.
    const std::optional<uint64_t> size = RegularFileSize(path);
    if (!size || *size > kMaxHelpPageSize) return {};
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// An unknown page, a refused name and an empty file all give the same empty result, and the parser
// is not run for them.
std::string TTolvaneServer::GetHelpTopic(std::string_view page) {
    TGuard lock(ModelLock());
    const std::string text = ReadHelpPage(page);
    return text.empty() ? text : TopicText(text);
}

} // namespace tolvane
