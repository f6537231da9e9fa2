#include "UnicodeProtocol.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>

namespace tarvex {

namespace {

constexpr std::size_t kUnicodeURLPrefixLength = std::char_traits<char>::length(kUnicodeURLPrefix);

// One iconv descriptor, closed when it goes out of scope. Descriptors are opened per call, so
// several threads may build URLs at once without sharing conversion state.
class TIconv {
 public:
  TIconv(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~TIconv() {
    if (Valid()) ::iconv_close(cd_);
  }
  TIconv(const TIconv&) = delete;
  TIconv& operator=(const TIconv&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // The whole text converted, or nothing when any character cannot be carried across.
  std::optional<std::string> Convert(const std::string& text) const {
    std::string out;
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char chunk[1024];
    while (inLeft > 0) {
      char* dst = chunk;
      size_t dstLeft = sizeof chunk;
      size_t r = ::iconv(cd_, &in, &inLeft, &dst, &dstLeft);
      out.append(chunk, static_cast<size_t>(dst - chunk));
      if (r == static_cast<size_t>(-1) && errno != E2BIG) return std::nullopt;
      // glibc counts characters it could only approximate; such a name would not round-trip.
      if (r != static_cast<size_t>(-1) && r > 0) return std::nullopt;
    }
    char* dst = chunk;
    size_t dstLeft = sizeof chunk;
    if (::iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return std::nullopt;
    out.append(chunk, static_cast<size_t>(dst - chunk));
    return out;
  }

 private:
  iconv_t cd_;
};

bool IsUTF8Codeset(const std::string& codeset) {
  return ::strcasecmp(codeset.c_str(), "UTF-8") == 0 || ::strcasecmp(codeset.c_str(), "UTF8") == 0;
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// The part before the first ":" names a protocol FFmpeg already handles (or our own).
bool HasKnownPrefix(const std::string& name) {
  size_t colon = name.find(':');
  if (colon == std::string::npos) return false;
  std::string token = ":" + name.substr(0, colon) + ":";
  return std::strstr(kKnownURLPrefixes, token.c_str()) != nullptr;
}

// True when the locale's narrow character set carries the UTF-8 text there and back unchanged.
bool RoundTripsThroughLocale(const std::string& name) {
  // nl_langinfo's buffer may be rewritten by a later call: copy it at once.
  const std::string codeset = ::nl_langinfo(CODESET);
  if (IsUTF8Codeset(codeset)) return true;
  TIconv toNarrow(codeset.c_str(), "UTF-8");
  TIconv toUTF8("UTF-8", codeset.c_str());
  // A character set iconv does not know: only plain ASCII is safe to hand over as it is.
  if (!toNarrow.Valid() || !toUTF8.Valid()) return IsAscii(name);
  std::optional<std::string> narrow = toNarrow.Convert(name);
  if (!narrow) return false;
  std::optional<std::string> back = toUTF8.Convert(*narrow);
  return back && *back == name;
}

// A relative name with a colon before any "/" ("a:b.mp4", "pipe:0.mp4") that FFmpeg would take
// for a protocol, but that names a file: one that exists as a file, or one with no "/" at all
// that ends in an extension and is no URL a user writes on purpose ("pipe:1", "tcp://host").
bool IsFileNameWithColon(const std::string& name) {
  const size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0 || name[0] == '/') return false;
  const size_t slash = name.find('/');
  if (slash != std::string::npos && slash < colon) return false;
  if (name.compare(0, kUnicodeURLPrefixLength, kUnicodeURLPrefix) == 0) return false;
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  if (slash != std::string::npos) return false;
  const std::string scheme = name.substr(0, colon);
  const std::string rest = name.substr(colon + 1);
  if (scheme == "file" || rest.compare(0, 2, "//") == 0) return false;
  const size_t dot = rest.rfind('.');
  if (dot == std::string::npos || dot + 1 == rest.size() || rest.size() - dot > 6) return false;
  for (size_t i = dot + 1; i < rest.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(rest[i]))) return false;
  return true;
}

}  // namespace

bool NeedsWrapping(const std::string& fileName) {
  if (fileName.empty() || HasKnownPrefix(fileName)) return false;
  return !RoundTripsThroughLocale(fileName);
}

std::string FileNameToURL(const std::string& fileName) {
  // Names FFmpeg would misread as a protocol go through our own file I/O as well.
  const bool wrap = NeedsWrapping(fileName) || IsFileNameWithColon(fileName);
  std::string url = wrap ? kUnicodeURLPrefix + fileName : fileName;
  if (url.size() > kMaxURLLength) return {};
  return url;
}

std::string URLToFileName(const std::string& url) {
  if (url.size() > kUnicodeURLPrefixLength && url.compare(0, kUnicodeURLPrefixLength, kUnicodeURLPrefix) == 0)
    return url.substr(kUnicodeURLPrefixLength);
  return url;
}

void RegisterUnicodeProtocol() {}

}  // namespace tarvex
