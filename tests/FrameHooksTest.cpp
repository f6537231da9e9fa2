/*
 * Tests the frame hook chain: AddFrameHook loads hook modules as shared libraries and configures
 * one context per entry, ProcessFrameHooks runs the entries in order, and ReleaseFrameHooks or the
 * chain's destructor releases them. The test modules export counters and last-call values, which
 * the tests read with dlsym through the handle the module cache keeps. Because these counters add
 * up across tests, checks compare values before and after a call rather than absolute values. The
 * fixture captures log lines, keeps hook argument strings alive for the whole test, and restores
 * PATH and the current directory, both of which AddFrameHook changes. TestPicture is a small
 * padded YUV420P picture that shows any write outside the luma area.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bindings.h"
#include "FrameHooks.h"
#include "MediaLogger.h"
#include "MyUtils.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

// The test modules are built as lib<name>.so in the folder the build passes as
// TARVEX_HOOK_MODULES_DIR.
std::string ModulePath(const std::string& module) {
  return std::string(TARVEX_HOOK_MODULES_DIR) + "/lib" + module + ".so";
}

const std::string kLuma = ModulePath("luma_hook");
const std::string kNoProcess = ModulePath("no_process_hook");
const std::string kNoConfigure = ModulePath("no_configure_hook");
const std::string kFailingConfigure = ModulePath("failing_configure_hook");

// A variable the test module exports; the module must have been opened by AddFrameHook.
template <typename T>
T& Exported(const std::string& module, const char* name) {
  // Reading through the cached handle also checks that the module was loaded. When a lookup fails,
  // the test keeps going after the EXPECT failures.
  void* handle = FrameHookModuleHandle(module);
  EXPECT_NE(handle, nullptr) << module << " was never opened";
  void* symbol = handle ? ::dlsym(handle, name) : nullptr;
  EXPECT_NE(symbol, nullptr) << name;
  // There is one dummy per T, shared by every failed lookup. Writes to it reach no module.
  static T dummy{};
  return symbol ? *static_cast<T*>(symbol) : dummy;
}

// A counter a test module exports, 0 while the module has not been opened yet.
int Counter(const std::string& module, const char* name) {
  // Unlike Exported, this raises no failure when the module is absent, so baselines can be taken
  // before a test first opens a module.
  void* handle = FrameHookModuleHandle(module);
  void* symbol = handle ? ::dlsym(handle, name) : nullptr;
  return symbol ? *static_cast<int*>(symbol) : 0;
}

// An 8x4 YUV420P picture whose luma rows are padded to 16 bytes, so a hook that strays past the
// width or into the chroma planes changes bytes it must not.
struct TestPicture {
  // The luma stride is twice the width, which leaves 8 padding bytes per row. Each chroma plane is
  // 8 bytes wide and 2 rows high, 16 bytes in all.
  static constexpr int kWidth = 8, kHeight = 4, kLumaStride = 16, kChromaStride = 8;
  static constexpr uint8_t kPadding = 0xAA, kChroma = 0x55;
  std::vector<uint8_t> luma = std::vector<uint8_t>(kLumaStride * kHeight, kPadding);
  std::vector<uint8_t> u = std::vector<uint8_t>(kChromaStride * kHeight / 2, kChroma);
  std::vector<uint8_t> v = std::vector<uint8_t>(kChromaStride * kHeight / 2, kChroma);
  // The fourth plane is null with stride 0, since YUV420P uses three planes.
  TFrameHookPicture picture{{luma.data(), u.data(), v.data(), nullptr},
                            {kLumaStride, kChromaStride, kChromaStride, 0}};

  // Only the first kWidth bytes of each row get picture values. Bytes 8 to 15 keep kPadding.
  TestPicture() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) Y(x, y) = Original(x, y);
  }
  // Covers dark, middle and bright values, including the ends of the range.
  static uint8_t Original(int x, int y) { return static_cast<uint8_t>((y * kWidth + x) * 37 % 256); }
  uint8_t& Y(int x, int y) { return luma[y * kLumaStride + x]; }

  // expected maps an original value to the value after hooking. For example, Original at (1,0) is
  // 37, so an inverting hook must leave 218 there.
  void ExpectLuma(const std::function<int(int)>& expected) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) EXPECT_EQ(Y(x, y), expected(Original(x, y))) << "at " << x << "," << y;
  }
  // The padding bytes of every row and both chroma planes must still hold their fill values.
  void ExpectUntouchedOutsideTheLuma() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = kWidth; x < kLumaStride; ++x)
        EXPECT_EQ(Y(x, y), kPadding) << "padding at " << x << "," << y;
    EXPECT_TRUE(std::all_of(u.begin(), u.end(), [](uint8_t b) { return b == kChroma; }));
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](uint8_t b) { return b == kChroma; }));
  }
};

// Saturates like the add operation the cases expect, so 250 + 10 gives 255 and 3 - 6 gives 0.
int Clamp(int value) {
  return std::clamp(value, 0, 255);
}

struct LogLine {
  TLogLevel level;
  std::string text;
};

class FrameHooksTest : public ::testing::Test {
 protected:
  // With main-thread delivery turned off, the log handler can run on whatever thread logs, so log_
  // is guarded by a mutex. PATH and the current directory are saved because AddFrameHook changes
  // them.
  void SetUp() override {
    ASSERT_TRUE(test::LoadSystemLibraries());
    savedPath_ = GetEnvVar("PATH");
    savedDir_ = GetCurrentDir();
    MediaLogger().SetTriggerEventInMainThread(false);
    MediaLogger().OnLog = [this](TMediaComponent*, uint32_t, TLogLevel level, const std::string& msg) {
      std::lock_guard lock(logLock_);
      log_.push_back({level, msg});
    };
  }
  // Undoes the logger changes and restores PATH and the directory, so one test's changes do not
  // reach the next.
  void TearDown() override {
    MediaLogger().OnLog = nullptr;
    MediaLogger().SetTriggerEventInMainThread(true);
    ::setenv("PATH", savedPath_.c_str(), 1);
    SetCurrentDir(savedDir_);
  }

  // Adds a hook; the argument strings live as long as the test, as a module may keep them.
  int Add(TFrameHookChain& chain, const std::vector<std::string>& args) {
    // args_ is a deque, so earlier vectors never move when new ones are appended, and the char
    // pointers passed to AddFrameHook stay valid. argv ends with a null entry that argc does not
    // count.
    std::vector<char*> argv;
    {
      std::lock_guard lock(argsLock_);
      auto& kept = args_.emplace_back(args);
      for (auto& arg : kept) argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return AddFrameHook(chain, static_cast<int>(args.size()), argv.data());
  }

  // Returns the collected lines and clears them, so each check sees only what was logged since the
  // last call.
  std::vector<LogLine> TakeLog() {
    std::lock_guard lock(logLock_);
    return std::exchange(log_, {});
  }

  static int Length(const TFrameHookChain& chain) {
    int n = 0;
    for (const TFrameHookEntry* e = chain.First(); e; e = e->next) ++n;
    return n;
  }

  std::string savedPath_;
  std::string savedDir_;

 private:
  std::mutex logLock_;
  std::vector<LogLine> log_;
  // Several threads call Add at once in the threaded test, hence the lock around args_.
  std::mutex argsLock_;
  std::deque<std::vector<std::string>> args_;
};

// The second Add must reuse the cached module. Configure runs one more time, and the two entries
// share their process function but not their context.
TEST_F(FrameHooksTest, SameModuleInTwoChainsIsOpenedOnceWithItsOwnContextPerChain) {
  TFrameHookChain first, second;
  ASSERT_EQ(Add(first, {kLuma}), 0);
  const int configuresBefore = Exported<int>(kLuma, "luma_configure_calls");
  ASSERT_EQ(Add(second, {kLuma, "add", "5"}), 0);

  void* cached = FrameHookModuleHandle(kLuma);
  ASSERT_NE(cached, nullptr);
  // RTLD_NOLOAD returns a handle only for a library that is already loaded. It adds a reference,
  // which the dlclose drops again.
  void* loaded = ::dlopen(kLuma.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(loaded, cached);
  if (loaded) ::dlclose(loaded);

  EXPECT_EQ(Exported<int>(kLuma, "luma_configure_calls"), configuresBefore + 1);
  ASSERT_EQ(Length(first), 1);
  ASSERT_EQ(Length(second), 1);
  EXPECT_NE(first.First(), second.First());
  EXPECT_NE(first.First()->context, nullptr);
  EXPECT_NE(second.First()->context, nullptr);
  EXPECT_NE(first.First()->context, second.First()->context);
  EXPECT_EQ(first.First()->process, second.First()->process);

  // Each chain runs with its own configuration.
  TestPicture inverted, added;
  // The first chain was configured without arguments, which inverts, and the second adds 5.
  ProcessFrameHooks(first, &inverted.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth, TestPicture::kHeight,
                    0);
  ProcessFrameHooks(second, &added.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth, TestPicture::kHeight, 0);
  inverted.ExpectLuma([](int y) { return 255 - y; });
  added.ExpectLuma([](int y) { return Clamp(y + 5); });

  ReleaseFrameHooks(first);
  ReleaseFrameHooks(second);
  EXPECT_EQ(Exported<int>(kLuma, "luma_foreign_releases"), 0);
  EXPECT_TRUE(TakeLog().empty());
}

// Hooks are listed in chain order. The no-configure module writes the constant 16, so any hook
// after it sees 16: for example, 16 + (-6) gives 10.
TEST_F(FrameHooksTest, ChainRunsItsHooksInOrderOnTheLumaPlaneOnly) {
  using Args = std::vector<std::string>;
  const struct Case {
    const char* name;
    std::vector<Args> hooks;
    std::function<int(int)> expected;
  } cases[] = {
      {"invert", {{kLuma}}, [](int y) { return 255 - y; }},
      {"invert by argument", {{kLuma, "invert"}}, [](int y) { return 255 - y; }},
      {"add", {{kLuma, "add", "10"}}, [](int y) { return Clamp(y + 10); }},
      {"add then invert", {{kLuma, "add", "10"}, {kLuma}}, [](int y) { return 255 - Clamp(y + 10); }},
      {"invert then add", {{kLuma}, {kLuma, "add", "10"}}, [](int y) { return Clamp(255 - y + 10); }},
      {"add, invert, constant", {{kLuma, "add", "10"}, {kLuma}, {kNoConfigure}}, [](int) { return 16; }},
      {"constant then add", {{kNoConfigure}, {kLuma, "add", "-6"}}, [](int) { return 10; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameHookChain chain;
    for (const auto& args : c.hooks) ASSERT_EQ(Add(chain, args), 0);
    ASSERT_EQ(Length(chain), static_cast<int>(c.hooks.size()));
    TestPicture picture;
    ProcessFrameHooks(chain, &picture.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth, TestPicture::kHeight,
                      40);
    picture.ExpectLuma(c.expected);
    // Every case also checks that no hook wrote past the width or into the chroma planes.
    picture.ExpectUntouchedOutsideTheLuma();
    ReleaseFrameHooks(chain);
  }
  // The two orders of the same hooks differ, so the order check above has teeth.
  EXPECT_NE(255 - Clamp(TestPicture::Original(1, 0) + 10), Clamp(255 - TestPicture::Original(1, 0) + 10));
}

TEST_F(FrameHooksTest, ProcessPassesFormatSizeAndTimestampToEveryHook) {
  TFrameHookChain chain;
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  const int processBefore = Exported<int>(kLuma, "luma_process_calls");
  TestPicture picture;
  // A height of 3 of the 4 rows: the hook must stop after row 2 and leave row 3 as it was.
  ProcessFrameHooks(chain, &picture.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth, 3, 1234567890123LL);
  EXPECT_EQ(Exported<int>(kLuma, "luma_process_calls"), processBefore + 1);
  EXPECT_EQ(Exported<int64_t>(kLuma, "luma_last_pts"), 1234567890123LL);
  EXPECT_EQ(Exported<int>(kLuma, "luma_last_format"), AV_PIX_FMT_YUV420P);
  EXPECT_EQ(Exported<int>(kLuma, "luma_last_width"), TestPicture::kWidth);
  EXPECT_EQ(Exported<int>(kLuma, "luma_last_height"), 3);
  // Only the three rows named were touched.
  for (int x = 0; x < TestPicture::kWidth; ++x) {
    EXPECT_EQ(picture.Y(x, 2), 255 - TestPicture::Original(x, 2));
    EXPECT_EQ(picture.Y(x, 3), TestPicture::Original(x, 3));
  }

  // A decoded frame gives its own planes, format and size.
  AVFrame* frame = lib::avutil.av_frame_alloc();
  ASSERT_NE(frame, nullptr);
  TestPicture framePicture;
  // The frame borrows the TestPicture's planes, and its buf references stay empty, so
  // av_frame_free releases only the frame struct and not the vectors.
  std::copy_n(framePicture.picture.data, 4, frame->data);
  std::copy_n(framePicture.picture.linesize, 4, frame->linesize);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = TestPicture::kWidth;
  frame->height = TestPicture::kHeight;
  // This overload takes the format and size from the frame. The pts of -7 checks that negative
  // timestamps pass through unchanged.
  ProcessFrameHooks(chain, frame, -7);
  lib::avutil.av_frame_free(&frame);
  framePicture.ExpectLuma([](int y) { return 255 - y; });
  framePicture.ExpectUntouchedOutsideTheLuma();
  EXPECT_EQ(Exported<int64_t>(kLuma, "luma_last_pts"), -7);
  EXPECT_EQ(Exported<int>(kLuma, "luma_last_height"), TestPicture::kHeight);
  ReleaseFrameHooks(chain);
}

// Two of the three entries come from the luma module, so luma releases rise by 2. The no-configure
// entry has no release function.
TEST_F(FrameHooksTest, ReleaseCallsEachReleaseOnceFreesTheEntriesAndEmptiesTheChain) {
  TFrameHookChain chain;
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  ASSERT_EQ(Add(chain, {kNoConfigure}), 0);
  ASSERT_EQ(Add(chain, {kLuma, "add", "3"}), 0);
  ASSERT_EQ(Length(chain), 3);
  const int releasesBefore = Exported<int>(kLuma, "luma_release_calls");

  ReleaseFrameHooks(chain);
  EXPECT_TRUE(chain.Empty());
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + 2);
  EXPECT_EQ(Exported<int>(kLuma, "luma_foreign_releases"), 0);

  // Releasing an empty chain does nothing; the modules stay loaded for later tasks.
  ReleaseFrameHooks(chain);
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + 2);
  // The module handle stays cached after a release, so a later Add reuses it and configures a
  // fresh context.
  EXPECT_NE(FrameHookModuleHandle(kLuma), nullptr);
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  EXPECT_EQ(Length(chain), 1);
  ReleaseFrameHooks(chain);
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + 3);
}

TEST_F(FrameHooksTest, ChainReleasesWhatIsStillLinkedWhenItGoesAwayAndMovesOwnership) {
  int releasesBefore = 0;
  {
    TFrameHookChain chain;
    ASSERT_EQ(Add(chain, {kLuma}), 0);
    releasesBefore = Exported<int>(kLuma, "luma_release_calls");
    // Move construction leaves the source empty, so only one chain ever releases the hook.
    TFrameHookChain moved(std::move(chain));
    EXPECT_TRUE(chain.Empty());
    EXPECT_EQ(Length(moved), 1);

    TFrameHookChain assigned;
    ASSERT_EQ(Add(assigned, {kLuma, "add", "1"}), 0);
    assigned = std::move(moved);  // releases the hook it held before
    EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + 1);
    EXPECT_TRUE(moved.Empty());
    EXPECT_EQ(Length(assigned), 1);
  }
  // Leaving scope releases the hook that assigned took over. chain and moved are empty and release
  // nothing.
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + 2);
  EXPECT_EQ(Exported<int>(kLuma, "luma_foreign_releases"), 0);
}

// Each case starts from a chain that holds one no-configure hook, so a refused Add must leave the
// length at 1. The cases return -2 for missing arguments or entry points, and -22 when Configure
// refuses. A module without Configure is refused only when it is given arguments.
TEST_F(FrameHooksTest, RefusedHooksReturnTheirCodeLogTheReasonAndLeaveTheChainAlone) {
  const struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string message;  // empty: nothing is logged
  } cases[] = {
      {"no arguments", {}, -2, ""},
      {"no Process", {kNoProcess}, -2, "Failed to find Process entrypoint in " + kNoProcess},
      {"no Process, with arguments",
       {kNoProcess, "x"},
       -2,
       "Failed to find Process entrypoint in " + kNoProcess},
      {"no Configure, with arguments",
       {kNoConfigure, "x"},
       -2,
       "Failed to find Configure entrypoint in " + kNoConfigure},
      {"Configure refuses", {kFailingConfigure}, -22, "Failed to Configure " + kFailingConfigure},
      {"Configure refuses the arguments", {kLuma, "add"}, -22, "Failed to Configure " + kLuma},
  };
  // Counter is used because these modules may not be loaded yet. Every later check compares
  // against these baselines.
  const int noProcessConfigures = Counter(kNoProcess, "noprocess_configure_calls");
  const int noProcessReleases = Counter(kNoProcess, "noprocess_release_calls");
  const int failingConfigures = Counter(kFailingConfigure, "failing_configure_calls");
  const int failingProcesses = Counter(kFailingConfigure, "failing_process_calls");
  const int failingReleases = Counter(kFailingConfigure, "failing_release_calls");
  const int lumaForeignReleases = Counter(kLuma, "luma_foreign_releases");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFrameHookChain chain;
    ASSERT_EQ(Add(chain, {kNoConfigure}), 0);  // a hook added before stays the only one
    EXPECT_EQ(Add(chain, c.args), c.code);
    EXPECT_EQ(Length(chain), 1);
    std::vector<LogLine> log = TakeLog();
    if (c.message.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].text, c.message);
      EXPECT_EQ(log[0].level, llError);
    }
    ReleaseFrameHooks(chain);
  }
  TFrameHookChain chain;
  EXPECT_EQ(Add(chain, {kLuma}), 0);
  std::vector<char*> none{nullptr};
  // A negative argc is refused with -2, the same as an empty argument list.
  EXPECT_EQ(AddFrameHook(chain, -1, none.data()), -2);
  EXPECT_EQ(Length(chain), 1);

  // A refused module is never configured, and a module that refused is never run or released.
  EXPECT_EQ(Exported<int>(kNoProcess, "noprocess_configure_calls"), noProcessConfigures);
  EXPECT_EQ(Exported<int>(kNoProcess, "noprocess_release_calls"), noProcessReleases);
  // The failing module's Configure ran once, in its own case. Having refused, it is never
  // processed or released.
  EXPECT_EQ(Exported<int>(kFailingConfigure, "failing_configure_calls"), failingConfigures + 1);
  EXPECT_EQ(Exported<int>(kFailingConfigure, "failing_process_calls"), failingProcesses);
  EXPECT_EQ(Exported<int>(kFailingConfigure, "failing_release_calls"), failingReleases);
  EXPECT_EQ(Exported<int>(kLuma, "luma_foreign_releases"), lumaForeignReleases);
  const int lumaReleases = Exported<int>(kLuma, "luma_release_calls");
  ReleaseFrameHooks(chain);
  // Only the accepted luma hook counts here, because the hook refused in the last case left no
  // entry to release.
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), lumaReleases + 1)
      << "the refused luma hook is not released";
}

TEST_F(FrameHooksTest, ModuleWithoutConfigureIsAcceptedWithoutArgumentsAndRunsWithANullContext) {
  TFrameHookChain chain;
  ASSERT_EQ(Add(chain, {kNoConfigure}), 0);
  ASSERT_EQ(Length(chain), 1);
  EXPECT_EQ(chain.First()->configure, nullptr);
  EXPECT_EQ(chain.First()->release, nullptr);
  EXPECT_EQ(chain.First()->context, nullptr);
  const int processBefore = Exported<int>(kNoConfigure, "noconfigure_process_calls");
  TestPicture picture;
  // The exported last-context variable is seeded with a non-null pointer, so reading null
  // afterwards proves that Process was called with a null context.
  Exported<void*>(kNoConfigure, "noconfigure_last_context") = &picture;
  ProcessFrameHooks(chain, &picture.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth, TestPicture::kHeight,
                    0);
  EXPECT_EQ(Exported<int>(kNoConfigure, "noconfigure_process_calls"), processBefore + 1);
  EXPECT_EQ(Exported<void*>(kNoConfigure, "noconfigure_last_context"), nullptr);
  picture.ExpectLuma([](int) { return 16; });
  ReleaseFrameHooks(chain);
  EXPECT_TRUE(TakeLog().empty());
}

// Each name also fails with a plain dlopen. The hook loader must log that same dlerror text,
// return -1, add no entry, cache nothing and leave the directory unchanged.
TEST_F(FrameHooksTest, ModuleThatCannotBeOpenedGivesMinusOneWithTheLoadersTextAndIsNotCached) {
  const std::string folder = test::TempDir();
  const std::string notAModule = folder + "/libnot_a_module.so";
  std::ofstream(notAModule) << "plain text, not a shared object\n";
  const std::string names[] = {"libtarvex_no_such_hook.so", "/tarvex-no-such-folder/libhook.so",
                               folder + "/libtarvex_no_such_hook.so", notAModule};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    ::dlerror();
    ASSERT_EQ(::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
    const std::string reason = ::dlerror();
    ASSERT_FALSE(reason.empty());

    TFrameHookChain chain;
    EXPECT_EQ(Add(chain, {name, "arg"}), -1);
    EXPECT_TRUE(chain.Empty());
    EXPECT_EQ(FrameHookModuleHandle(name), nullptr);
    EXPECT_EQ(GetCurrentDir(), savedDir_);
    std::vector<LogLine> log = TakeLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, reason);
    EXPECT_EQ(log[0].level, llError);
  }
}

// Relative names are resolved from the caller's directory. While Configure runs, the module's
// folder is current, as luma_configure_dir records, and the caller's directory comes back
// afterwards.
TEST_F(FrameHooksTest, ConfigureRunsInTheModuleFolderAndTheCurrentDirectoryComesBack) {
  // Named relative to the caller's directory: the folder part is taken from where the caller is.
  const std::string modules = TARVEX_HOOK_MODULES_DIR;
  const std::string parent = ExtractFilePath(modules);
  const std::string folderName = ExtractFileName(modules);
  const std::string start = test::TempDir();
  ASSERT_TRUE(SetCurrentDir(start));
  const std::string startDir = GetCurrentDir();

  TFrameHookChain chain;
  // lexically_relative gives a ../ path from the temporary start folder. The extra ./ segment
  // checks that the name reaches Configure untouched while still naming the same file.
  const std::string relative =
      std::filesystem::path(modules).lexically_relative(startDir).string() + "/./libluma_hook.so";
  ASSERT_EQ(relative.rfind("../", 0), 0u) << relative;
  ASSERT_EQ(Add(chain, {relative}), 0);
  EXPECT_EQ(std::string(&Exported<char>(relative, "luma_configure_dir")), modules);
  EXPECT_EQ(std::string(&Exported<char>(relative, "luma_last_argv0")), relative)
      << "the name reaches Configure unchanged";
  EXPECT_EQ(Exported<int>(relative, "luma_last_argc"), 1);
  EXPECT_EQ(GetCurrentDir(), startDir);

  ASSERT_TRUE(SetCurrentDir(parent));
  const std::string byFolder = folderName + "/libluma_hook.so";
  ASSERT_EQ(Add(chain, {byFolder, "add", "1"}), 0);
  EXPECT_EQ(std::string(&Exported<char>(byFolder, "luma_configure_dir")), modules);
  EXPECT_EQ(Exported<int>(byFolder, "luma_last_argc"), 3);
  EXPECT_EQ(IncludeTrailingPathDelimiter(GetCurrentDir()), parent);
  // Two spellings of the same file must give a single cached handle.
  EXPECT_EQ(FrameHookModuleHandle(byFolder), FrameHookModuleHandle(relative)) << "one file, one module";

  // The folder is current during a failing load too, and is left again.
  const std::string folderOfJunk = test::TempDir();
  std::ofstream(folderOfJunk + "/libjunk.so") << "junk";
  ASSERT_TRUE(SetCurrentDir(start));
  EXPECT_EQ(Add(chain, {folderOfJunk + "/libjunk.so"}), -1);
  EXPECT_EQ(GetCurrentDir(), startDir);
  // A module without Configure that is given an argument is refused with -2, and the directory is
  // still restored.
  EXPECT_EQ(Add(chain, {kNoConfigure, "refused"}), -2);
  EXPECT_EQ(GetCurrentDir(), startDir);
  // Only the two accepted luma entries are in the chain; the junk file and the refused hook added
  // nothing.
  EXPECT_EQ(Length(chain), 2);
  ReleaseFrameHooks(chain);
}

TEST_F(FrameHooksTest, PathGetsTheModuleFolderOnceAndKeepsItsLetterCase) {
  const std::string folder = TARVEX_HOOK_MODULES_DIR;
  TFrameHookChain chain;

  ::setenv("PATH", "/usr/local/bin:/usr/bin", 1);
  // A module named with a folder puts that folder at the front of PATH.
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  EXPECT_EQ(GetEnvVar("PATH"), folder + ":/usr/local/bin:/usr/bin");
  ASSERT_EQ(Add(chain, {kNoConfigure}), 0);
  EXPECT_EQ(GetEnvVar("PATH"), folder + ":/usr/local/bin:/usr/bin") << "added once only";

  // The folder already listed in other letter case is taken as present.
  std::string upper = folder;
  // PATH then lists the folder only in upper case, and the match ignores case, so PATH must stay
  // as it is.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  ::setenv("PATH", ("/usr/Bin:" + upper).c_str(), 1);
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  EXPECT_EQ(GetEnvVar("PATH"), "/usr/Bin:" + upper);

  // A name without a folder leaves PATH alone.
  ::setenv("PATH", "/usr/bin", 1);
  EXPECT_EQ(Add(chain, {"libtarvex_no_such_hook.so"}), -1);
  EXPECT_EQ(GetEnvVar("PATH"), "/usr/bin");

  ::unsetenv("PATH");
  // With PATH unset, PATH becomes just the module folder.
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  EXPECT_EQ(GetEnvVar("PATH"), folder);
  ReleaseFrameHooks(chain);
}

TEST_F(FrameHooksTest, FailedEntryAllocationGivesMinusTwelveAndConfiguresNothing) {
  TFrameHookChain chain;
  ASSERT_EQ(Add(chain, {kLuma}), 0);
  const int configures = Exported<int>(kLuma, "luma_configure_calls");
  // av_mallocz is swapped for an allocator that always fails. The module is already loaded, so Add
  // must fail with -12 without calling Configure.
  const auto realAllocator = lib::avutil.av_mallocz;
  lib::avutil.av_mallocz = [](size_t) -> void* { return nullptr; };
  const int result = Add(chain, {kLuma, "add", "2"});
  // Restored right after the call, so the release and any later allocations work normally.
  lib::avutil.av_mallocz = realAllocator;
  EXPECT_EQ(result, -12);
  EXPECT_EQ(Length(chain), 1);
  EXPECT_EQ(Exported<int>(kLuma, "luma_configure_calls"), configures);
  EXPECT_EQ(GetCurrentDir(), savedDir_);
  ReleaseFrameHooks(chain);
}

TEST_F(FrameHooksTest, TasksInSeveralThreadsShareOneModuleAndLeaveTheCurrentDirectoryAsFound) {
  constexpr int kThreads = 4, kHooksEach = 25;
  // The warm-up loads the module first, so the baseline is taken after its first Configure. The
  // warm-up entry is released when warmUp leaves the lambda.
  const int configuresBefore = [&] {
    TFrameHookChain warmUp;
    EXPECT_EQ(Add(warmUp, {kLuma}), 0);
    return Exported<int>(kLuma, "luma_configure_calls");
  }();
  std::vector<TFrameHookChain> chains(kThreads);
  // Each thread fills only its own chain and its own failures slot, so these need no lock. Add's
  // argument store has its own lock.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kHooksEach; ++i)
        if (Add(chains[t], {kLuma, "add", "1"}) != 0) ++failures[t];
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    EXPECT_EQ(Length(chains[t]), kHooksEach);
  }
  EXPECT_EQ(GetCurrentDir(), savedDir_);
  // Each of the 4 × 25 = 100 Adds configured a fresh context.
  EXPECT_EQ(Exported<int>(kLuma, "luma_configure_calls"), configuresBefore + kThreads * kHooksEach);

  TestPicture picture;
  ProcessFrameHooks(chains[0], &picture.picture, AV_PIX_FMT_YUV420P, TestPicture::kWidth,
                    TestPicture::kHeight, 0);
  // chains[0] holds 25 add-1 hooks, so each pixel rises by 25: for example, an original 37 becomes
  // 62, and values past 230 clamp to 255.
  picture.ExpectLuma([](int y) { return Clamp(y + kHooksEach); });
  const int releasesBefore = Exported<int>(kLuma, "luma_release_calls");
  for (auto& chain : chains) ReleaseFrameHooks(chain);
  // Releasing all four chains calls release once for each of the 100 entries.
  EXPECT_EQ(Exported<int>(kLuma, "luma_release_calls"), releasesBefore + kThreads * kHooksEach);
}

}  // namespace
