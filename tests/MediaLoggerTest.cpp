// The log component: level mapping, the library callback's per-thread line assembly, filtering,
// delivery on the main thread, and its behaviour under many logging threads.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Bindings.h"
#include "MainThread.h"
#include "MediaLogger.h"
#include "TestSupport.h"

using namespace tarvex;
using namespace std::chrono_literals;

namespace {

// Tests the media logger obtained from MediaLogger(): how library level values map to TLogLevel,
// how the static LibraryCallback turns formatted pieces into per-thread lines with a context
// prefix, which lines the level in force drops, and on which thread the OnLog handler runs. Each
// fixture test installs a Recorder handler in SetUp, and TearDown undoes every setting a test may
// change and completes any partial line, so tests do not leak state into one another. StepThread
// fixes the order of calls across threads, and WaitServingMainThread services hand-offs while the
// runner waits. kRunnerThread holds the id of the thread that performs static initialisation;
// SetUp asserts that each test runs on it, and delivery tests compare handler threads against it.
const std::thread::id kRunnerThread = std::this_thread::get_id();

// Feeds the library callback exactly as the libraries do: a format and its argument list.
void Feed(void* context, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void Feed(void* context, int level, const char* fmt, ...) {
  // The callback consumes the argument list, so va_end may only follow the call, never precede it.
  va_list args;
  va_start(args, fmt);
  TMediaLogger::LibraryCallback(context, level, fmt, args);
  va_end(args);
}

// The kernel id is what events carry in threadId and what CurrentThreadId() is expected to equal,
// so tests compare against this value rather than std::thread::id.
uint32_t KernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// What "%p" prints for a non-null pointer with the GNU C library, worked out without printf.
std::string PointerText(const void* p) {
  // A uintptr_t prints as at most 2 * sizeof(void*) hex digits, for example 16 on a 64-bit build,
  // and to_chars writes no terminator, so the string is built from the range [digits, end). Digits
  // are lowercase with no leading zeros, so a pointer prints as something like "0x55d0c8a0".
  char digits[2 * sizeof(void*) + 1];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, reinterpret_cast<uintptr_t>(p), 16);
  return "0x" + std::string(digits, end);
}

// A stand-in for a library object: an AVClass pointer first, as the libraries' log contexts have.
struct FakeContext {
  const AVClass* cls;
  const char* name;
};
// The library calls this through the class's item_name to get the name that opens the prefix, so
// each FakeContext can choose its own prefix text.
const char* FakeItemName(void* context) { return static_cast<FakeContext*>(context)->name; }
// Value-initialising the AVClass leaves every field not set here zero; only the class name, the
// item-name callback and the version constant are filled in.
const AVClass kFakeClass = [] {
  AVClass c{};
  c.class_name = "FakeContext";
  c.item_name = &FakeItemName;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}();

// The expected prefix has no space after the closing bracket, so "[demuxer @ 0x...]" is followed
// directly by the message text.
std::string PrefixOf(const FakeContext& context) {
  return "[" + std::string(context.name) + " @ " + PointerText(&context) + "]";
}

// One handler call as recorded, with deliveredOn naming the thread that actually ran the handler,
// which may differ from the logging thread in threadId.
struct Event {
  TMediaComponent* sender;
  uint32_t threadId;
  TLogLevel level;
  std::string msg;
  std::thread::id deliveredOn;
};

// Records every delivered line; usable from any thread.
class Recorder {
 public:
  // The lambda captures this, so the Recorder must outlive its installation; TearDown clears OnLog
  // before the fixture's recorder_ is destroyed.
  TLogEvent Handler() {
    return [this](TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(mutex_);
      events_.push_back({sender, threadId, level, msg, std::this_thread::get_id()});
    };
  }
  // Returns a copy taken under the lock, so a test can inspect it while other threads are still
  // appending.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& e : Events()) texts.push_back(e.msg);
    return texts;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// A thread that keeps its identity across steps, so a test can interleave the calls of two
// threads in a fixed order. Run() returns when the step has finished.
class StepThread {
 public:
  // thread_ is the last member, so the mutex, condition variable and flags are constructed before
  // Loop starts running on the new thread.
  StepThread() : thread_([this] { Loop(); }) {}
  // stop_ is set under the lock so Loop's wait predicate cannot miss it between checking and
  // sleeping.
  ~StepThread() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Each step runs on the same thread, so per-thread logger state such as a partial line survives
  // from one Run to the next. The caller blocks until done_ is set, which makes the order of steps
  // across several StepThreads exact.
  void Run(std::function<void()> step) {
    std::unique_lock lock(mutex_);
    step_ = std::move(step);
    done_ = false;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_; });
  }
  std::thread::id Id() const { return thread_.get_id(); }

 private:
  // The lock is released while the step runs, so a step that logs or blocks never holds this
  // object's mutex.
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // stop_ is checked first, so a pending step is abandoned once destruction has begun.
      cv_.wait(lock, [&] { return stop_ || step_; });
      if (stop_) return;
      // Clearing step_ after the move makes the wait predicate false again until the next Run.
      auto step = std::move(step_);
      step_ = nullptr;
      lock.unlock();
      step();
      lock.lock();
      done_ = true;
      cv_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> step_;
  bool done_ = false, stop_ = false;
  std::thread thread_;
};

class MediaLoggerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::LoadSystemLibraries(); }

  void SetUp() override {
    ASSERT_EQ(std::this_thread::get_id(), kRunnerThread);
    ASSERT_NE(lib::avutil.av_log, nullptr);
    logger().OnLog = recorder_.Handler();
  }
  // SetLogLevel(llInfo) comes before the completing feed because under llQuiet a panic-level call
  // is filtered out and would leave the partial line in place. Clearing OnLog first means the
  // completed line reaches no handler.
  void TearDown() override {
    // Finish any partial line this thread left, without delivering it.
    logger().OnLog = nullptr;
    logger().SetLogLevel(llInfo);
    Feed(nullptr, AV_LOG_PANIC, "\n");
    logger().SetTriggerEventInMainThread(true);
  }

  static TMediaLogger& logger() { return MediaLogger(); }

  Recorder recorder_;
};

// ---------------------------------------------------------------------------------------------
// Level mapping

TEST(MediaLoggerLevels, LibraryValuesMapToLevelsByEighths) {
  struct Row {
    int value;
    TLogLevel level;
  } rows[] = {
      {INT_MIN, llQuiet}, {-1000, llQuiet},  {-16, llQuiet},  {-9, llQuiet},    {-8, llQuiet},
      {-7, llPanic},      {-1, llPanic},     {0, llPanic},    {7, llPanic},     {8, llFatal},
      {15, llFatal},      {16, llError},     {23, llError},   {24, llWarning},  {31, llWarning},
      {32, llInfo},       {39, llInfo},      {40, llVerbose}, {47, llVerbose},  {48, llDebug},
      {56, llDebug},      {1000, llDebug},   {INT_MAX, llDebug},
  };
  // Each band of eight library values maps to one level. Values of -8 and below are quiet, -7 to 7
  // are panic, and anything from 48 upward, including 56 and INT_MAX, stays debug.
  for (const auto& row : rows) EXPECT_EQ(LibraryToLogLevel(row.value), row.level) << "value " << row.value;
}

TEST(MediaLoggerLevels, LevelsMapToLibraryValues) {
  struct Row {
    TLogLevel level;
    int value;
  } rows[] = {{llQuiet, AV_LOG_QUIET}, {llPanic, AV_LOG_PANIC},     {llFatal, AV_LOG_FATAL},
              {llError, AV_LOG_ERROR}, {llWarning, AV_LOG_WARNING}, {llInfo, AV_LOG_INFO},
              {llVerbose, AV_LOG_VERBOSE}, {llDebug, AV_LOG_DEBUG}};
  for (const auto& row : rows) {
    EXPECT_EQ(LogLevelToLibrary(row.level), row.value) << "level " << row.level;
    // Mapping a level to the library and back must return the same level, so both directions agree
    // on every one of the eight levels.
    EXPECT_EQ(LibraryToLogLevel(LogLevelToLibrary(row.level)), row.level);
  }
}

TEST_F(MediaLoggerTest, DefaultsAreInfoAndMainThreadDelivery) {
  EXPECT_EQ(logger().LogLevel(), llInfo);
  EXPECT_TRUE(logger().TriggerEventInMainThread());
  EXPECT_EQ(lib::avutil.av_log_get_level(), AV_LOG_INFO);
  EXPECT_EQ(&MediaLogger(), &logger());
}

TEST_F(MediaLoggerTest, SettingTheLevelTellsTheLibrary) {
  // The library value is (ordinal - 1) * 8. For example, llInfo has ordinal 5 and gives 32, and
  // llQuiet has ordinal 0 and gives -8. Walking downward from llDebug changes the level on every
  // step, so each push to the library is visible.
  for (int ordinal = llDebug; ordinal >= llQuiet; --ordinal) {
    const auto level = static_cast<TLogLevel>(ordinal);
    logger().SetLogLevel(level);
    EXPECT_EQ(logger().LogLevel(), level);
    EXPECT_EQ(lib::avutil.av_log_get_level(), (ordinal - 1) * 8) << "level " << ordinal;
  }
}

// Names match whatever their case, and numeric text goes through the same eighths mapping: "20"
// falls in 16..23 and gives llError, "-7" gives llPanic and "-8" gives llQuiet.
TEST_F(MediaLoggerTest, LevelByNameAcceptsTheEightNamesInAnyCaseAndNumbers) {
  struct Row {
    const char* name;
    TLogLevel level;
  } rows[] = {
      {"quiet", llQuiet},     {"QUIET", llQuiet},     {"panic", llPanic},     {"Panic", llPanic},
      {"fatal", llFatal},     {"FaTaL", llFatal},     {"error", llError},     {"ERROR", llError},
      {"warning", llWarning}, {"Warning", llWarning}, {"WARNING", llWarning}, {"info", llInfo},
      {"iNFO", llInfo},       {"verbose", llVerbose}, {"Verbose", llVerbose}, {"debug", llDebug},
      {"DEBUG", llDebug},     {"20", llError},        {"16", llError},        {"23", llError},
      {"24", llWarning},      {"0", llPanic},         {"7", llPanic},         {"-7", llPanic},
      {"-8", llQuiet},        {"-100", llQuiet},      {"48", llDebug},        {"56", llDebug},
      {"1000", llDebug},      {"40", llVerbose},
  };
  for (const auto& row : rows) {
    // Start from a different level so that the push to the library is visible.
    const TLogLevel before = row.level == llDebug ? llQuiet : llDebug;
    logger().SetLogLevel(before);
    ASSERT_EQ(lib::avutil.av_log_get_level(), LogLevelToLibrary(before));
    logger().SetLogLevelByName(row.name);
    EXPECT_EQ(logger().LogLevel(), row.level) << row.name;
    // The library must receive the band's base value rather than the number given. For example,
    // "20" sets the library to 16, not 20.
    EXPECT_EQ(lib::avutil.av_log_get_level(), (static_cast<int>(row.level) - 1) * 8) << row.name;
  }
}

TEST_F(MediaLoggerTest, LevelByNameRejectsOtherTextAndKeepsTheLevel) {
  // The rejected texts are prefixes of a name, names with extra letters, numbers with trailing
  // text, inner spaces or a decimal point, hex, a value beyond int range and a bare sign. Each
  // throw must leave both the logger's level and the library's level unchanged.
  const char* rows[] = {"abc", "", "warn", "infos", "20abc", "2 0", "1.5", "0x10", "99999999999", "-"};
  logger().SetLogLevel(llVerbose);
  for (const char* name : rows) {
    EXPECT_THROW(logger().SetLogLevelByName(name), std::invalid_argument) << '"' << name << '"';
    EXPECT_EQ(logger().LogLevel(), llVerbose) << name;
    EXPECT_EQ(lib::avutil.av_log_get_level(), AV_LOG_VERBOSE) << name;
  }
}

// ---------------------------------------------------------------------------------------------
// Line assembly

TEST_F(MediaLoggerTest, PrefixIsTheItemNameAndAddressWithNoSpaceAfter) {
  FakeContext context{&kFakeClass, "demuxer"};
  Feed(&context, AV_LOG_INFO, "opened %s at %d\n", "file.mkv", 7);
  Feed(nullptr, AV_LOG_INFO, "no context\n");
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msg, PrefixOf(context) + "opened file.mkv at 7");
  // The literal start is checked on its own so the test does not rest only on PointerText matching
  // the library's "%p".
  EXPECT_EQ(events[0].msg.rfind("[demuxer @ 0x", 0), 0u) << events[0].msg;
  EXPECT_EQ(events[1].msg, "no context");
}

// Pieces from different contexts on the same thread join into one line, and only the first piece's
// context gives the prefix.
TEST_F(MediaLoggerTest, TextWithoutLineFeedWaitsForTheRestOfTheLine) {
  FakeContext first{&kFakeClass, "first"}, second{&kFakeClass, "second"};
  Feed(&first, AV_LOG_INFO, "piece %d, ", 1);
  EXPECT_TRUE(recorder_.Events().empty());
  Feed(&second, AV_LOG_WARNING, "piece %d\n", 2);
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].msg, PrefixOf(first) + "piece 1, piece 2");
  // The line carries the level of the call that completed it.
  EXPECT_EQ(events[0].level, llWarning);
}

// A line feed inside one call ends the first line; the text after it starts a new line with no
// prefix, and both lines take the call's level.
TEST_F(MediaLoggerTest, TwoLinesInOneMessageGiveTwoEventsOnlyTheFirstPrefixed) {
  FakeContext context{&kFakeClass, "muxer"};
  Feed(&context, AV_LOG_ERROR, "%s\n%s\n", "one", "two");
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].msg, PrefixOf(context) + "one");
  EXPECT_EQ(events[1].msg, "two");
  for (const auto& e : events) EXPECT_EQ(e.level, llError);
}

// Trace: "done\nrest " delivers "[enc...]done" and keeps "rest ". Then "of it\nnext" completes
// "rest of it" with no prefix, because that text followed a line feed, and keeps "next". The lone
// "\n" then completes "next".
TEST_F(MediaLoggerTest, TextAfterTheLastLineFeedStaysPending) {
  FakeContext context{&kFakeClass, "enc"}, other{&kFakeClass, "other"};
  Feed(&context, AV_LOG_INFO, "done\nrest ");
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{PrefixOf(context) + "done"});
  recorder_.Clear();
  Feed(&other, AV_LOG_INFO, "of it\nnext");
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"rest of it"});
  recorder_.Clear();
  Feed(&other, AV_LOG_INFO, "\n");
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"next"});
  recorder_.Clear();
  // Nothing is left: a fresh line starts with its own prefix again.
  Feed(&other, AV_LOG_INFO, "fresh\n");
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{PrefixOf(other) + "fresh"});
}

// "\n\n" yields a line holding only the prefix, then an empty unprefixed line.
TEST_F(MediaLoggerTest, EmptyLinesAreDeliveredToo) {
  FakeContext context{&kFakeClass, "x"};
  Feed(&context, AV_LOG_INFO, "\n\n");
  EXPECT_EQ(recorder_.Texts(), (std::vector<std::string>{PrefixOf(context), ""}));
}

TEST_F(MediaLoggerTest, PartialLinesOfTwoThreadsStayApart) {
  // Delivery stays in the logging threads; with main-thread delivery on, a step on ta or tb would
  // wait for the runner, which is itself blocked in Run.
  logger().SetTriggerEventInMainThread(false);
  FakeContext a{&kFakeClass, "thread-a"}, b{&kFakeClass, "thread-b"};
  StepThread ta, tb;
  uint32_t idA = 0, idB = 0;
  ta.Run([&] {
    idA = KernelThreadId();
    Feed(&a, AV_LOG_INFO, "A1 ");
  });
  tb.Run([&] {
    idB = KernelThreadId();
    Feed(&b, AV_LOG_INFO, "B1 ");
  });
  Feed(nullptr, AV_LOG_INFO, "main ");
  // Thread A continues its own partial line even when the new piece names context b, so the result
  // is "[thread-a...]A1 A2" and "A3 " stays pending on A.
  ta.Run([&] { Feed(&b, AV_LOG_INFO, "A2\nA3 "); });
  tb.Run([&] { Feed(&a, AV_LOG_INFO, "B2\n"); });
  Feed(nullptr, AV_LOG_INFO, "line\n");
  // "A3 " started after a line feed, so the line completed here carries no prefix, and it is
  // delivered on ta's own thread.
  ta.Run([&] { Feed(nullptr, AV_LOG_INFO, "A4\n"); });
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].msg, PrefixOf(a) + "A1 A2");
  EXPECT_EQ(events[0].threadId, idA);
  EXPECT_EQ(events[1].msg, PrefixOf(b) + "B1 B2");
  EXPECT_EQ(events[1].threadId, idB);
  EXPECT_EQ(events[2].msg, "main line");
  EXPECT_EQ(events[2].threadId, KernelThreadId());
  EXPECT_EQ(events[3].msg, "A3 A4");
  EXPECT_EQ(events[3].threadId, idA);
  EXPECT_EQ(events[3].deliveredOn, ta.Id());
}

// ---------------------------------------------------------------------------------------------
// Filtering

TEST_F(MediaLoggerTest, LibraryLinesAboveTheLevelInForceAreDropped) {
  // A library line passes when its value is at or below the value of the level in force. Under
  // llWarning (24), for example, 24, 16 and -8 pass while 25 and 32 are dropped. Under llQuiet
  // (-8) even panic (0) is dropped, and under llDebug, trace (56) is dropped.
  struct Row {
    TLogLevel inForce;
    int level;
    bool delivered;
  } rows[] = {
      {llWarning, AV_LOG_INFO, false},   {llWarning, AV_LOG_WARNING + 1, false},
      {llWarning, AV_LOG_WARNING, true}, {llWarning, AV_LOG_ERROR, true},
      {llWarning, AV_LOG_QUIET, true},   {llInfo, AV_LOG_VERBOSE, false},
      {llInfo, AV_LOG_INFO, true},       {llDebug, AV_LOG_DEBUG, true},
      {llDebug, AV_LOG_TRACE, false},    {llQuiet, AV_LOG_PANIC, false},
      {llQuiet, AV_LOG_QUIET, true},     {llPanic, AV_LOG_PANIC, true},
      {llPanic, AV_LOG_FATAL, false},    {llVerbose, AV_LOG_VERBOSE, true},
  };
  for (const auto& row : rows) {
    logger().SetLogLevel(row.inForce);
    recorder_.Clear();
    Feed(nullptr, row.level, "level %d\n", row.level);
    const auto events = recorder_.Events();
    ASSERT_EQ(events.size(), row.delivered ? 1u : 0u) << "in force " << row.inForce << ", level " << row.level;
    if (row.delivered) {
      EXPECT_EQ(events[0].msg, "level " + std::to_string(row.level));
      // The event level is the mapped library value, not the level in force.
      EXPECT_EQ(events[0].level, LibraryToLogLevel(row.level));
    }
  }
}

// Dropped calls leave no pending text behind, so the warning starts a fresh line with its own
// prefix instead of being appended to "dropped ".
TEST_F(MediaLoggerTest, DroppedInfoTextDoesNotJoinTheNextWarningLine) {
  logger().SetLogLevel(llWarning);
  FakeContext context{&kFakeClass, "dec"};
  Feed(&context, AV_LOG_INFO, "dropped ");
  Feed(&context, AV_LOG_INFO, "dropped line\n");
  EXPECT_TRUE(recorder_.Events().empty());
  Feed(&context, AV_LOG_WARNING, "kept\n");
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{PrefixOf(context) + "kept"});
}

TEST_F(MediaLoggerTest, DroppedMessagesAreNotFormatted) {
  // Formatting "%s" with an unreadable address would crash the process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child maps a page with no access rights; formatting "%s" from it would fault, so exit code
  // 0 shows that neither filtered call was formatted. Exit code 2 on a failed mmap keeps the test
  // from passing without the page. std::_Exit ends the child without running exit handlers.
  EXPECT_EXIT(
      {
        void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED) std::_Exit(2);
        MediaLogger().SetLogLevel(llWarning);
        Feed(nullptr, AV_LOG_INFO, "%s\n", static_cast<const char*>(page));
        Feed(nullptr, AV_LOG_VERBOSE, "%s\n", static_cast<const char*>(page));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MediaLoggerTest, ComponentMessagesFollowTheLevelWithVerboseAlwaysAllowedUnlessQuiet) {
  TMediaComponent component;
  for (int inForce = llQuiet; inForce <= llDebug; ++inForce) {
    logger().SetLogLevel(static_cast<TLogLevel>(inForce));
    for (int level = llQuiet; level <= llDebug; ++level) {
      recorder_.Clear();
      logger().Log(&component, static_cast<TLogLevel>(level), "msg");
      // Component messages pass at or below the level in force, and llVerbose also passes under
      // every level except llQuiet. For example, under llError a verbose message is delivered but
      // an info message is not.
      const bool expected = level <= inForce || (level == llVerbose && inForce != llQuiet);
      EXPECT_EQ(recorder_.Events().size(), expected ? 1u : 0u) << "in force " << inForce << ", level " << level;
    }
  }
  // The cases the rule is written for, spelled out.
  struct Row {
    TLogLevel inForce, level;
    bool delivered;
  } rows[] = {{llWarning, llVerbose, true}, {llWarning, llInfo, false}, {llQuiet, llVerbose, false},
              {llQuiet, llQuiet, true},     {llInfo, llDebug, false},   {llError, llVerbose, true}};
  for (const auto& row : rows) {
    logger().SetLogLevel(row.inForce);
    recorder_.Clear();
    logger().Log(&component, row.level, "spelled out");
    EXPECT_EQ(recorder_.Events().size(), row.delivered ? 1u : 0u) << row.inForce << "/" << row.level;
  }
}

// With no handler the callback still splits lines: "unheard 1" is finished and discarded, while
// "partial " stays pending on the runner thread. The worker is joined without serving the main
// thread, so with no handler its calls must not wait for a hand-off.
TEST_F(MediaLoggerTest, WithoutAHandlerNothingIsDeliveredButLinesStillAssemble) {
  logger().OnLog = nullptr;
  TMediaComponent component;
  FakeContext context{&kFakeClass, "quiet"};
  Feed(&context, AV_LOG_ERROR, "unheard %d\npartial ", 1);
  logger().Log(&component, llError, "unheard");
  logger().LogFmt(&component, llError, "unheard %d", 2);
  std::thread([&] {
    Feed(&context, AV_LOG_ERROR, "from a worker\n");
    logger().Log(&component, llError, "from a worker");
  }).join();
  EXPECT_TRUE(recorder_.Events().empty());
  logger().OnLog = recorder_.Handler();
  Feed(&context, AV_LOG_ERROR, "heard\n");
  // The finished line was split off and dropped; the partial text after it still belongs to this
  // thread's line (it followed a line feed, so it has no prefix).
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"partial heard"});
}

// ---------------------------------------------------------------------------------------------
// Formatting

TEST_F(MediaLoggerTest, LongMessagesArriveWhole) {
  // The lengths sit on and around the 2048 and 4096 boundaries, and each length must come back as
  // three whole lines.
  const size_t lengths[] = {1, 2046, 2047, 2048, 2049, 2050, 4095, 4096, 10000};
  for (size_t length : lengths) {
    std::string text(length, ' ');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    recorder_.Clear();
    // Through an argument and as the format itself; the formatted message is `length` characters
    // plus the line feed, or exactly `length` with the line feed counted.
    Feed(nullptr, AV_LOG_INFO, "%s\n", text.c_str());
    // The text holds only letters, so passing it as the format is safe with printf and prints it
    // unchanged.
    Feed(nullptr, AV_LOG_INFO, (text + "\n").c_str());
    // Dropping the last letter and adding a line feed makes the formatted message exactly `length`
    // characters long. For example, length 2048 gives 2047 letters plus "\n".
    const std::string withFeed = text.substr(0, length - 1) + "\n";
    Feed(nullptr, AV_LOG_INFO, "%s", withFeed.c_str());
    const auto texts = recorder_.Texts();
    ASSERT_EQ(texts.size(), 3u) << length;
    EXPECT_EQ(texts[0], text) << length;
    EXPECT_EQ(texts[1], text) << length;
    EXPECT_EQ(texts[2], text.substr(0, length - 1)) << length;
  }
}

TEST_F(MediaLoggerTest, LongComponentMessagesArriveWhole) {
  TMediaComponent component;
  const std::string text(5000, 'x');
  // The formatted result is 5004 characters: 5000 'x' plus "<", "|5" and ">".
  logger().LogFmt(&component, llError, "<%s|%d>", text.c_str(), 5);
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"<" + text + "|5>"});
}

TEST_F(MediaLoggerTest, ComponentMessagesCarryTheirSenderThreadAndLevel) {
  TMediaComponent component;
  // Log does not format, so "%s" must arrive literally, while LogFmt below applies printf
  // formatting.
  logger().Log(&component, llError, "plain text with %s kept");
  logger().LogFmt(&component, llWarning, "%s=%d %.2f %c", "x", 42, 1.5, 'z');
  uint32_t workerId = 0;
  // Delivery is moved to the worker so the join below does not need the runner to serve hand-offs.
  logger().SetTriggerEventInMainThread(false);
  std::thread([&] {
    workerId = KernelThreadId();
    logger().Log(&component, llFatal, "worker");
  }).join();
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].msg, "plain text with %s kept");
  EXPECT_EQ(events[0].level, llError);
  EXPECT_EQ(events[1].msg, "x=42 1.50 z");
  EXPECT_EQ(events[1].level, llWarning);
  EXPECT_EQ(events[2].msg, "worker");
  EXPECT_EQ(events[2].level, llFatal);
  EXPECT_EQ(events[2].threadId, workerId);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(events[i].threadId, KernelThreadId());
  for (const auto& e : events) EXPECT_EQ(e.sender, &component);
}

TEST_F(MediaLoggerTest, LibraryLinesCarryTheLoggerAndTheLoggingThread) {
  logger().SetTriggerEventInMainThread(false);
  uint32_t workerId = 0;
  Feed(nullptr, AV_LOG_ERROR, "main\n");
  std::thread([&] {
    workerId = KernelThreadId();
    Feed(nullptr, AV_LOG_FATAL, "worker\n");
  }).join();
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].threadId, KernelThreadId());
  EXPECT_EQ(events[0].level, llError);
  EXPECT_EQ(events[1].threadId, workerId);
  EXPECT_NE(workerId, KernelThreadId());
  EXPECT_EQ(events[1].level, llFatal);
  // Library lines name the logger itself as sender, since no component is involved.
  for (const auto& e : events) EXPECT_EQ(e.sender, &logger());
  EXPECT_EQ(CurrentThreadId(), KernelThreadId());
}

// ---------------------------------------------------------------------------------------------
// The real library

TEST_F(MediaLoggerTest, RealLibraryLogReachesTheHandlerWithTheContextPrefix) {
  // avcodec_free_context takes the address of the pointer, so the deleter passes the address of
  // its own by-value copy.
  struct CodecContextFree {
    void operator()(AVCodecContext* c) const { lib::avcodec.avcodec_free_context(&c); }
  };
  const AVCodec* codec = lib::avcodec.avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  ASSERT_NE(codec, nullptr);
  std::unique_ptr<AVCodecContext, CodecContextFree> named(lib::avcodec.avcodec_alloc_context3(codec));
  // A context allocated with no codec has no codec name; its expected prefix below uses "NULL" as
  // the item name.
  std::unique_ptr<AVCodecContext, CodecContextFree> unnamed(lib::avcodec.avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(named && unnamed);

  lib::avutil.av_log(named.get(), AV_LOG_ERROR, "hello %d\n", 42);
  // "split " comes from the unnamed context and starts the pending line, so the completed line
  // below carries the unnamed context's prefix even though the named context finished it.
  lib::avutil.av_log(unnamed.get(), AV_LOG_WARNING, "split ");
  lib::avutil.av_log(named.get(), AV_LOG_WARNING, "%s\n", "line");
  lib::avutil.av_log(nullptr, AV_LOG_INFO, "bare\n");
  // The default level is llInfo, so this verbose line is dropped, which is why only three events
  // are expected.
  lib::avutil.av_log(named.get(), AV_LOG_VERBOSE, "above info\n");
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].msg, "[mpeg4 @ " + PointerText(named.get()) + "]hello 42");
  EXPECT_EQ(events[0].level, llError);
  EXPECT_EQ(events[0].sender, &logger());
  EXPECT_EQ(events[0].threadId, KernelThreadId());
  EXPECT_EQ(events[1].msg, "[NULL @ " + PointerText(unnamed.get()) + "]split line");
  EXPECT_EQ(events[1].level, llWarning);
  EXPECT_EQ(events[2].msg, "bare");
  EXPECT_EQ(events[2].level, llInfo);

  // A long line through the library's own entry point.
  recorder_.Clear();
  const std::string text(10000, 'q');
  // A 10000-character line through av_log must still arrive unbroken behind its prefix.
  lib::avutil.av_log(named.get(), AV_LOG_ERROR, "%s\n", text.c_str());
  EXPECT_EQ(recorder_.Texts(), std::vector<std::string>{"[mpeg4 @ " + PointerText(named.get()) + "]" + text});
}

// ---------------------------------------------------------------------------------------------
// Delivery thread

TEST_F(MediaLoggerTest, WorkerLinesAreDeliveredOnTheMainThreadWhileTheWorkerWaits) {
  TMediaComponent component;
  std::atomic<bool> finished{false};
  size_t seenAfterLibraryLine = 0, seenAfterComponentMessage = 0;
  uint32_t workerId = 0;
  std::thread worker([&] {
    workerId = KernelThreadId();
    Feed(nullptr, AV_LOG_ERROR, "library line\n");
    // Counts taken right after each call show that each logging call returns only after the main
    // thread has run the handler: 1 after the library line and 2 after the component message.
    seenAfterLibraryLine = recorder_.Events().size();
    logger().Log(&component, llError, "component message");
    seenAfterComponentMessage = recorder_.Events().size();
    finished = true;
  });
  // The timed wait services main-thread work until the worker finishes, returning false after 20
  // seconds. The untimed wait that follows lets the worker still complete and be joined after a
  // timeout.
  EXPECT_TRUE(WaitServingMainThread([&] { return finished.load(); }, 20s));
  WaitServingMainThread([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(seenAfterLibraryLine, 1u);
  EXPECT_EQ(seenAfterComponentMessage, 2u);
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.deliveredOn, kRunnerThread) << e.msg;
    EXPECT_EQ(e.threadId, workerId) << e.msg;
  }
  EXPECT_EQ(events[0].sender, &logger());
  EXPECT_EQ(events[1].sender, &component);
}

TEST_F(MediaLoggerTest, WithMainThreadDeliveryOffWorkerLinesAreDeliveredInTheWorker) {
  logger().SetTriggerEventInMainThread(false);
  EXPECT_FALSE(logger().TriggerEventInMainThread());
  TMediaComponent component;
  std::thread::id workerThread;
  std::thread worker([&] {
    workerThread = std::this_thread::get_id();
    // Nobody services the queue meanwhile: a hand-off would never return.
    Feed(nullptr, AV_LOG_ERROR, "library line\n");
    logger().Log(&component, llError, "component message");
  });
  worker.join();
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.deliveredOn, workerThread) << e.msg;
}

TEST_F(MediaLoggerTest, MainThreadLinesAreDeliveredDirectly) {
  TMediaComponent component;
  Feed(nullptr, AV_LOG_ERROR, "library line\n");
  logger().Log(&component, llError, "component message");
  const auto events = recorder_.Events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) EXPECT_EQ(e.deliveredOn, kRunnerThread);
}

TEST_F(MediaLoggerTest, MainThreadLineWaitingForABusyHandlerKeepsServingHandOffs) {
  // Delivery in the logging threads; a worker's handler passes its line on to the main thread,
  // and the main thread logs while that handler runs. The main thread must not simply block
  // until the handler ends, as the handler waits for the main thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Trace: the worker's Log runs the handler in the worker, which signals and then waits in
  // RunInMainThread. The main thread then logs; its own handler returns at once, but delivery must
  // wait for the worker's handler to end while still running hand-offs. If it only blocked, the
  // alarm would end the child. Exit code 3 means the hand-off ran other than exactly once.
  EXPECT_EXIT(
      {
        ::alarm(10);  // a deadlock ends the child with SIGALRM
        TMediaComponent component;
        std::mutex m;
        std::condition_variable cv;
        bool workerInHandler = false;
        std::atomic<int> handedOver{0};
        MediaLogger().SetTriggerEventInMainThread(false);
        MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel, const std::string&) {
          if (IsMainThread()) return;
          {
            std::lock_guard lock(m);
            workerInHandler = true;
          }
          cv.notify_all();
          RunInMainThread([&] { ++handedOver; });
        };
        std::atomic<bool> finished{false};
        std::thread worker([&] {
          MediaLogger().Log(&component, llError, "from the worker");
          finished = true;
        });
        {
          std::unique_lock lock(m);
          cv.wait(lock, [&] { return workerInHandler; });
        }
        MediaLogger().Log(&component, llError, "from the main thread");
        WaitServingMainThread([&] { return finished.load(); });
        worker.join();
        std::_Exit(handedOver.load() == 1 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Many logging threads

// Each thread writes numbered lines whose shape follows seq % 5:
//   0: whole line; 1: split over two calls; 2+3: two lines in one call (the second has no
//   prefix); 4: one line in three pieces.
void WriteStressLines(int thread, FakeContext& context, int lines) {
  // seq advances by 2 in the pair case, so at the loop top seq % 5 is never 3; the default branch
  // handles 4.
  for (int seq = 0; seq < lines;) {
    switch (seq % 5) {
      case 0:
        Feed(&context, AV_LOG_INFO, "T%d S%d whole line with some padding text\n", thread, seq);
        seq += 1;
        break;
      case 1:
        Feed(&context, AV_LOG_INFO, "T%d S%d ", thread, seq);
        // The tail piece has no context and warning level, so the line keeps the prefix of its
        // first piece and takes warning as its level.
        Feed(nullptr, AV_LOG_WARNING, "split %s\n", "tail");
        seq += 1;
        break;
      case 2:
        Feed(&context, AV_LOG_ERROR, "T%d S%d pair\nT%d S%d pair\n", thread, seq, thread, seq + 1);
        seq += 2;
        break;
      default:
        Feed(&context, AV_LOG_INFO, "T%d ", thread);
        Feed(&context, AV_LOG_INFO, "S%d ", seq);
        Feed(&context, AV_LOG_INFO, "three pieces\n");
        seq += 1;
        break;
    }
  }
}

// Mirrors WriteStressLines: only case 3, the second line of a pair, has no prefix.
std::string ExpectedStressLine(int thread, int seq, const FakeContext& context) {
  const std::string head = "T" + std::to_string(thread) + " S" + std::to_string(seq);
  switch (seq % 5) {
    case 0:
      return PrefixOf(context) + head + " whole line with some padding text";
    case 1:
      return PrefixOf(context) + head + " split tail";
    case 2:
      return PrefixOf(context) + head + " pair";
    case 3:
      return head + " pair";
    default:
      return PrefixOf(context) + head + " three pieces";
  }
}

// The expected level is that of the call completing each line: warning for the split tail, error
// for both pair lines, info otherwise.
TLogLevel ExpectedStressLevel(int seq) {
  switch (seq % 5) {
    case 1:
      return llWarning;
    case 2:
    case 3:
      return llError;
    default:
      return llInfo;
  }
}

class MediaLoggerStressTest : public MediaLoggerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MediaLoggerStressTest, EveryLineOfEveryThreadArrivesOnceAndIntact) {
  const bool onMainThread = GetParam();
  logger().SetTriggerEventInMainThread(onMainThread);
  constexpr int kThreads = 8, kLines = 2000;

  std::mutex mutex;
  std::vector<std::vector<Event>> received(kThreads);
  std::vector<std::string> unparsable;
  std::atomic<int> inside{0}, maxInside{0}, offMain{0};
  // inside counts handlers currently running, and the compare-exchange loop raises maxInside to
  // the highest count seen, so any overlap between handlers shows up as a value above 1.
  logger().OnLog = [&](TMediaComponent* sender, uint32_t threadId, TLogLevel level, const std::string& msg) {
    const int now = ++inside;
    int seen = maxInside.load();
    while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
    }
    if (onMainThread && std::this_thread::get_id() != kRunnerThread) ++offMain;
    // "T<thread> S<seq>" after the optional prefix.
    const size_t t = msg.find('T', msg.rfind(']') == std::string::npos ? 0 : msg.rfind(']'));
    int thread = -1;
    if (t != std::string::npos) std::from_chars(msg.data() + t + 1, msg.data() + msg.size(), thread);
    {
      std::lock_guard lock(mutex);
      if (thread >= 0 && thread < kThreads)
        received[thread].push_back({sender, threadId, level, msg, std::this_thread::get_id()});
      else
        unparsable.push_back(msg);
    }
    --inside;
  };

  std::vector<FakeContext> contexts;
  std::vector<std::string> names;
  for (int t = 0; t < kThreads; ++t) names.push_back("ctx" + std::to_string(t));
  // All names are built before any context stores a c_str() pointer, so no later growth of names
  // can invalidate those pointers.
  for (int t = 0; t < kThreads; ++t) contexts.push_back({&kFakeClass, names[t].c_str()});
  std::vector<uint32_t> threadIds(kThreads);
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      threadIds[t] = KernelThreadId();
      WriteStressLines(t, contexts[t], kLines);
      ++finished;
    });
  // With main-thread delivery each worker waits for the runner on every line, so the runner must
  // serve hand-offs; otherwise the threads only need joining.
  if (onMainThread) {
    EXPECT_TRUE(WaitServingMainThread([&] { return finished.load() == kThreads; }, 120s));
    WaitServingMainThread([&] { return finished.load() == kThreads; });
  }
  for (auto& th : threads) th.join();

  EXPECT_TRUE(unparsable.empty()) << unparsable.size() << " torn lines, first: " << unparsable.front();
  EXPECT_EQ(offMain.load(), 0);
  // Handlers never overlap: on the main thread by construction, in the workers by the logger.
  EXPECT_EQ(maxInside.load(), 1);
  for (int t = 0; t < kThreads; ++t) {
    const auto& lines = received[t];
    // Each thread's lines must all arrive, and in the order written, since line seq is compared
    // with expectation seq.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines)) << "thread " << t;
    int wrong = 0;
    for (int seq = 0; seq < kLines; ++seq) {
      const Event& e = lines[seq];
      const bool ok = e.msg == ExpectedStressLine(t, seq, contexts[t]) && e.threadId == threadIds[t] &&
                      e.level == ExpectedStressLevel(seq) && e.sender == &logger();
      // Only the first three mismatches per thread are reported, so a systematic fault does not
      // flood the output; the count below still fails the test.
      if (!ok && ++wrong <= 3)
        ADD_FAILURE() << "thread " << t << " line " << seq << ": got \"" << e.msg << "\" level " << e.level
                      << ", expected \"" << ExpectedStressLine(t, seq, contexts[t]) << "\"";
    }
    EXPECT_EQ(wrong, 0) << "thread " << t;
  }
}

// The parameter chooses main-thread delivery, and the name generator turns it into a readable
// test-name suffix.
INSTANTIATE_TEST_SUITE_P(DeliveryThread, MediaLoggerStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("OnTheMainThread") : std::string("InTheLoggingThreads");
                         });

// ---------------------------------------------------------------------------------------------
// Single instance

TEST(MediaLoggerDeathTest, ASecondInstanceIsRefused) {
#ifdef NDEBUG
  GTEST_SKIP() << "the single-instance check is an assertion, compiled out in release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first call makes sure the singleton exists in the death-test child, so the local
  // TMediaLogger is a second instance and must trip the single-instance assertion with this
  // message.
  MediaLogger();
  EXPECT_DEATH({ TMediaLogger second; }, "Allow creating only one instance of TMediaLogger\\.");
#endif
}

}  // namespace
