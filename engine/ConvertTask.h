// One conversion task: an input container, its output containers and the transcoder that
// turns the first into the others. The option state is filled by named options, consumed by
// OpenInputFile / OpenOutputFile, and the transcode runs in a worker thread or the caller's.
// The stages live in their own files: TaskOpen (files), TaskSetup (streams, codecs, headers),
// TaskLoop (reading and progress), TaskPacket (decoding, copy, muxing), TaskVideo, TaskAudio,
// TaskPreview.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Bitmap.h"
#include "CodecThreads.h"
#include "ConvertOptions.h"
#include "EngineException.h"
#include "FFmpeg.h"
#include "FrameHooks.h"
#include "ManualEvent.h"
#include "MediaComponent.h"
#include "MediaIO.h"
#include "MediaProbe.h"
#include "OptionContexts.h"
#include "OptionState.h"
#include "PictureConverter.h"
#include "TaskOptions.h"
#include "TaskResources.h"
#include "TrimWindow.h"

namespace tarvex {

class TPreviewer;
class IPreviewWindowFactory;

// Cooperative pause: the worker blocks at safe points while paused.
class TPauseGate {
 public:
  void Pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void Resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    changed_.notify_all();
  }
  bool Paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }
  // Blocks while paused, unless stop() turns true (checked every 20 ms).
  void WaitWhilePaused(const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    while (paused_ && !stop()) changed_.wait_for(lock, std::chrono::milliseconds(20));
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool paused_ = false;
};

// One opened input container and what the task keeps about it.
struct TInputFile {
  TInputContainer ctx;
  int64_t tsOffset = 0;  // microseconds added to every packet
  // Where the asked-for start point lies after the offset (microseconds); INT64_MIN when the
  // whole input is converted. Set when the file is opened, read by the worker.
  int64_t startTime = INT64_MIN;
  std::array<double, kMaxStreams> tsScale{};
  int firstStream = 0;  // index of its first record in the input-stream table
  // Streams the input-stream table holds for this file. A demuxer that finds a stream later
  // (a transport stream whose second half carries another program) grows nb_streams beyond
  // it; packets of such streams are dropped, never indexed into the table.
  int streamCount = 0;
  int codecThreads = 1;  // threads of its decoders, as the options said when it opened (0 automatic)
  int turn = 0;          // its pictures' turn after their display rotation (rotate), clockwise
  bool mirror = false;   // and then mirrored (mirror)
  std::unique_ptr<TMediaProbe> probe;
  bool eof = false;
  bool noPacketNow = false;
};

// An output stream as decided when its file was opened.
struct TOutputStreamDecl {
  AVStream* st = nullptr;
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  bool copy = false;
  const AVCodec* encoder = nullptr;
  TCodecContext enc;                   // encoder parameters, opened at setup
  int codecThreads = 1;                // threads asked for when the stream was created (0 automatic)
  std::vector<std::string> bsfNames;   // bitstream filters of this stream
};

struct TOutputFile {
  TOutputContainer ctx;  // closed in Release, or when the output is given up
  std::string fileName;
  // The task made the file (it did not exist before the output was opened): only such a file is
  // removed again when the task fails or the output is given up.
  bool createdByTask = false;
  bool headerWritten = false;
  bool trailerWritten = false;
  std::vector<TOutputStreamDecl> streams;
};

// What a stop did to one output a task had started writing: a stopped task's output holds the
// part converted before the stop, closed with its trailer.
struct TStoppedOutput {
  std::string FileName;
  // The partial file was removed: the task created it and the component was asked to remove
  // what stopped tasks wrote.
  bool Removed = false;
  // The name was there before the task opened it; such a file is never removed.
  bool ExistedBefore = false;
};

// Run-time record of an input stream (setup to the end of the transcode). Every field belongs
// to the thread that runs the transcode (the task's worker, or the caller's thread in
// synchronous runs); no other thread reads them.
struct TInputStream {
  AVStream* st = nullptr;
  int file = 0;
  int index = 0;
  bool available = true;
  bool decodingNeeded = false;       // transcode thread: set in setup
  int64_t pts = 0;                   // transcode thread: the stream's clock, microseconds
  int64_t nextPts = AV_NOPTS_VALUE;  // transcode thread: expected time of the next packet, microseconds
  bool startPending = true;          // transcode thread: the audio path may still correct the start
  bool pastRecordingTime = false;    // transcode thread: reading of this stream has ended
  TTrimWindow window;  // transcode thread: what of this stream reaches the encoders
  // Transcode thread: microseconds taken off this stream's packets since its timestamps jumped
  // far beyond their normal step in a container that does not announce such jumps.
  int64_t jumpCorrection = 0;
  int64_t startClock = 0;
  bool warnedMultipleFrames = false;
  float quality = 0.0f;
  // Video: the turn in degrees clockwise (0, 90, 180, 270) given to every decoded picture: its
  // display rotation turned upright, then the input's own turn; then mirrored when `mirror`.
  int rotation = 0;
  bool mirror = false;
  const AVCodec* forcedDecoder = nullptr;
  TCodecContext dec;
  TFilterGraph rotator;  // turns decoded pictures upright
  AVFilterContext* rotatorSrc = nullptr;
  AVFilterContext* rotatorSink = nullptr;
};

// Run-time record of an output stream; like TInputStream, it belongs to the thread that runs
// the transcode.
struct TOutputStream {
  int file = 0;
  int index = 0;
  int globalIndex = 0;
  AVStream* st = nullptr;
  TOutputStreamDecl* decl = nullptr;
  int source = -1;
  int syncInput = -1;
  bool encodingNeeded = false;
  int64_t framesWritten = 0;   // transcode thread: frames (encoder frames for audio) sent to the encoder
  int64_t outputPosition = 0;  // transcode thread: next frame / sample position in the encoder's time base
  AVCodecContext* enc = nullptr;  // decl->enc, opened
  float lastQuality = -1.0f;      // quality of the last coded frame (lambda units / 118)
  int64_t lastCodedPts = AV_NOPTS_VALUE;  // encoder time base
  int64_t packetsWritten = 0;             // transcode thread: packets handed to the muxer
  int64_t lastMuxDts = AV_NOPTS_VALUE;    // transcode thread: decode time of the last packet muxed (stream tb)
  bool warnedDts = false;                 // transcode thread: the dts correction was logged
  int lastPictType = 0;
  std::vector<TBitstreamFilter> bsfs;
  // Video.
  bool cropNeeded = false;
  int topBand = 0, bottomBand = 0, leftBand = 0, rightBand = 0;
  int origTopBand = 0, origBottomBand = 0, origLeftBand = 0, origRightBand = 0;
  bool resampleNeeded = false;
  TScaler scaler;
  TFrame resampled;
  int resampleWidth = 0, resampleHeight = 0, resamplePixFmt = -1;
  int originalWidth = 0, originalHeight = 0;
  TFilterGraph graph;
  AVFilterContext* graphSrc = nullptr;
  AVFilterContext* graphSink = nullptr;
  // Audio.
  bool audioResampleNeeded = false;
  TResampler resampler;  // transcode thread: made for the input it last saw
  TAudioFifo fifo;       // transcode thread: samples waiting for a whole encoder frame
  int resamplerInRate = 0, resamplerInFormat = -1, resamplerInChannels = 0;  // transcode thread
  // Two-pass.
  // Transcode thread (setup): private options given to the encoder when it opens.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  FILE* logFile = nullptr;
  std::string logFileName;
  std::vector<char> statsIn;
};

class TCustomConvertTask : public TMediaComponent, private TOptionHost {
 public:
  // Notification hooks filled by the component.
  std::function<void(TCustomConvertTask*, TBitmap*, bool& stopHook, bool& update, int64_t pts, int frameNumber)>
      CustomHook;
  std::function<void(TCustomConvertTask*, TBitmap*, int64_t pts, int frameNumber)> PreviewHook;
  std::function<void(TCustomConvertTask*, int fileIndex, int frameNumber, int fps, float quality, float bitRate,
                     int64_t currentSize, int64_t currentDuration, int64_t totalDuration)>
      ProgressHook;
  std::function<void(TCustomConvertTask*)> TerminateHook;

  TCustomConvertTask();
  ~TCustomConvertTask() override;

  // Resets options and state; needs the conversion libraries.
  void Initialize();
  void SetOption(const std::string& name, const std::string& value);
  TTaskOptions& Options() { return *options_; }
  TOptionState& State() { return state_; }

  // Both throw EngineException with the text the user sees; the component turns it into its
  // LastErrMsg. A failed open leaves the task as it was.
  void OpenInputFile(const std::string& fileName);
  int OpenOutputFile(const std::string& fileName, bool join);  // the new output count
  // Gives up the output added last (a later step of adding it failed): its context goes, and the
  // file too when the task created it.
  void DiscardLastOutput();
  void NewVideoStream(int output);
  void NewAudioStream(int output);
  void NewSubtitleStream(int output);

  // Starts the task; returns true when a worker thread was created (in-thread mode) and the
  // caller must let it go with ResumeThread().
  bool Start(bool inThread, int priority);
  void ResumeThread();
  void Run();
  void Stop(bool wait);
  void RequestStop(bool wait);
  void NotifyTerminate();
  void Release();
  void Pause() { pause_.Pause(); }
  void Resume() { pause_.Resume(); }
  bool HasThread() const { return threadActive_.load(); }

  // Whether the files a stopped task created are removed when it ends (off: kept as partial
  // files). Set before Start; read by the running thread when it releases its outputs.
  void SetRemoveOutputsWhenStopped(bool on) { removeOutputsWhenStopped_ = on; }
  // What the stop did to each output the task had written part of, from the end of its run on
  // (empty when it finished, failed, or was stopped before it started). Written by the running
  // thread before the task terminates; read by the terminate notification that follows.
  const std::vector<TStoppedOutput>& StoppedOutputs() const { return stoppedOutputs_; }

  void SetPreviewFlags(uint8_t flags);
  uint8_t PreviewFlags() const { return previewFlags_.load(); }
  void SetPreviewWindowFactory(IPreviewWindowFactory* factory) { previewWindowFactory_ = factory; }

  int InputCount() const { return static_cast<int>(inputs_.size()); }
  int OutputCount() const { return static_cast<int>(outputs_.size()); }
  TMediaProbe* InputProbe(int fileIndex);

  const std::string& LastErrMsg() const { return lastErrMsg_; }
  void SetLastErrMsg(const std::string& text) { lastErrMsg_ = text; }
  bool Running() const { return running_; }
  bool StopRequested() const { return stopRequested_.load(); }
  bool Finished() const { return finished_; }
  bool Terminated() const { return terminated_; }
  bool Failed() const { return failed_; }
  const std::string& ErrorMessage() const { return errorMessage_; }
  int64_t TotalDuration() const { return totalDuration_; }

  int64_t ProgressIntervalMicroseconds = 500000;
  int64_t PreviewIntervalMicroseconds = 100000;
  // Test seam: the counters of duplicated and dropped frames of the last run.
  int DuplicatedFrames() const { return dupFrames_; }
  int DroppedFrames() const { return dropFrames_; }
  // The thread counts of the codecs the last run opened (decoders and encoders), recorded as
  // each opened; empty before the first run's setup. Any thread may ask.
  std::vector<TCodecThreads> CodecThreadCounts() const;

 private:
  // TOptionHost.
  std::vector<AVRational> InputVideoFrameRates() const override;
  int InputFileCount() const override { return InputCount(); }
  void NewStream(AVMediaType kind) override;
  int AddFrameHook(const std::vector<std::string>& args) override;
  void SetTotalDuration(int64_t microseconds) override { totalDuration_ = microseconds; }
  void TakeStreamFacts(int file, int stream) override;
  TMediaComponent* LogSender() override { return this; }
  std::string ProgramFolder() const override;

  void Log(int level, const std::string& text);  // TLogLevel
  void TakeVideoFacts(AVFormatContext* ic, AVStream* st, int turn);
  void TakeAudioFacts(const AVStream* st);
  void Fail(const std::string& text);

  // Transcode stages.
  void Transcode();
  static constexpr int kAllLimitsReached = -2;  // ChooseInput: a stream wrote its maximum frames
  int ChooseInput();
  bool OutputSizeLimitReached() const;
  enum class TReadResult { kPacket, kRetry, kStopReading };
  TReadResult ReadPacket(TInputFile& in, AVPacket* pkt, int& noPacketCount);
  void ThrowWhenInputIsCutShort(const TInputFile& in) const;
  bool HandlePacket(TInputFile& in, AVPacket* pkt);
  void ApplyInputTiming(const TInputFile& in, const TInputStream& ist, AVPacket* pkt);
  void CorrectAnnouncedDiscontinuity(TInputFile& in, const TInputStream& ist, AVPacket* pkt);
  void FinishTranscode();
  void SetupStreams();
  void BuildInputStreamTable();
  void BuildOutputStreamTable();
  void MapOutputStreams();
  void SetStreamParameters();
  void OpenPassLog(TOutputStream& ost, AVCodecContext* enc);
  void StartStreamClocks();
  void CopyMetadataMaps();
  void CopyChapters();
  void LogStreamMapping();
  void SetupVideoEncoding(TOutputStream& ost, TInputStream& ist);
  void SetupAudioEncoding(TOutputStream& ost, TInputStream& ist);
  void SetupStreamCopy(TOutputStream& ost, TInputStream& ist);
  void BuildFilterGraph(TOutputStream& ost, TInputStream& ist);
  void SetupRotation(TInputStream& ist);
  void OpenEncoders();
  void PrepareSubtitleEncoder(AVCodecContext* enc, TInputStream& ist);
  void OpenDecoders();
  void WriteHeaders();
  void DumpOutputFormat(int file);
  void DumpOutputFormats();
  void FreeStreamTables();
  void CloseCodecs();
  void RecordCodecThreads(const TCodecThreads& entry);
  void PrintReport(bool final, int fileIndex);

  int ProcessPacket(TInputStream& ist, const AVPacket* pkt);
  void EmulateRate(const TInputStream& ist);
  void AdvanceCopiedClock(TInputStream& ist, const AVPacket* pkt);
  int DecodeSubtitle(TInputStream& ist, const AVPacket* pkt, bool started);
  int DecodeFrames(TInputStream& ist, const AVPacket* pkt);
  void HandleDecodedVideo(TInputStream& ist, AVFrame* frame);
  void HandleDecodedAudio(TInputStream& ist, AVFrame* frame);
  void HandleDecodedSubtitle(TInputStream& ist, AVSubtitle& sub);
  void CopyPacket(TOutputStream& ost, TInputStream& ist, const AVPacket* pkt);
  void FlushEncoders(TInputStream& ist);
  void WritePacket(TOutputStream& ost, AVPacket* pkt);
  void KeepDtsIncreasing(TOutputStream& ost, AVFormatContext* oc, AVPacket* pkt);
  void CorrectTimestampJump(TInputStream& ist, AVFormatContext* ic, AVPacket* pkt);
  void ReceiveEncodedPackets(TOutputStream& ost, bool video);

  void BuildRotator(TInputStream& ist, const AVFrame* frame);
  AVFrame* TurnUpright(TInputStream& ist, AVFrame* frame, TFrame& holder);
  void PreProcessPicture(TInputStream& ist, AVFrame* frame);
  void CustomHookExchange(TInputStream& ist, AVFrame* frame);
  void VideoOutput(TOutputStream& ost, TInputStream& ist, AVFrame* frame);
  int64_t FramesToWrite(TOutputStream& ost, const TInputStream& ist);
  TFrame CropPicture(const TOutputStream& ost, const AVFrame* frame);
  AVFrame* FitPictureToEncoder(TOutputStream& ost, const TInputStream& ist, const AVFrame* frame, TFrame& cropped);
  void WriteVideoFrames(TOutputStream& ost, AVFrame* picture, const AVFrame* decoded, int64_t count);
  int64_t FramesBeforeEnd(const TOutputStream& ost, const TInputStream& ist) const;
  void CountDupOrDrop(int64_t frames);
  void EncodeVideoFrame(TOutputStream& ost, AVFrame* picture, const AVFrame* decoded, int& codedSize);
  void WriteVideoStatistics(TOutputStream& ost, int frameSize);
  void AudioOutput(TOutputStream& ost, TInputStream& ist, AVFrame* frame, int skip, int count);
  SwrContext* EnsureResampler(TOutputStream& ost, AVFrame* frame);
  void WriteSilence(TOutputStream& ost, int64_t samples);
  void ResampleIntoFifo(TOutputStream& ost, const uint8_t* const* input, int count, int64_t dropSamples);
  void ConvertIntoFifo(TOutputStream& ost, const uint8_t* const* input, int count, int64_t& dropSamples);
  void DrainResampler(TOutputStream& ost);
  void PadAudioToVideoEnd(TOutputStream& ost);
  bool SoundTravelsInPictureFrames(const TOutputStream& ost) const;
  int AudioSyncMethodFor(const TOutputStream& ost) const;
  void EncodeAudioFromFifo(TOutputStream& ost, bool flush);
  void ProducePreview(const AVFrame* picture, AVCodecContext* enc);

  // Options and files: the caller's thread fills them before Start; from Start until the task
  // terminates only the worker (or the caller's thread running the task) touches them.
  TOptionState state_;
  std::unique_ptr<TOptionContexts> contexts_;
  std::unique_ptr<TTaskOptions> options_;
  std::vector<std::unique_ptr<TInputFile>> inputs_;
  std::vector<std::unique_ptr<TOutputFile>> outputs_;
  std::vector<const AVCodec*> forcedDecoders_;  // one per input stream over all inputs
  std::vector<bool> outputUsesFilters_;

  // Run-time tables and counters: the running thread's alone.
  std::vector<std::unique_ptr<TInputStream>> ist_;
  std::vector<std::unique_ptr<TOutputStream>> ost_;
  int64_t startClock_ = 0;
  int frameNumber_ = 0;
  int64_t videoBytes_ = 0, audioBytes_ = 0, headerBytes_ = 0;
  int dupFrames_ = 0, dropFrames_ = 0;
  bool dupOrDropChanged_ = false;
  std::array<int, 52> qpHistogram_{};
  FILE* vstatsFile_ = nullptr;
  std::vector<uint8_t> subtitleBuffer_;  // one per task, so tasks can encode subtitles at once
  // Written by the running thread at setup, read by any thread: under its own lock.
  mutable std::mutex codecThreadsLock_;
  std::vector<TCodecThreads> codecThreads_;

  // Hook and preview state: the running thread's alone, except the preview flags.
  TFrameHookChain frameHooks_;
  // Argument texts of the frame hooks: modules may keep pointers into them until released.
  std::vector<std::vector<std::vector<char>>> frameHookArgs_;
  bool hookEnabled_ = true;
  TPictureConverter hookConverter_;
  TPictureConverter previewConverter_;
  // Set by the caller's thread at any time, read by the worker at each preview step.
  std::atomic<uint8_t> previewFlags_{0};
  int64_t lastPreviewTime_ = 0;
  std::mutex previewerLock_;  // guards previewer_: the worker shows, the caller's thread switches off
  std::shared_ptr<TPreviewer> previewer_;
  IPreviewWindowFactory* previewWindowFactory_ = nullptr;

  std::string lastErrMsg_;  // the filter setup's detail text; running thread

  // Life cycle. The flags are read by the caller's thread while a worker runs. Finished, Failed
  // and the error text are written by the running thread before it terminates the task and
  // read by the notification that follows.
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};  // written by the caller's thread, read by the worker
  bool finished_ = false;
  std::atomic<bool> terminated_{false};
  bool failed_ = false;
  std::string errorMessage_;
  std::atomic<bool> removeOutputsWhenStopped_{false};
  std::vector<TStoppedOutput> stoppedOutputs_;  // running thread, before the task terminates
  int64_t totalDuration_ = -1;  // set while files are opened (caller's thread)

  // The worker thread: it frees itself; the task waits for threadDone_, never joins.
  TManualEvent threadDone_;     // reset while the worker runs
  TManualEvent terminateDone_;  // reset while a terminate thread for a never-started task runs
  TPauseGate pause_;
  std::atomic<bool> threadActive_{false};
  std::mutex threadStartLock_;  // guards threadMayRun_ (the held-back start)
  bool threadMayRun_ = false;
  std::condition_variable threadStart_;
  int threadPriority_ = 3;  // set before the worker is let go
};

class TConvertTask : public TCustomConvertTask {
 public:
  TInputOptions inputOptions[kMaxFiles];
  TOutputOptions outputOptions[kMaxFiles];
};

// The display rotation of a video stream in degrees clockwise: 0, 90, 180 or 270.
int DisplayRotationOf(const AVStream* st);

// Engine-wide lock around preview flag changes and the preview step.
std::recursive_mutex& PreviewLock();

}  // namespace tarvex
