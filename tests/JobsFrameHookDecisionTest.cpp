// Which jobs send their frames through the conversion's frame hook.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "JobOptions.h"
#include "JobRecord.h"

namespace tarvex {
namespace {

// Builds one watermark for the table. An empty picture path makes it a text mark and any other
// path a picture mark, so a pair with both strings empty becomes a text mark whose text is empty.
std::unique_ptr<TWmRec> Mark(const std::string& text, const std::string& image) {
  auto mark = std::make_unique<TWmRec>();
  mark->Text = text;
  mark->ImageFile = image;
  mark->Kind = image.empty() ? TWmRec::wkText : TWmRec::wkImage;
  return mark;
}

TEST(FrameHookDecision, EffectsOrAnyMarkWithTextOrPictureAskForTheHook) {
  struct TCase {
    const char* Name;
    int Brightness, Contrast, Saturation, Exposure;
    std::vector<std::pair<std::string, std::string>> Marks;  // text, picture file
    bool Expected;
  };
  // 255, 0, 255, 0 is the neutral set. A 256 in brightness and saturation already asks for the
  // hook. The last two rows show that empty marks add nothing, but a non-empty mark after them
  // still counts, so every mark is looked at, not only the first.
  const TCase cases[] = {
      {"neutral, no marks", 255, 0, 255, 0, {}, false},
      {"slider defaults", 256, 0, 256, 0, {}, true},
      {"contrast", 255, 10, 255, 0, {}, true},
      {"exposure", 255, 0, 255, -5, {}, true},
      {"one text mark", 255, 0, 255, 0, {{"Tarvex", ""}}, true},
      {"one picture mark", 255, 0, 255, 0, {{"", "/tmp/logo.png"}}, true},
      {"only empty marks", 255, 0, 255, 0, {{"", ""}, {"", ""}}, false},
      {"an empty first mark before a text", 255, 0, 255, 0, {{"", ""}, {"later", ""}}, true},
  };
  for (const TCase& c : cases) {
    TlvFilesRecord record;
    record.Brightness = c.Brightness;
    record.Contrast = c.Contrast;
    record.Saturation = c.Saturation;
    record.Exposure = c.Exposure;
    for (const auto& [text, image] : c.Marks) record.WaterMarks.push_back(Mark(text, image));
    EXPECT_EQ(JobNeedsFrameHook(record), c.Expected) << c.Name;
  }
}

}  // namespace
}  // namespace tarvex
