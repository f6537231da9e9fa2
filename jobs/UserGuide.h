// The user guide that ships with the program: HTML pages in the data folder's "help" folder
// (share/tarvex-converter/help when installed, app/data/help in the build tree). Help opens it
// in the desktop's browser unless the settings file names another address (HelpURL in
// [settings]).
#pragma once

#include <string>

namespace tarvex {

// The guide's first page in a data folder: "<folder>/help/index.html".
std::string UserGuideFile(const std::string& dataFolder);

// A file:// address of a local file, its bytes outside the safe set percent-encoded
// ("/a b/c.html" -> "file:///a%20b/c.html").
std::string FileURL(const std::string& path);

// The guide's address in a data folder.
std::string UserGuideURL(const std::string& dataFolder);

// The address of one topic of the help: the guide's section ("...index.html#watermark") when the
// help is a local page, else the topic's folder under the address ("https://x/help/watermark/").
std::string HelpTopicURL(const std::string& helpURL, const std::string& topic);

}  // namespace tarvex
