#include "MediaIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "Bindings.h"
#include "MediaResources.h"
#include "UnicodeProtocol.h"

namespace tarvex {

namespace {

constexpr int kIOBufferSize = 32 * 1024;

// The file behind one of our AVIOContexts. It lives in the registry below until the context is
// released, so the callbacks' opaque pointer stays valid for the whole life of the context.
class TFileStream {
 public:
  explicit TFileStream(int fd) : fd_(fd) {}
  ~TFileStream() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  int Read(uint8_t* buf, int size) {
    for (;;) {
      ssize_t n = ::read(fd_, buf, static_cast<size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno != EINTR) return AVERROR(errno);
    }
  }

  int Write(const uint8_t* buf, int size) {
    int done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, buf + done, static_cast<size_t>(size - done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      done += static_cast<int>(n);
    }
    return size;
  }

  int64_t Seek(int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return AVERROR(errno);
      // Pipes and devices have no meaningful size; the demuxers then read without it.
      if (!S_ISREG(st.st_mode)) return AVERROR(ENOSYS);
      return st.st_size;
    }
    whence &= ~AVSEEK_FORCE;
    off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return AVERROR(errno);
    return pos;
  }

 private:
  int fd_;
};

int ReadPacket(void* opaque, uint8_t* buf, int size) { return static_cast<TFileStream*>(opaque)->Read(buf, size); }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int WritePacket(void* opaque, const uint8_t* buf, int size) {
#else
int WritePacket(void* opaque, uint8_t* buf, int size) {
#endif
  return static_cast<TFileStream*>(opaque)->Write(buf, size);
}

int64_t SeekStream(void* opaque, int64_t offset, int whence) {
  return static_cast<TFileStream*>(opaque)->Seek(offset, whence);
}

// The AVIOContexts this module made, each with its file. avformat_close_input and
// avformat_free_context never free a caller-supplied pb, so the close functions look here to
// know whether to release it themselves.
class TOwnStreams {
 public:
  void Add(AVIOContext* pb, std::unique_ptr<TFileStream> file) {
    std::lock_guard lock(mutex_);
    streams_.emplace(pb, std::move(file));
  }

  // Removes pb from the registry and hands its file over; null when pb is not ours.
  std::unique_ptr<TFileStream> Take(AVIOContext* pb) {
    std::lock_guard lock(mutex_);
    auto it = streams_.find(pb);
    if (it == streams_.end()) return nullptr;
    std::unique_ptr<TFileStream> file = std::move(it->second);
    streams_.erase(it);
    return file;
  }

  bool Contains(AVIOContext* pb) {
    std::lock_guard lock(mutex_);
    return streams_.count(pb) != 0;
  }

 private:
  std::mutex mutex_;
  std::map<AVIOContext*, std::unique_ptr<TFileStream>> streams_;
};

TOwnStreams& OwnStreams() {
  static TOwnStreams streams;
  return streams;
}

// Frees one of our contexts: pending output first, then the buffer (FFmpeg may have swapped it
// for another one of its own allocation), the context, and last the file. False when pb is not
// ours.
bool ReleaseOwnStream(AVIOContext* pb) {
  std::unique_ptr<TFileStream> file = OwnStreams().Take(pb);
  if (!file) return false;
  if (pb->write_flag) lib::avformat.avio_flush(pb);
  lib::avutil.av_freep(&pb->buffer);
  lib::avformat.avio_context_free(&pb);
  return true;
}

bool IsOwnURL(const std::string& url) {
  // Exactly the URLs that URLToFileName turns into a file name.
  return URLToFileName(url) != url;
}

bool IsTooLong(const std::string& url) { return url.empty() || url.size() > kMaxURLLength; }

TOpenMode ModeFromFlags(int flags) {
  if ((flags & AVIO_FLAG_READ_WRITE) == AVIO_FLAG_READ_WRITE) return TOpenMode::ReadWriteCreate;
  if (flags & AVIO_FLAG_WRITE) return TOpenMode::WriteCreate;
  return TOpenMode::Read;
}

int OpenFlags(TOpenMode mode) {
  switch (mode) {
    case TOpenMode::WriteCreate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case TOpenMode::ReadWriteCreate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case TOpenMode::Read:
      break;
  }
  return O_RDONLY;
}

struct BufferFree {
  void operator()(unsigned char* buffer) const { lib::avutil.av_free(buffer); }
};

// Opens the file a "unicode:utf8:" URL names and wraps it in an AVIOContext of our own.
int OpenOwnStream(const std::string& url, TOpenMode mode, AVIOContext** pb) {
  *pb = nullptr;
  const std::string fileName = URLToFileName(url);
  int fd = ::open(fileName.c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  // Every reason a wrapped name cannot be opened reads "No such file or directory" to the user.
  if (fd < 0) return AVERROR(ENOENT);
  auto file = std::make_unique<TFileStream>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return AVERROR(ENOENT);

  std::unique_ptr<unsigned char, BufferFree> buffer(
      static_cast<unsigned char*>(lib::avutil.av_malloc(kIOBufferSize)));
  if (!buffer) return AVERROR(ENOMEM);
  const int writable = mode == TOpenMode::Read ? 0 : 1;
  AVIOContext* ctx = lib::avformat.avio_alloc_context(buffer.get(), kIOBufferSize, writable, file.get(),
                                                      ReadPacket, WritePacket, SeekStream);
  if (!ctx) return AVERROR(ENOMEM);
  buffer.release();  // the context owns it now
  OwnStreams().Add(ctx, std::move(file));
  *pb = ctx;
  return 0;
}

void FreeContext(AVFormatContext** ctx) {
  if (*ctx) lib::avformat.avformat_free_context(*ctx);
  *ctx = nullptr;
}

}  // namespace

int OpenInputContainer(AVFormatContext** ctx, const std::string& url, const AVInputFormat* format,
                       AVDictionary** options) {
  if (IsTooLong(url)) {
    FreeContext(ctx);
    return AVERROR(ENAMETOOLONG);
  }
  // A transport stream's programs are read from every program table the analysis meets, not
  // only the first, as the ffmpeg tools do: a recording whose pictures begin after a table that
  // announced only its sound still shows them. Formats without the option ignore it.
  TDictionary ownOptions;
  if (!options) options = ownOptions.Address();
  lib::avutil.av_dict_set(options, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
  if (!IsOwnURL(url)) return lib::avformat.avformat_open_input(ctx, url.c_str(), format, options);

  AVIOContext* pb = nullptr;
  int err = OpenOwnStream(url, TOpenMode::Read, &pb);
  if (err < 0) {
    FreeContext(ctx);
    return err;
  }
  if (!*ctx) *ctx = lib::avformat.avformat_alloc_context();
  if (!*ctx) {
    ReleaseOwnStream(pb);
    return AVERROR(ENOMEM);
  }
  (*ctx)->pb = pb;
  // The URL itself is the name, so ctx->url leads back to the file and the extension still
  // helps the format probe.
  err = lib::avformat.avformat_open_input(ctx, url.c_str(), format, options);
  // On failure FFmpeg has freed the context but never a pb the caller supplied.
  if (err < 0) ReleaseOwnStream(pb);
  return err;
}

void CloseInputContainer(AVFormatContext** ctx) {
  if (!ctx || !*ctx) return;
  AVIOContext* pb = (*ctx)->pb;
  // Asked before closing: once FFmpeg has freed a pb of its own, the address may be reused.
  const bool own = pb && OwnStreams().Contains(pb);
  lib::avformat.avformat_close_input(ctx);
  if (own) ReleaseOwnStream(pb);
}

int OpenIOContext(AVIOContext** pb, const std::string& url, int flags) {
  *pb = nullptr;
  if (IsTooLong(url)) return AVERROR(ENAMETOOLONG);
  if (IsOwnURL(url)) return OpenOwnStream(url, ModeFromFlags(flags), pb);
  return lib::avformat.avio_open2(pb, url.c_str(), flags, nullptr, nullptr);
}

void CloseIOContext(AVIOContext** pb) {
  if (!pb || !*pb) return;
  if (ReleaseOwnStream(*pb))
    *pb = nullptr;
  else
    lib::avformat.avio_closep(pb);
}

}  // namespace tarvex
