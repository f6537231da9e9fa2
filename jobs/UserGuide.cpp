#include "UserGuide.h"

#include <cstdio>

namespace tarvex {

std::string UserGuideFile(const std::string& dataFolder) {
  // Trailing slashes are dropped, so "/opt/x/" gives "/opt/x/help/index.html".
  std::string folder = dataFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "/help/index.html";
}

std::string FileURL(const std::string& path) {
  std::string url = "file://";
  for (const unsigned char c : path) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '/' || c == '-' || c == '_' || c == '.' || c == '~';
    if (safe) {
      url += static_cast<char>(c);
    } else {
      char escaped[4];
      // Each byte outside the set, UTF-8 bytes included, becomes '%' and two upper-case hex
      // digits; the 4-byte buffer holds those three and the terminator.
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  return url;
}

std::string UserGuideURL(const std::string& dataFolder) {
  return FileURL(UserGuideFile(dataFolder));
}

std::string HelpTopicURL(const std::string& helpURL, const std::string& topic) {
  const bool localPage = helpURL.rfind("file:", 0) == 0 && helpURL.find('#') == std::string::npos &&
                         helpURL.size() > 5 && helpURL.compare(helpURL.size() - 5, 5, ".html") == 0;
  if (localPage) return helpURL + "#" + topic;
  std::string url = helpURL;
  if (!url.empty() && url.back() != '/') url += '/';
  return url + topic + "/";
}

}  // namespace tarvex
