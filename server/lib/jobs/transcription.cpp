/*
 * Turns queued recordings into text with two child processes, ffmpeg to make a WAV and then
 * whisper-cli to read it, on worker threads owned by the pool. A worker takes a task from the
 * queue, runs it in a private folder, turns exceptions into an error text, and hands over any
 * timed words before it marks the job finished. Both child runs poll the pool's stopping flag and
 * the task's lost flag, and either one makes the worker leave without recording an outcome. The
 * HTTP handlers at the end only start jobs and report their status.
 */
#include "jobs/transcription.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "accounts/auth.h"
#include "media/media.h"
#include "media/media_file.h"
#include "jobs/process.h"
#include "speech/speech_model.h"
#include "support/instance.h"
#include "support/support.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace quillet {
namespace {

constexpr size_t kMaxQueued = 64;
constexpr auto kConvertTimeout = std::chrono::minutes(10);
// Matches the WAV that convert() asks for: 16000 samples a second, one channel, two bytes each.
// Change both together, or the time limit in recognise() no longer follows the recording's length.
constexpr double kWavBytesPerSecond = 16000 * 2;

constexpr const char* kReinstallModel =
    "Install a model again under Settings, \"Speech to text\".";

// A job failure whose message is shown to the user as it is.
struct JobFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool is_executable(const fs::path& p) {
  // The error_code overload makes a missing path answer false instead of throwing. The file test
  // is needed too, because directories also pass X_OK.
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The speech model to use: the resource folder's, else the user's; throws what to do without one.
fs::path require_programs(const Config& c) {
  // Checked again for each job, so a program put in place while the server runs is found by the
  // next job.
  if (!is_executable(c.ffmpeg_bin)) {
    throw JobFailure("Audio conversion is not installed: " + c.ffmpeg_bin.string() +
                     " was not found.");
  }
  if (!is_executable(c.whisper_bin)) {
    throw JobFailure("Speech-to-text is not installed: " + c.whisper_bin.string() +
                     " was not found.");
  }
  auto model = find_speech_model(c);
  if (!model) {
    throw JobFailure("No speech model is installed, so recordings cannot be transcribed yet. "
                     "Open Settings and, under \"Speech to text\", download a model or choose a "
                     "model file.");
  }
  // The buffer starts as eight zero bytes, so a short or unreadable file still gives the check a
  // string of fixed length.
  std::string head(8, '\0');
  std::ifstream(model->path, std::ios::binary).read(head.data(), 8);
  if (!looks_like_speech_model(head)) {
    throw JobFailure("The speech model " + model->path.string() +
                     " is not a whisper.cpp model; it may be damaged. " + kReinstallModel);
  }
  return model->path;
}

// Why whisper-cli failed, in words a person can act on.
std::string whisper_failure(const ProcessResult& r) {
  const std::string detail = r.last_error.empty() ? "" : " (" + r.last_error + ")";
  // Tested before the exit code, so a run ended by a signal is reported as such whatever exit_code
  // holds.
  if (r.signal) {
    return "Speech-to-text stopped unexpectedly (signal " + std::to_string(r.signal) +
           "); the speech model may be damaged. " + kReinstallModel;
  }
  if (r.exit_code == 3) {
    return "Speech-to-text failed (exit code 3): the speech model could not be loaded" + detail +
           "; it may be damaged or incomplete. " + kReinstallModel;
  }
  return "Speech-to-text failed (exit code " + std::to_string(r.exit_code) + ")" +
         (r.last_error.empty() ? "." : ": " + r.last_error);
}

// The machine's one-minute load average, or 0 when it cannot be read.
double current_load() {
  double load[1] = {0};
  // getloadavg answers how many samples it filled in, or -1. The fallback of 0 makes
  // whisper_threads() treat the machine as idle.
  return ::getloadavg(load, 1) == 1 ? load[0] : 0;
}

// whisper-cli's environment: OpenMP threads sleep instead of spinning while they wait, so a
// loaded machine does not make the program hundreds of times slower.
std::vector<std::string> whisper_environment() { return {"OMP_WAIT_POLICY=PASSIVE"}; }

std::string read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw JobFailure("Speech-to-text finished without writing its text.");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// whisper-cli exits 0 on several failures (unreadable audio, output folder missing): only its
// output file tells success.
std::string read_whisper_output(const fs::path& file, const ProcessResult& r) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    throw JobFailure("Speech-to-text could not read the recording" +
                     (r.last_error.empty() ? std::string(".") : " (" + r.last_error + ")."));
  }
  return read_text_file(file);
}

// A private working directory that is removed with everything in it.
class WorkDir {
 public:
  explicit WorkDir(const fs::path& root) {
    std::string tmpl = (root / "job-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer and
    // path_ can be set only afterwards.
    if (!::mkdtemp(tmpl.data())) {
      throw JobFailure("The server could not create a working folder for the transcription.");
    }
    path_ = tmpl;
  }
  ~WorkDir() {
    // This also runs while a JobFailure unwinds, so removal must not throw; a failure to delete is
    // ignored.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Names the program that could not be started. Other exceptions pass through to run(), which words
// them itself.
ProcessResult run_step(const std::vector<std::string>& argv, ProcessOptions options) {
  try {
    return run_process(argv, options);
  } catch (const std::system_error& e) {
    throw JobFailure("Could not start " + argv[0] + ": " + e.code().message() + ".");
  }
}

}  // namespace

// State shared by the workers. The config, queue and opener are set before the threads start and
// not reassigned afterwards, so they are read without a lock; stopping is atomic, and the sink has
// its own mutex because it can change at any time.
struct TranscriptionPool::Impl {
  Config config;
  fs::path work_root;
  int job_slots = 1;  // jobs that run at once (the workers)
  std::atomic<bool> stopping{false};
  std::unique_ptr<TranscriptionQueue> queue;
  std::vector<std::thread> workers;
  std::mutex sink_mu;
  TranscriptionPool::WordsSink words_sink;  // under sink_mu
  TranscriptionPool::RecordingOpener open_recording;  // set before the workers start

  void work() {
    while (!stopping) {
      // An empty wait just loops, which looks at stopping again. The shared pointer keeps the task
      // alive through run(), which the callbacks from cancelled() rely on because they hold a
      // reference to it.
      if (const auto task = queue->next(std::chrono::seconds(1))) run(*task);
    }
  }

  void run(TranscriptionTask& task) {
    std::cout << "transcription " << task.id << ": started" << std::endl;
    JobStatus outcome;
    std::vector<TimedWord> words;
    try {
      outcome.transcript = transcribe(task, words);
    } catch (const JobFailure& e) {
      outcome.error = e.what();
    } catch (const std::exception& e) {
      outcome.error = "The transcription failed unexpectedly: " + std::string(e.what());
    }
    // Comes before any recording of the outcome, because a child ended by cancellation can surface
    // as a JobFailure that says nothing about the recording itself.
    if (stopping || task.lost) {
      // Stopped midway: the job's lease runs out and it runs again (elsewhere, or after a start).
      std::cout << "transcription " << task.id << ": stopped" << std::endl;
      return;
    }
    if (outcome.error.empty()) hand_over_words(task, words);
    else outcome.transcript.clear();
    // Let go only after the sink has run, since the sink is given the recording's path and `keep`
    // is what holds that file.
    task.keep.reset();
    outcome.done = true;
    outcome.percent = 100;
    queue->finish(task, outcome);
    std::cout << "transcription " << task.id << ": "
              << (outcome.error.empty() ? "done" : "failed: " + outcome.error) << std::endl;
  }

  // Gives the job's timed words to the sink (before the job counts as done).
  void hand_over_words(const TranscriptionTask& task, const std::vector<TimedWord>& words) {
    // The sink is copied under the lock and called outside it, so a slow sink does not block
    // on_words() or the other workers. With several workers, it can be called from more than one
    // thread at once.
    TranscriptionPool::WordsSink sink;
    {
      std::lock_guard lock(sink_mu);
      sink = words_sink;
    }
    if (sink && !words.empty()) sink(task.recording, words);
  }

  // Opens the upload of a job queued by another instance.
  void open(TranscriptionTask& task) {
    // A path already set means this instance read the upload itself. Otherwise the path and its
    // keeper are assigned together, so the file stays held while the job uses it.
    if (!task.recording.empty()) return;
    if (!open_recording) throw JobFailure("Speech-to-text could not read the recording.");
    std::tie(task.recording, task.keep) = open_recording(task.url);
  }

  // The installation is checked first, so a missing model fails before an upload is opened or
  // converted. The working folder lives until this returns, by which time recognise() has read its
  // results into memory; it is removed on a throw as well.
  std::string transcribe(TranscriptionTask& task, std::vector<TimedWord>& words) {
    fs::path model = require_programs(config);
    open(task);
    WorkDir dir(work_root);
    fs::path wav = dir.path() / "audio.wav";
    convert(task, wav);
    return recognise(task, model, wav, dir.path() / "text", words);
  }

  // True when the job must stop: the server is stopping, or another instance took it over.
  std::function<bool()> cancelled(const TranscriptionTask& task) {
    // Holds references to the pool state and the task, so the returned function must not outlive
    // the job.
    return [this, &task] { return stopping.load() || task.lost.load(); };
  }

  // Dropping video with -vn lets video uploads through as sound alone, and -nostdin keeps ffmpeg
  // from reading the server's own input.
  void convert(const TranscriptionTask& task, const fs::path& wav) {
    ProcessOptions options;
    options.timeout = kConvertTimeout;
    options.cancelled = cancelled(task);
    ProcessResult r =
        run_step({config.ffmpeg_bin.string(), "-nostdin", "-hide_banner", "-y", "-i",
                  task.recording.string(), "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                  wav.string()},
                 options);
    // Tested before ok(), so that a run stopped for time is not reported as unreadable audio.
    if (r.timed_out) throw JobFailure("Converting the recording took too long and was stopped.");
    if (!r.ok()) {
      throw JobFailure("The recording could not be read as audio (" +
                       (r.last_error.empty() ? "ffmpeg failed" : r.last_error) + ").");
    }
  }

  std::string recognise(TranscriptionTask& task, const fs::path& model, const fs::path& wav,
                        const fs::path& prefix, std::vector<TimedWord>& words) {
    std::error_code ec;
    double seconds = static_cast<double>(fs::file_size(wav, ec)) / kWavBytesPerSecond;
    ProcessOptions options;
    // Ten minutes plus three times the recording's length: an hour of sound is 115,200,000 bytes,
    // or 3600 seconds, which allows 190 minutes.
    options.timeout =
        std::chrono::minutes(10) + std::chrono::seconds(static_cast<long>(seconds * 3));
    options.cancelled = cancelled(task);
    options.env = whisper_environment();
    // Chosen after the conversion, so the load is read just before whisper-cli starts; the number
    // then stays fixed for the run.
    const int threads = whisper_threads(
        static_cast<int>(std::thread::hardware_concurrency()), job_slots, current_load());
    // Other stderr lines parse as -1 and are ignored. 100 is held back to 99 because the output
    // files are still to be read; finish() alone reports 100.
    options.on_stderr_line = [&](std::string_view line) {
      const int p = parse_whisper_progress(line);
      if (p >= 0) queue->progress(task, std::min(p, 99));
    };
    // whisper-cli adds .txt and .json to the -of prefix, and both are read back under those names.
    // -pp prints the progress lines that the callback above needs.
    ProcessResult r =
        run_step({config.whisper_bin.string(), "-m", model.string(), "-f",
                  wav.string(), "-l", "auto", "-t", std::to_string(threads), "-pp", "-otxt",
                  "-ojf", "-of", prefix.string(), "-np"},
                 options);
    if (r.timed_out) throw JobFailure("Speech-to-text took too long and was stopped.");
    if (!r.ok()) throw JobFailure(whisper_failure(r));
    std::string text = clean_whisper_text(read_whisper_output(prefix.string() + ".txt", r));
    // Timed words are optional, unlike the text: a missing or oversized JSON file gives an empty
    // list, and the job still succeeds without calling the sink.
    words = read_whisper_words_file(prefix.string() + ".json");
    return text;
  }
};

TranscriptionPool::TranscriptionPool(const Config& config, RecordingOpener opener)
    : impl_(std::make_unique<Impl>()) {
  impl_->config = config;
  impl_->open_recording = std::move(opener);
  // A setting of zero or less still gives one worker; with none, queued jobs would wait forever.
  const int workers = std::max(1, config.transcribe_workers);
  impl_->job_slots = workers;
  impl_->queue = config.shared()
                     ? make_shared_queue(config.database_url, instance_name(),
                                         std::chrono::seconds(config.job_lease_seconds), kMaxQueued)
                     : make_local_queue(kMaxQueued);
  impl_->work_root = config.data_dir / ".transcribe";
  std::error_code ec;
  fs::remove_all(impl_->work_root, ec);  // leftovers of a killed run
  // The throwing overload, unlike the removal above: without this folder no job could run, so
  // construction fails before any thread exists.
  fs::create_directories(impl_->work_root);
  for (int i = 0; i < workers; ++i) impl_->workers.emplace_back([this] { impl_->work(); });
}

TranscriptionPool::~TranscriptionPool() {
  // The flag is set before the wake-up, so a woken worker sees it and leaves its loop. Joining
  // comes last because the workers use impl_ until they return.
  impl_->stopping = true;
  impl_->queue->wake_all();
  for (auto& t : impl_->workers) t.join();
}

std::string TranscriptionPool::start(NewTranscription job) {
  return impl_->queue->add(std::move(job));
}

std::optional<JobStatus> TranscriptionPool::status(const std::string& id) {
  return impl_->queue->status(id);
}

// Replaces the earlier sink; an empty one turns delivery off. A worker that has already copied the
// old sink may still call it after this returns.
void TranscriptionPool::on_words(WordsSink sink) {
  std::lock_guard lock(impl_->sink_mu);
  impl_->words_sink = std::move(sink);
}


std::unique_ptr<TranscriptionPool> make_transcription_pool(
    const Config& config, TranscriptionPool::RecordingOpener opener) {
  return std::make_unique<TranscriptionPool>(config, std::move(opener));
}

// With 8 cores, 2 jobs and a load of 2.3, 3 cores count as busy, 5 are free, and 5 / 2 gives 2
// threads. An idle 16-core machine with one job is held to 4.
int whisper_threads(int cores, int jobs, double load) {
  cores = std::max(1, cores);
  // The cap keeps the conversion to int in range. A load that is not a number fails the comparison
  // and counts as idle.
  const int busy = load > 0 ? static_cast<int>(std::ceil(std::min(load, 1e6))) : 0;
  const int free_cores = std::max(1, cores - busy);
  return std::clamp(std::min(cores, free_cores) / std::max(1, jobs), 1, 4);
}

int parse_whisper_progress(std::string_view line) {
  size_t at = line.find("progress =");
  if (at == std::string_view::npos) return -1;
  // Skips the ten characters of "progress =". At most three digits are read, so "1000%" meets a
  // digit where "%" must stand and gives -1, while "250%" is lowered to 100.
  size_t i = at + 10;
  while (i < line.size() && line[i] == ' ') ++i;
  int value = 0, digits = 0;
  for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3; ++i, ++digits) {
    value = value * 10 + (line[i] - '0');
  }
  if (digits == 0 || i >= line.size() || line[i] != '%') return -1;
  return std::min(value, 100);
}

std::string clean_whisper_text(std::string_view text) {
  std::string out;
  // Depth carries over line ends, so a tag split across lines is dropped whole. A "]" without an
  // opening bracket is kept as text.
  int depth = 0;  // inside [...]
  std::string segment;
  // Ends one line: " Hello." becomes "Hello.", and "(silence)" is dropped because the whole line
  // is wrapped, while "(laughs) yes" stays. The size test keeps a lone "*" from counting as both
  // ends of a tag.
  auto flush = [&] {
    size_t b = segment.find_first_not_of(" \t");
    size_t e = segment.find_last_not_of(" \t");
    std::string s = b == std::string::npos ? "" : segment.substr(b, e - b + 1);
    bool tag = s.size() >= 2 &&
               ((s.front() == '(' && s.back() == ')') || (s.front() == '*' && s.back() == '*'));
    if (!s.empty() && !tag) out += (out.empty() ? "" : " ") + s;
    segment.clear();
  };
  for (char c : text) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (c == '\n' || c == '\r') {
      flush();
    } else if (depth == 0) {
      segment += c == '\t' ? ' ' : c;
    }
  }
  // The last line may have no line break after it.
  flush();
  // Collapse runs of blanks left where tags were.
  std::string collapsed;
  for (char c : out) {
    if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
  }
  return collapsed;
}

void post_transcribe_start(App& app, const Request& req, Response& res) {
  const User user = require_user(app, req);
  json body = parse_json_object(req);
  std::string url = string_field(body, "url");
  if (url.empty()) throw BadRequest("Give the address of an uploaded recording to transcribe.");
  // Objects of a media store are copied to this instance's scratch folder first.
  const auto media = open_upload_file(app, url);
  const std::string type = upload_media_type(media->path());
  if (type.rfind("audio/", 0) != 0 && type.rfind("video/", 0) != 0) {
    throw BadRequest("Only recordings can be transcribed; " + url + " is not a recording.");
  }
  // The media object is passed as the job's `keep` as well as for its path, so the file outlives
  // this request.
  send_json(res, {{"jobId", app.transcriptions->start({url, media->path(), media, user.name})}});
}

void get_transcribe_status(App& app, const Request& req, Response& res) {
  require_user(app, req);
  auto status = app.transcriptions->status(req.matches[1].str());
  if (!status) {
    throw NotFound("This transcription is unknown or has expired. Please transcribe again.");
  }
  json answer = {{"percent", status->percent}, {"done", status->done}};
  // Once done, the answer holds either an error or a transcript. An empty transcript is a success
  // in which no text was found.
  if (status->done) {
    if (!status->error.empty()) {
      answer["error"] = error_text(req, status->error);
    } else {
      answer["transcript"] = status->transcript;
    }
  }
  send_json(res, answer);
}

}  // namespace quillet
