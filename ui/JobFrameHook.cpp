#include "JobFrameHook.h"

#include <sys/stat.h>

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "BitmapImage.h"
#include "PictureEffects.h"
#include "WatermarkRules.h"
#include "WatermarkText.h"

namespace tarvex {

namespace {

// A box is rendered from its top-left corner (where the text starts) to where the frame ends,
// so a box far larger than the frame costs no more than the frame. Larger than this it is
// skipped: only a box reaching far out past the frame's top-left corner can be.
constexpr int64_t kLargestRenderedBox = int64_t{1} << 24;

// What a text mark looks like: when any of it differs from what was rendered, the mark is
// rendered again.
struct TTextLook {
  std::string Text;
  TWmFont Font;
  int Width = 0, Height = 0;
  bool BackFilled = false;
  uint32_t BackColor = 0;

  // The part of the mark's box that can show on a frame of that size.
  static TTextLook Of(const TWmRec& mark, int frameWidth, int frameHeight) {
    TTextLook look;
    look.Text = mark.Text;
    if (mark.Font) look.Font = *mark.Font;
    look.Width = static_cast<int>(std::min<int64_t>(mark.TextWidth, int64_t{frameWidth} - mark.TextLeft));
    look.Height = static_cast<int>(std::min<int64_t>(mark.TextHeight, int64_t{frameHeight} - mark.TextTop));
    look.BackFilled = mark.BackFilled;
    look.BackColor = mark.BackColor;
    return look;
  }
  bool operator==(const TTextLook& o) const {
    const auto fontOf = [](const TWmFont& f) {
      return std::tie(f.Name, f.Size, f.Bold, f.Italic, f.Underline, f.StrikeOut, f.Color);
    };
    return Text == o.Text && fontOf(Font) == fontOf(o.Font) && Width == o.Width && Height == o.Height &&
           BackFilled == o.BackFilled && BackColor == o.BackColor;
  }
};

// An overlay ready to blend: its colours and, when parts of it are see-through, one alpha byte
// per pixel. Never changed once made, so frames blend it without a lock.
struct TOverlay {
  TBitmap Pixels;
  std::vector<uint8_t> Alpha;  // empty: opaque everywhere

  const uint8_t* AlphaPlane() const { return Alpha.empty() ? nullptr : Alpha.data(); }
};

struct TRenderedText {
  TTextLook Look;
  std::shared_ptr<const TOverlay> Overlay;
};

// The decoded picture of a file as it was when read; Overlay is null when it could not be read.
struct TPictureFile {
  bool Exists = false;
  int64_t Size = -1;
  int64_t ModifiedNs = -1;
  std::shared_ptr<const TOverlay> Overlay;
};

// Size and modification time of a file; false when it cannot be looked at.
bool FileStamp(const std::string& path, int64_t& size, int64_t& modifiedNs) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return true;
}

// The text of a mark rendered once: a filled box is the box in its back colour with the text
// on it, blended as a whole; a transparent box is the text colour with the glyphs' coverage as
// alpha, which is what drawing the text on the frame's own pixels gives, up to rounding.
std::shared_ptr<const TOverlay> RenderText(const TTextLook& look) {
  auto overlay = std::make_shared<TOverlay>();
  const QString text = QString::fromStdString(look.Text);
  const TWmFont& font = look.Font;
  overlay->Pixels.SetSize(look.Width, look.Height);
  if (look.BackFilled) {
    QImage box = BitmapImage(overlay->Pixels);
    box.fill(WatermarkColor(look.BackColor));
    DrawWatermarkText(box, text, font);
    return overlay;
  }
  QImage glyphs(look.Width, look.Height, QImage::Format_ARGB32_Premultiplied);
  if (glyphs.isNull()) return nullptr;  // no memory for it
  glyphs.fill(Qt::transparent);
  DrawWatermarkText(glyphs, text, font);
  const uint8_t blue = font.Color & 0xFF, green = (font.Color >> 8) & 0xFF, red = (font.Color >> 16) & 0xFF;
  overlay->Alpha.resize(static_cast<size_t>(look.Width) * look.Height);
  for (int y = 0; y < look.Height; ++y) {
    const auto* source = reinterpret_cast<const QRgb*>(glyphs.constScanLine(y));
    uint8_t* colour = overlay->Pixels.ScanLine(y);
    uint8_t* alpha = overlay->Alpha.data() + static_cast<size_t>(y) * look.Width;
    for (int x = 0; x < look.Width; ++x, colour += 3) {
      colour[0] = blue;
      colour[1] = green;
      colour[2] = red;
      alpha[x] = static_cast<uint8_t>(qAlpha(source[x]));
    }
  }
  return overlay;
}

// Any picture format Qt reads. Pictures with an alpha channel keep it; the others are opaque.
// With a size (both above 0) that differs from the picture's own, the picture is scaled to it:
// the size the mark was given in the watermark editor, which shows it scaled.
std::shared_ptr<const TOverlay> ReadPicture(const std::string& path, int placedWidth, int placedHeight) {
  QImageReader reader(QString::fromStdString(path));
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull() || image.width() <= 0 || image.height() <= 0) return nullptr;
  if (placedWidth > 0 && placedHeight > 0 && image.size() != QSize(placedWidth, placedHeight) &&
      int64_t{placedWidth} * placedHeight <= kLargestRenderedBox) {
    image = image.scaled(placedWidth, placedHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull()) return nullptr;
  }
  auto overlay = std::make_shared<TOverlay>();
  overlay->Pixels.SetSize(image.width(), image.height());
  const bool withAlpha = image.hasAlphaChannel();
  image = image.convertToFormat(withAlpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
  if (image.isNull()) return nullptr;
  const int width = image.width(), height = image.height();
  if (withAlpha) overlay->Alpha.resize(static_cast<size_t>(width) * height);
  bool opaque = true;
  for (int y = 0; y < height; ++y) {
    uint8_t* colour = overlay->Pixels.ScanLine(y);
    if (!withAlpha) {
      std::copy_n(image.constScanLine(y), static_cast<size_t>(width) * 3, colour);
      continue;
    }
    const auto* source = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    uint8_t* alpha = overlay->Alpha.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x, colour += 3) {
      colour[0] = static_cast<uint8_t>(qBlue(source[x]));
      colour[1] = static_cast<uint8_t>(qGreen(source[x]));
      colour[2] = static_cast<uint8_t>(qRed(source[x]));
      alpha[x] = static_cast<uint8_t>(qAlpha(source[x]));
      opaque = opaque && alpha[x] == 255;
    }
  }
  // A picture whose alpha says "opaque" everywhere blends like one without alpha.
  if (opaque) overlay->Alpha.clear();
  return overlay;
}

}  // namespace

// The caches of one run. Entries are looked up and replaced under the lock; the overlays they
// hold are shared and never change, so frames blend them after the lock is released.
struct TJobFrameHook::TState {
  std::mutex lock;
  std::map<const TWmRec*, TRenderedText> texts;
  std::map<std::tuple<std::string, int, int>, TPictureFile> pictures;  // path, placed width and height

  // The rendered box of a text mark for frames of that size; null when none of it can show.
  std::shared_ptr<const TOverlay> Text(const TWmRec& mark, int frameWidth, int frameHeight);
  // The picture of a file, read again when it changed; a failure is added to warnings the
  // first time in a run.
  std::shared_ptr<const TOverlay> Picture(const std::string& path, int width, int height,
                                          std::vector<std::string>& warnings);
  // Files whose failure was reported in this run.
  std::set<std::string> warned;
};

std::shared_ptr<const TOverlay> TJobFrameHook::TState::Text(const TWmRec& mark, int frameWidth, int frameHeight) {
  TTextLook look = TTextLook::Of(mark, frameWidth, frameHeight);
  if (look.Width <= 0 || look.Height <= 0 || int64_t{look.Width} * look.Height > kLargestRenderedBox) return nullptr;
  {
    std::lock_guard guard(lock);
    const auto found = texts.find(&mark);
    if (found != texts.end() && found->second.Look == look) return found->second.Overlay;
  }
  // Rendering happens outside the lock: another task's frames need not wait for it.
  std::shared_ptr<const TOverlay> overlay = RenderText(look);
  std::lock_guard guard(lock);
  texts[&mark] = TRenderedText{std::move(look), overlay};
  return overlay;
}

std::shared_ptr<const TOverlay> TJobFrameHook::TState::Picture(const std::string& path, int width, int height,
                                                               std::vector<std::string>& warnings) {
  const auto key = std::make_tuple(path, width, height);
  int64_t size = -1, modified = -1;
  const bool exists = FileStamp(path, size, modified);
  {
    std::lock_guard guard(lock);
    const auto found = pictures.find(key);
    if (found != pictures.end()) {
      TPictureFile& known = found->second;
      if (known.Exists == exists && known.Size == size && known.ModifiedNs == modified) return known.Overlay;
    }
  }
  std::shared_ptr<const TOverlay> overlay = exists ? ReadPicture(path, width, height) : nullptr;
  std::lock_guard guard(lock);
  pictures[key] = TPictureFile{exists, size, modified, overlay};
  if (!overlay && warned.insert(path).second) {
    warnings.push_back((exists ? "Cannot read the watermark picture " : "The watermark picture does not exist: ") +
                       path);
  }
  return overlay;
}

TJobFrameHook::TJobFrameHook(TRecordOf recordOf, TWarning warning)
    : recordOf_(std::move(recordOf)), warning_(std::move(warning)), state_(new TState) {}

TJobFrameHook::~TJobFrameHook() { delete state_; }

void TJobFrameHook::BeginRun() {
  std::lock_guard guard(state_->lock);
  state_->texts.clear();
  state_->pictures.clear();
  state_->warned.clear();
}

void TJobFrameHook::Handle(PHookInfo info) {
  if (info == nullptr || info->Bitmap == nullptr || !recordOf_) return;
  const TlvFilesRecord* record = recordOf_(info->TaskIndex);
  if (record != nullptr) Apply(*record, *info->Bitmap, info->PTS);
}

void TJobFrameHook::Apply(const TlvFilesRecord& record, TBitmap& frame, int64_t pts) {
  if (frame.Empty()) return;
  ApplyEffects(frame, record.Brightness, record.Contrast, record.Saturation, record.Exposure);

  std::vector<std::string> warnings;
  for (const auto& entry : record.WaterMarks) {
    // The watermark editor shows and hides its layers by the same rule.
    if (!entry || !wm::ShownAt(entry->StartSec, entry->EndSec, pts)) continue;
    const TWmRec& mark = *entry;
    if (mark.Kind == TWmRec::wkText && !mark.Text.empty()) {
      const std::shared_ptr<const TOverlay> text = state_->Text(mark, frame.Width(), frame.Height());
      if (text)
        BlendBitmap(frame, text->Pixels, mark.TextLeft, mark.TextTop, mark.TextOpacity, text->AlphaPlane());
    } else if (mark.Kind == TWmRec::wkImage && !mark.ImageFile.empty()) {
      const std::shared_ptr<const TOverlay> picture =
          state_->Picture(mark.ImageFile, mark.ImageWidth, mark.ImageHeight, warnings);
      if (picture)
        BlendBitmap(frame, picture->Pixels, mark.ImageLeft, mark.ImageTop, mark.ImageOpacity, picture->AlphaPlane());
    }
  }
  // Reported after the caches' lock is gone; a failing handler must not end the conversion.
  if (!warning_) return;
  for (const std::string& text : warnings) {
    try {
      warning_(text);
    } catch (...) {
    }
  }
}

}  // namespace tarvex
