// Helpers of the engine test programs: one-task conversions, log capture and ffprobe queries.
#pragma once

#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Converter.h"
#include "TestSupport.h"

namespace tarvex::test::engine {

// Every line the log component delivers while it lives.
class LogCapture {
 public:
  LogCapture() {
    ::tarvex::MediaLogger().SetTriggerEventInMainThread(false);
    ::tarvex::MediaLogger().SetLogLevel(llVerbose);
    ::tarvex::MediaLogger().OnLog = [this](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) {
      std::lock_guard lock(mutex_);
      lines_.push_back(msg);
    };
  }
  ~LogCapture() {
    ::tarvex::MediaLogger().OnLog = nullptr;
    ::tarvex::MediaLogger().SetLogLevel(llError);
  }
  int Count(const std::string& text) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& l : lines_) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> Matching(const std::regex& re) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& l : lines_)
      if (std::regex_search(l, re)) found.push_back(l);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Outcome {
  bool started = false;
  std::string error;  // AddTask / SetOutputFile failure text
  TTerminateInfo info;
};

// A test with the system libraries loaded and a fresh temporary folder for its outputs.
class TConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(LoadSystemLibraries());
    dir_ = TempDir();
  }
  std::string Out(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// One task in the caller's thread: AddTask, SetOutputFile, StartTask(0).
Outcome Convert(TConverter& converter, const std::string& input, const std::string& output, TOutputOptions options,
                const std::string& inputExt = "");
// An output record with these ExtOptions lines.
TOutputOptions Options(const std::string& ext);
void ExpectFinished(const Outcome& outcome);
#define EXPECT_FINISHED(outcome) ExpectFinished(outcome)
// The first stream of a kind as key=value pairs (ffprobe compact output).
std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& select,
                                               const std::string& entries, bool countFrames = false);

}  // namespace tarvex::test::engine
