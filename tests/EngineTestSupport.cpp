/*
 * Runs one conversion task to its end and reports how it ended, builds output option records from
 * ExtOptions text, checks that a run finished, and reads one stream's fields with ffprobe. Convert
 * fills an Outcome with the error text when setup fails, and otherwise with the terminate info it
 * captures during StartTask.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "MediaLogger.h"
#include "TestSupport.h"

namespace tarvex::test::engine {

// One task in the caller's thread: AddTask, SetOutputFile, StartTask(0).
Outcome Convert(TConverter& converter, const std::string& input, const std::string& output,
                TOutputOptions options, const std::string& inputExt) {
  Outcome outcome;
  TInputOptions in;
  InitInputOptions(in);
  in.ExtOptions = inputExt;
  const int task = converter.AddTask(input, &in);
  if (task < 0) {
    outcome.error = converter.LastErrMsg();
    return outcome;
  }
  if (!converter.SetOutputFile(task, output, &options)) {
    outcome.error = converter.LastErrMsg();
    return outcome;
  }
  // The handler captures outcome by reference, so it is cleared once StartTask returns. Terminate
  // events with a negative TaskIndex are ignored.
  converter.OnTerminate = [&](TCustomConverter*, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) outcome.info = info;
  };
  outcome.started = true;
  converter.StartTask(0);
  converter.OnTerminate = nullptr;
  return outcome;
}

TOutputOptions Options(const std::string& ext) {
  TOutputOptions o;
  InitOutputOptions(o);
  o.ExtOptions = ext;
  return o;
}

void ExpectFinished(const Outcome& outcome) {
  // On failure ASSERT returns from ExpectFinished, so the terminate fields are not checked.
  ASSERT_TRUE(outcome.started) << outcome.error;
  EXPECT_TRUE(outcome.info.Finished) << outcome.info.ErrorMessage;
  EXPECT_FALSE(outcome.info.Failed) << outcome.info.ErrorMessage;
}

// The first stream of a kind as key=value pairs (ffprobe compact output).
std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& select,
                                               const std::string& entries, bool countFrames) {
  std::string out;
  const std::string cmd = "ffprobe -v error " + std::string(countFrames ? "-count_frames " : "") +
                          "-select_streams " + select + " -show_entries stream=" + entries +
                          " -of compact=p=0 '" + file + "'";
  RunCommand(cmd, &out);
  std::stringstream lines(out);
  std::string line;
  // Only the first output line is parsed, which is the first stream that matches select.
  std::getline(lines, line);
  return CompactFields(line);
}

}  // namespace tarvex::test::engine
