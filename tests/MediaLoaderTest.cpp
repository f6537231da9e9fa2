/*
 * Tests the loader that opens the FFmpeg and SDL libraries. The MediaLoader() singleton loads and
 * unloads single library kinds or the sets PlayerLibraries and ConversionLibraries, binds entry
 * points into the lib:: tables and keeps the last error text. SetLibraryPath names a folder that
 * is searched first; test::FakeLibs gives folders whose libraries lack or break entry points,
 * which makes failures happen. The loader's state is shared by all tests, so TearDown resets it
 * each time. BindLibrary on a raw dlopen handle, log routing, the FPU control word and CodecLock
 * are covered too.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

#include <algorithm>
#include <string>

#include "BindingDescriptors.h"
#include "Bindings.h"
#include "MediaLoader.h"
#include "MediaLogger.h"
#include "TestSupport.h"

using namespace tarvex;

namespace {

class MediaLoaderTest : public ::testing::Test {
 protected:
  // Without this, a loaded set or a path left by one test would change the outcome of the next.
  void TearDown() override {
    MediaLoader().Unload(PlayerLibraries);
    MediaLoader().SetLibraryPath("");
  }
};

TEST_F(MediaLoaderTest, FileNamesComeFromTheHeaderVersions) {
  // FFmpeg names come from the header major versions, so the loaded files match the headers they
  // were built against; lkMSVCRT maps to the C library here.
  struct Row {
    TLibraryKind kind;
    std::string name;
  } rows[] = {
      {lkAVCodec, "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)},
      {lkAVFormat, "libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR)},
      {lkAVUtil, "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR)},
      {lkAVFilter, "libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR)},
      {lkSwScale, "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR)},
      {lkSwResample, "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)},
      {lkMSVCRT, "libc.so.6"},
      {lkSDL, "libSDL2-2.0.so.0"},
  };
  for (const auto& row : rows) EXPECT_EQ(TMediaLoader::LibraryFileName(row.kind), row.name);
  // The conversion set has neither device nor SDL; the player set adds SDL.
  EXPECT_FALSE(ConversionLibraries.Contains(lkAVDevice));
  EXPECT_FALSE(ConversionLibraries.Contains(lkSDL));
  EXPECT_TRUE(ConversionLibraries.Contains(lkSwResample));
  EXPECT_TRUE(PlayerLibraries.Contains(lkSDL));
}

TEST_F(MediaLoaderTest, SystemLibrariesLoadAndBindEveryEntryPoint) {
  ASSERT_TRUE(MediaLoader().Load(PlayerLibraries)) << MediaLoader().LastErrMsg();
  // Loading the player set also loads every conversion library.
  EXPECT_TRUE(MediaLoader().Loaded(ConversionLibraries));
  EXPECT_FALSE(MediaLoader().Loaded(lkAVDevice));
  // The loaded avutil reports exactly the full version of the headers.
  EXPECT_EQ(lib::avutil.avutil_version(), static_cast<unsigned>(LIBAVUTIL_VERSION_INT));
  EXPECT_NE(lib::sdl.SDL_GetError, nullptr);
  MediaLoader().Unload(lkAVFormat);
  EXPECT_FALSE(MediaLoader().Loaded(lkAVFormat));
  // Unloading one kind clears its entry points back to null.
  EXPECT_EQ(lib::avformat.avformat_open_input, nullptr);
}

TEST_F(MediaLoaderTest, LibraryLackingOneEntryPointEndsUnloadedNamingItAndTheFile) {
  const std::string folder = test::FakeLibs("missing_entry");
  MediaLoader().SetLibraryPath(folder);
  EXPECT_FALSE(MediaLoader().Load(lkAVCodec));
  EXPECT_FALSE(MediaLoader().Loaded(lkAVCodec));
  // The message starts with the entry point and the file, joined by @, and the system's own text
  // follows "error: ".
  const std::string expected = "Load function avcodec_open2@" + TMediaLoader::LibraryFileName(lkAVCodec) + " error: ";
  EXPECT_EQ(MediaLoader().LastErrMsg().rfind(expected, 0), 0u) << MediaLoader().LastErrMsg();
  EXPECT_NE(MediaLoader().LastErrMsg().find("avcodec_open2"), std::string::npos);
  // Entry points bound before the missing one are cleared again.
  EXPECT_EQ(lib::avcodec.avcodec_version, nullptr);
  // The failed set load leaves nothing of the set loaded.
  EXPECT_FALSE(MediaLoader().Load(ConversionLibraries));
  EXPECT_FALSE(MediaLoader().Loaded(lkAVUtil));
}

TEST_F(MediaLoaderTest, FolderWithoutTheFileFallsBackToTheSystemSearch) {
  MediaLoader().SetLibraryPath(test::TempDir());
  // The temporary folder holds no avcodec file, so the load falls back to the system search.
  EXPECT_TRUE(MediaLoader().Load(lkAVCodec)) << MediaLoader().LastErrMsg();
  EXPECT_NE(lib::avcodec.avcodec_version, nullptr);
}

TEST_F(MediaLoaderTest, FailingPlayerSetUnloadsTheConversionLibrariesToo) {
  ASSERT_TRUE(MediaLoader().Load(ConversionLibraries)) << MediaLoader().LastErrMsg();
  // The conversion set is already loaded at this point, so the failure must undo libraries loaded
  // before this call.
  MediaLoader().SetLibraryPath(test::FakeLibs("broken_sdl"));
  EXPECT_FALSE(MediaLoader().Load(PlayerLibraries));
  EXPECT_EQ(MediaLoader().LastErrMsg().rfind("Load function SDL_Init@libSDL2-2.0.so.0 error: ", 0), 0u)
      << MediaLoader().LastErrMsg();
  EXPECT_FALSE(MediaLoader().Loaded(ConversionLibraries));
  EXPECT_FALSE(MediaLoader().Loaded(lkAVCodec));
  EXPECT_EQ(lib::avformat.avformat_open_input, nullptr);
  // The bindings of libraries loaded earlier are cleared too, the C library's among them.
  EXPECT_EQ(lib::crt.vsnprintf, nullptr);
}

TEST_F(MediaLoaderTest, LastErrMsgSurvivesALaterSuccess) {
  MediaLoader().SetLibraryPath(test::FakeLibs("broken_sdl"));
  EXPECT_FALSE(MediaLoader().Load(lkSDL));
  const std::string failure = MediaLoader().LastErrMsg();
  MediaLoader().SetLibraryPath("");
  // Clearing the path lets the system search load the real SDL.
  EXPECT_TRUE(MediaLoader().Load(lkSDL));
  // A later success leaves the message of the earlier failure in place.
  EXPECT_EQ(MediaLoader().LastErrMsg(), failure);
}

TEST_F(MediaLoaderTest, PathIsExtendedOnceAndNotWhenItHoldsTheFolderInOtherCase) {
  const std::string folder = test::FakeLibs("broken_sdl");
  // Saved so that PATH can be restored at the end of the test.
  const char* saved = std::getenv("PATH");
  const std::string original = saved ? saved : "";

  std::string upper = folder;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  ::setenv("PATH", ("/usr/bin:" + upper).c_str(), 1);
  MediaLoader().SetLibraryPath(folder);
  MediaLoader().Load(lkSDL);
  // The folder is already in PATH, in upper case, so the check ignores case and does not add it
  // again.
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin:" + upper);

  ::setenv("PATH", "/usr/bin", 1);
  MediaLoader().Load(lkSDL);
  MediaLoader().Load(lkSDL);
  // Two loads add the folder once, placed before the existing entries.
  EXPECT_EQ(std::string(std::getenv("PATH")), folder + ":/usr/bin");

  ::setenv("PATH", original.c_str(), 1);
}

TEST_F(MediaLoaderTest, BindingReportsMissingFunctionsAndVariablesByKind) {
  const std::string file = test::FakeLibs("symbols") + "/libtarvexsymbols.so";
  // RTLD_NOW resolves every symbol at once; RTLD_LOCAL keeps them out of the global namespace.
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();

  int (*function)() = nullptr;
  int* variable = nullptr;
  int* missingVariable = nullptr;
  int (*missingFunction)() = nullptr;
  // The third field picks the kind named in errors: false gives "function", true gives "variable".
  const BindingEntry good[] = {{"tarvex_test_function", &function, false}, {"tarvex_test_variable", &variable, true}};
  BindLibrary("libtarvexsymbols.so", handle, {good, 2});
  ASSERT_NE(function, nullptr);
  ASSERT_NE(variable, nullptr);
  // The fake library defines these values, which shows that the slots point at its symbols.
  EXPECT_EQ(function(), 7);
  EXPECT_EQ(*variable, 42);

  const BindingEntry badVariable[] = {{"tarvex_test_function", &function, false},
                                      {"tarvex_no_such_variable", &missingVariable, true}};
  try {
    BindLibrary("libtarvexsymbols.so", handle, {badVariable, 2});
    ADD_FAILURE() << "a missing variable must fail the bind";
  } catch (const ELoadError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Load variable tarvex_no_such_variable@libtarvexsymbols.so error: ", 0), 0u)
        << e.what();
  }
  // The function slot was bound before the missing variable failed, and the failure resets it.
  EXPECT_EQ(function, nullptr) << "a failed bind leaves no slot set";

  const BindingEntry badFunction[] = {{"tarvex_no_such_function", &missingFunction, false}};
  // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the exception
  // type.
  EXPECT_THROW(
      {
        try {
          BindLibrary("libtarvexsymbols.so", handle, {badFunction, 1});
        } catch (const ELoadError& e) {
          EXPECT_EQ(std::string(e.what()).rfind("Load function tarvex_no_such_function@libtarvexsymbols.so error: ", 0),
                    0u);
          throw;
        }
      },
      ELoadError);
  ::dlclose(handle);
}

TEST_F(MediaLoaderTest, LoadingTheUtilityLibraryRoutesLibraryLogLinesToTheLogComponent) {
  std::vector<std::string> lines;
  // With false, the callback runs on the logging thread itself, so lines is filled before av_log
  // returns.
  MediaLogger().SetTriggerEventInMainThread(false);
  MediaLogger().OnLog = [&](TMediaComponent*, uint32_t, TLogLevel, const std::string& msg) { lines.push_back(msg); };
  ASSERT_TRUE(MediaLoader().Load(ConversionLibraries)) << MediaLoader().LastErrMsg();
  lib::avutil.av_log(nullptr, AV_LOG_ERROR, "routed %d\n", 5);
  MediaLogger().OnLog = nullptr;
  ASSERT_EQ(lines.size(), 1u);
  // The trailing newline of the library's log line is stripped.
  EXPECT_EQ(lines[0], "routed 5");
}

TEST_F(MediaLoaderTest, ProgramRunsWithTheLibrariesFloatingPointControlWord) {
#if defined(__i386__) || defined(__x86_64__)
  fpu_control_t word;
  // Reads this thread's current x87 control word, as the loaded libraries leave it.
  _FPU_GETCW(word);
  // Bit 6 of the x87 control word is reserved and always reads as set.
  EXPECT_EQ(word & 0xFFBF, 0x133F);
#else
  GTEST_SKIP() << "x87 control word only exists on x86";
#endif
}

TEST_F(MediaLoaderTest, CodecLockIsReentrant) {
  std::lock_guard outer(CodecLock());
  // try_lock succeeds on the thread that already holds the lock only if the lock is recursive; the
  // unlock balances it before outer releases.
  EXPECT_TRUE(CodecLock().try_lock());
  CodecLock().unlock();
}

}  // namespace
