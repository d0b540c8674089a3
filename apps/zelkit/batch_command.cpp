// zelkit batch: one operation over many files, on all cores, resumable, in shards for job
// arrays; and `zelkit batch merge`, the summary of the shards' results.
//
// Every piece of work is a zelkit child process of its own (batch_runner.h): a file that
// crashes or hangs a decoder costs only its own line in the results. Outputs appear under
// their names only when complete (written under a temporary name beside them, then renamed;
// the next write into a folder removes the temporaries of killed writers), so a killed batch
// loses at most the files in flight and --resume redoes exactly those.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "apps/zelkit/batch_plan.h"
#include "apps/zelkit/batch_runner.h"
#include "apps/zelkit/commands.h"
#include "apps/zelkit/interrupt.h"
#include "apps/zelkit/tag_text.h"
#include "zelkit/internal.h"
#include "zelkit/ordered_pool.h"

namespace Zelkit::Cli {

namespace {

namespace fs = std::filesystem;
using namespace Batch;
using Clock = std::chrono::steady_clock;

// How many pieces of work run at once by default: the CPUs Slurm gave the task, else the CPUs
// this process may run on.
int DefaultJobs() {
  if (const char* slurm = std::getenv("SLURM_CPUS_PER_TASK")) {
    // atoi returns 0 for text that is not a number, so a malformed value falls through to the
    // processor count just as an unset variable does.
    const int cpus = std::atoi(slurm);
    if (cpus > 0) return cpus;
  }
  return Api::Internal::AvailableProcessors();
}

// Why an input cannot be worked on, found before a worker is started for it.
std::string InputProblem(const std::string& path) {
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file passes and a dangling link reports
  // its missing target. An empty return value means that nothing speaks against starting a worker.
  if (::stat(path.c_str(), &info) != 0) {
    return path + ": " + std::error_code(errno, std::generic_category()).message();
  }
  if (S_ISDIR(info.st_mode)) return path + ": is a folder, not a file";
  if (!S_ISREG(info.st_mode)) return path + ": is not a regular file";
  if (::access(path.c_str(), R_OK) != 0) {
    return path + ": " + std::error_code(errno, std::generic_category()).message();
  }
  return {};
}

// Only looks and takes nothing out of `args`. For the name "page" with the short form 'p', the
// words "--page", "--page=2", "-p" and "-p2" all count. A short name of 0 means that the option
// has none.
bool HasOption(const std::vector<std::string>& args, const std::string& longName, char shortName) {
  for (const std::string& word : args) {
    if (word == "--" + longName || word.rfind("--" + longName + "=", 0) == 0) return true;
    if (shortName != 0 && word.size() >= 2 && word[0] == '-' && word[1] == shortName) return true;
  }
  return false;
}

// Takes "--NAME VALUE" or "--NAME=VALUE" out of `args`.
std::optional<std::string> TakeOption(std::vector<std::string>* args, const std::string& name) {
  for (size_t i = 0; i < args->size(); ++i) {
    const std::string& word = (*args)[i];
    // A "--NAME" that is the last word has no value to take, so it stays in `args` and the search
    // goes on.
    if (word == "--" + name && i + 1 < args->size()) {
      // The value has to be copied out before the erase, which removes both words from the vector.
      std::string value = (*args)[i + 1];
      args->erase(args->begin() + static_cast<std::ptrdiff_t>(i),
                  args->begin() + static_cast<std::ptrdiff_t>(i + 2));
      return value;
    }
    if (word.rfind("--" + name + "=", 0) == 0) {
      // The 3 covers the two dashes and the equals sign: "--to=pdf" with the name "to" is cut at 5
      // and gives "pdf".
      std::string value = word.substr(name.size() + 3);
      args->erase(args->begin() + static_cast<std::ptrdiff_t>(i));
      return value;
    }
  }
  return std::nullopt;
}

// Reads an option without removing it, by letting TakeOption work on a copy. The option therefore
// still reaches the workers among the job's arguments.
std::optional<std::string> OptionValue(const std::vector<std::string>& args,
                                       const std::string& name) {
  std::vector<std::string> copy = args;
  return TakeOption(&copy, name);
}

using Api::Internal::Lower;

// The operation, its arguments for each worker and how its outputs are named.
struct Job {
  Operation operation = Operation::Check;
  std::string name;
  std::vector<std::string> args;  // after the input (and output) of each worker
  std::string extension;          // of the outputs; empty when there are none
  std::string defaultPattern;
  bool perPage = false;  // one worker and one output per page
  bool outputFromStdout = false;
};

// Derives from the operation's own words how the work is divided and how its outputs are named. An
// unknown operation, or a convert without a format, throws UsageError here, which RunBatch reaches
// before it reads any input.
Job MakeJob(const std::string& name, std::vector<std::string> args) {
  const std::optional<Operation> operation = ParseOperation(name);
  if (!operation) {
    throw UsageError("unknown operation '" + name + "' (convert, render, info or check; or merge)");
  }
  Job job{*operation, name, std::move(args), "", "", false, false};
  switch (job.operation) {
    case Operation::Convert: {
      // "--to" is removed from what the workers receive, whereas a "--format" used in its place
      // stays among their arguments.
      std::optional<std::string> to = TakeOption(&job.args, "to");
      if (!to) to = OptionValue(job.args, "format");
      if (!to) throw UsageError("batch convert needs --to FORMAT (tiff, pdf, ...)");
      job.extension = Lower(*to) == "tiff" ? "tif" : Lower(*to);
      job.defaultPattern = "{dir}/{stem}.{ext}";
      break;
    }
    case Operation::Render: {
      const std::optional<std::string> format = OptionValue(job.args, "format");
      job.extension = format ? Lower(*format) : "png";
      // A render that names a page is one piece of work per file. Without that option each page
      // gets its own child and its own output, and the default pattern needs {page} to keep those
      // outputs apart.
      job.perPage = !HasOption(job.args, "page", 'p');
      job.defaultPattern = job.perPage ? "{dir}/{stem}-{page}.{ext}" : "{dir}/{stem}.{ext}";
      break;
    }
    case Operation::Info:
      job.extension = HasOption(job.args, "json", 0) ? "json" : "txt";
      job.defaultPattern = "{dir}/{stem}.{ext}";
      job.outputFromStdout = true;
      break;
    case Operation::Check:
      break;
  }
  return job;
}

// The worker's command line for one piece of work.
std::vector<std::string> WorkerArgs(const Job& job, const std::string& path,
                                    const std::string& output, int64_t page) {
  // An input that starts with '-' would read as an option.
  const std::string input = path.starts_with("-") ? "./" + path : path;
  // The operation's own options come last. Page 2 of a render might read: render in.tif -o
  // png/in-2.png --page 2 --scale 1/4.
  std::vector<std::string> args{job.name};
  switch (job.operation) {
    case Operation::Convert:
      args.insert(args.end(), {input, output});
      break;
    case Operation::Render:
      args.insert(args.end(), {input, "-o", output});
      if (job.perPage) args.insert(args.end(), {"--page", std::to_string(page)});
      break;
    case Operation::Info:
    case Operation::Check:
      args.push_back(input);
      break;
  }
  args.insert(args.end(), job.args.begin(), job.args.end());
  return args;
}

// What is known of one input while its work runs.
struct InputState {
  Task task;
  int64_t pagesPending = 0;  // pieces of work queued or running
  Result result;
  // Set by the first failure, whose error is kept: later pages of the same input do not replace
  // it.
  bool failed = false;
  bool stopped = false;  // work was cut short by a stop: no line, --resume redoes it
};

// `input` is an index into BatchRun::m_Inputs, which is not resized once work is queued.
struct Work {
  size_t input;
  int64_t page;  // from 1; 0 for work on the whole file
};

// Runs the planned tasks on a pool of threads, each of which starts one child process at a time.
// The constructor drops inputs already done and opens the results file; Run then queues the rest,
// starts the threads, waits for them and reports. Worker takes pieces from the queue, Do runs one
// and books its outcome, and Finish writes the input's line once no piece of it is pending. Once
// the threads run, m_Mutex guards the queue, the counters and the input states.
class BatchRun {
 public:
  BatchRun(Job job, std::vector<Task> tasks, std::vector<Result> previous, std::string results,
           bool resume, int jobs, double timeout, bool quiet)
      : m_Job(std::move(job)),
        m_ResultsPath(std::move(results)),
        m_Jobs(jobs),
        m_Timeout(timeout),
        m_Quiet(quiet) {
    std::map<std::string, Result> done;
    for (Result& result : previous) {
      // Only finished inputs are remembered, so on a resume a failed one is tried again.
      if (result.done) done.emplace(result.input, std::move(result));
    }
    for (Task& task : tasks) {
      InputState state{std::move(task), 0, {}, false, false};
      // Read from `state.task`, because `task` has just been moved from.
      state.result.input = state.task.input.path;
      state.result.line = state.task.input.line;
      state.result.perPage = m_Job.perPage;
      if (resume) {
        auto found = done.find(state.task.input.path);
        // A done line alone is not enough: if one of its outputs has since been deleted, the input
        // is redone. Only the presence of the outputs is checked, not their content. An operation
        // without outputs is skipped on its line alone.
        if (found != done.end() && OutputsExist(found->second)) {
          ++m_Skipped;
          continue;
        }
      }
      m_Inputs.push_back(std::move(state));
    }
    OpenResults(resume);
  }

  ~BatchRun() {
    if (m_ResultsFd >= 0) ::close(m_ResultsFd);
  }

  int Run() {
    InterruptScope interrupt;
    for (size_t i = 0; i < m_Inputs.size(); ++i) {
      InputState& state = m_Inputs[i];
      // Inputs refused here get their failed line at once and never enter the queue. No lock is
      // needed, since no worker thread exists yet.
      if (!state.task.input.problem.empty()) {
        Fail(i, state.task.input.problem, std::nullopt);
        continue;
      }
      if (std::string problem = InputProblem(state.task.input.path); !problem.empty()) {
        Fail(i, problem, std::nullopt);
        continue;
      }
      state.pagesPending = 1;
      // A per-page job starts with page 1 alone, because the page count is unknown until that
      // child reports it; Do then queues the other pages. The pending count of 1 stands for this
      // queued piece.
      m_Queue.push_back({i, m_Job.perPage ? 1 : 0});
    }
    m_Started = Clock::now();
    std::vector<std::thread> workers;
    // Sized before any worker runs: the workers change the queue.
    const int count = std::min<int>(m_Jobs, static_cast<int>(m_Queue.size()));
    for (int i = 0; i < count; ++i) workers.emplace_back([this] { Worker(); });
    {
      std::unique_lock lock(m_Mutex);
      while (m_Finished < m_Inputs.size() && !m_UsageError) {
        // The wait ends after at most 250 ms even without a notification, because an interrupt is
        // noticed only by asking for it here. The same rhythm drives the progress line.
        m_Changed.wait_for(lock, std::chrono::milliseconds(250));
        if (InterruptScope::Requested()) m_Stop.store(true);
        // After a stop, queued pieces are never taken, so m_Finished may not reach the total. The
        // loop then ends as soon as no child is running.
        if (m_Stop.load() && m_Running == 0) break;
        Progress(lock, false);
      }
      if (m_UsageError) m_Stop.store(true);
    }
    // Wakes workers still waiting on an empty queue, so that they see the stop or the end of the
    // work and return; otherwise the joins could wait on them.
    m_Changed.notify_all();
    for (std::thread& worker : workers) worker.join();
    return Summary(InterruptScope::Requested());
  }

 private:
  // A result without outputs passes, as there is nothing that could be missing.
  static bool OutputsExist(const Result& result) {
    for (const std::string& output : result.outputs) {
      if (!fs::exists(output)) return false;
    }
    return true;
  }

  void OpenResults(bool resume) {
    const fs::path path(m_ResultsPath);
    std::error_code error;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
    // With `resume` the old lines stay and new ones are appended; ReadResults lets the last line
    // of an input count. O_CLOEXEC keeps the descriptor, and the lock tied to it, from passing
    // into the worker processes.
    m_ResultsFd = ::open(m_ResultsPath.c_str(),
                         O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0644);
    if (m_ResultsFd < 0) {
      throw ToolFailure(m_ResultsPath, std::error_code(errno, std::generic_category()).message());
    }
    // One batch at a time per results file: a second one would mix its lines in.
    if (::flock(m_ResultsFd, LOCK_EX | LOCK_NB) != 0) {
      throw ToolFailure(m_ResultsPath, "another batch is writing these results");
    }
  }

  void WriteResult(const Result& result) {
    const std::string line = ResultJson(result) + "\n";
    // O_APPEND: one write a line, so a killed batch leaves whole lines.
    if (::write(m_ResultsFd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      // Work whose outcome cannot be recorded would be lost to a resume, so a failed write stops
      // the batch. Summary throws with the reason kept here.
      m_ResultsBroken = std::error_code(errno, std::generic_category()).message();
      m_Stop.store(true);
    }
  }

  // Used for inputs refused before any worker starts. Failures of running work are entered by Do,
  // which then calls Finish itself.
  void Fail(size_t index, const std::string& error, std::optional<int64_t> code) {
    InputState& state = m_Inputs[index];
    state.failed = true;
    state.result.done = false;
    state.result.error = error;
    state.result.code = code;
    Finish(index);
  }

  // Called with m_Mutex held, or before the workers start.
  void Finish(size_t index) {
    InputState& state = m_Inputs[index];
    if (!state.failed) {
      state.result.done = true;
      state.result.bytes = 0;
      std::error_code error;
      for (const std::string& output : state.result.outputs) {
        // On an error file_size returns a huge value rather than 0, so the size is added only when
        // the call succeeded.
        const auto size = fs::file_size(output, error);
        if (!error) state.result.bytes += static_cast<int64_t>(size);
      }
    } else {
      ++m_Failures;
      // Only the first ten messages are kept for the summary, which gives the number of the others
      // and points to the results file.
      if (m_FailureLines.size() < 10) {
        m_FailureLines.push_back(state.result.error);
      }
    }
    // Pages finished before another page failed count here too, so the page rate covers failed
    // inputs. RunMerge, in contrast, adds up the pages of done inputs only.
    m_Pages += state.result.pages;
    WriteResult(state.result);
    ++m_Finished;
    m_Changed.notify_all();
  }

  void Worker() {
    for (;;) {
      Work work{};
      {
        std::unique_lock lock(m_Mutex);
        // An empty queue is not yet the end: a first page still running elsewhere may add the rest
        // of its document. Only when the queue is empty and nothing is running can no more work
        // arrive.
        m_Changed.wait(lock, [&] { return !m_Queue.empty() || m_Stop.load() || m_Running == 0; });
        if (m_Stop.load() || m_Queue.empty()) return;
        work = m_Queue.front();
        m_Queue.pop_front();
        // Counted under the same lock that took the piece. Otherwise another worker could see an
        // empty queue with nothing running and leave too early.
        ++m_Running;
      }
      // Runs without the lock, since a child may take long and Do locks the mutex itself.
      Do(work);
      {
        std::lock_guard lock(m_Mutex);
        // Must follow Do, which queues the further pages of a document. Counting down earlier
        // would let idle workers leave before those pages appear.
        --m_Running;
      }
      m_Changed.notify_all();
    }
  }

  void Do(const Work& work) {
    std::string input, output;
    {
      std::lock_guard lock(m_Mutex);
      input = m_Inputs[work.input].task.input.path;
      output = m_Inputs[work.input].task.output;
    }
    // The pattern "png/a-{page}.png" becomes "png/a-2.png" for page 2. Work on a whole file has
    // page 0 and keeps its name, which is empty for an operation without outputs.
    const std::string final = work.page > 0 ? ForPage(output, work.page) : output;
    std::string problem;
    ChildOutcome outcome;
    try {
      if (!final.empty()) {
        std::error_code error;
        // Several workers may create the same folder at once; a folder that already exists is no
        // error.
        fs::create_directories(fs::path(final).parent_path(), error);
        if (error) throw ToolFailure(final, error.message());
      }
      // A worker writes its output file itself, whole or not at all; what it prints is made a
      // file here the same way.
      std::optional<Api::Internal::TemporaryFile> printed;
      if (m_Job.outputFromStdout) printed.emplace(final);
      // An empty path means that the child's standard output is not collected into a file. m_Stop
      // is passed on so that a stop can also reach a child that is already running.
      outcome = RunChild(WorkerArgs(m_Job, input, final, work.page),
                         printed ? printed->Path() : std::string(), m_Timeout, m_Stop);
      // Committed only after success, so a failed child leaves no partial text under the final
      // name.
      if (printed && outcome.Succeeded()) printed->Commit();
    } catch (const ToolFailure& failure) {
      problem = failure.Line();
    } catch (const Api::Failure& failure) {
      problem = failure.Subject() + ": " + failure.Message();
    }

    // Held to the end of the function, because Finish and the queue both need it.
    std::lock_guard lock(m_Mutex);
    InputState& state = m_Inputs[work.input];
    // Adds up the time of all children of an input, so for pages rendered side by side it can
    // exceed the elapsed time.
    state.result.seconds += outcome.seconds;
    --state.pagesPending;
    if (outcome.exitStatus == kExitUsage && !m_UsageError) {
      // The operation's own options are wrong: every input would fail the same way.
      m_UsageError = true;
      m_UsageMessage = outcome.error;
      m_Stop.store(true);
    }
    // A stopped piece is neither success nor failure. Its input gets no line and counts as not
    // done in the summary.
    if (outcome.stopped) {
      // Once an input has failed, its remaining pages still run, but their pages and outputs are
      // no longer recorded.
      state.stopped = true;
    } else if (!state.failed) {
      // A problem met on this side, such as a folder that cannot be created, takes precedence over
      // the child's report and carries no code.
      if (!problem.empty() || !outcome.Succeeded()) {
        state.failed = true;
        state.result.error = problem.empty() ? outcome.Failure() : problem;
        state.result.code = problem.empty() ? outcome.code : std::nullopt;
      } else {
        state.result.pages += outcome.pages;
        if (!final.empty()) state.result.outputs.push_back(final);
        // The first page tells how many there are: the others join the front of the queue,
        // so each document finishes soon and the memory of open work stays small.
        if (work.page == 1 && outcome.documentPages > 1) {
          // Pushed from last to first so that they leave the queue in order: for 4 pages, 4, 3 and
          // 2 go to the front and page 2 is taken next. The pending count rises from 0 to 3 under
          // the same lock, so the input is not finished early.
          for (int64_t page = outcome.documentPages; page >= 2; --page) {
            m_Queue.push_front({work.input, page});
            ++state.pagesPending;
          }
          m_Changed.notify_all();
        }
      }
    }
    if (state.pagesPending == 0) {
      // Pages end in any order, so the list is sorted once the last of them is in.
      if (m_Job.perPage)
        std::sort(state.result.outputs.begin(), state.result.outputs.end(), PageOrder);
      if (!state.stopped) Finish(work.input);
    }
  }

  // Outputs of one input in page order ("a-2.png" before "a-10.png").
  static bool PageOrder(const std::string& a, const std::string& b) {
    // The names differ only in the page number, so a shorter name has fewer digits and comes
    // first; names of equal length compare as text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  }

  // The unnamed lock argument shows that the caller must hold m_Mutex, since the counters are read
  // here. A terminal line is redrawn at most every 0.25 s and a log gets a line at most every 10
  // s; `last` overrides both limits.
  void Progress(std::unique_lock<std::mutex>&, bool last) {
    if (m_Quiet) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - m_Started).count();
    const bool terminal = ::isatty(2) != 0;
    if (!last && !terminal && seconds - m_LastLine < 10) return;
    if (!last && terminal && seconds - m_LastLine < 0.25) return;
    m_LastLine = seconds;
    const size_t total = m_Inputs.size();
    const double files = seconds > 0 ? m_Finished / seconds : 0;
    const double pages = seconds > 0 ? m_Pages / seconds : 0;
    char line[256];
    std::snprintf(line, sizeof line, "batch: %zu/%zu files, %.1f files/s, %.1f pages/s, %zu failed",
                  m_Finished, total, files, pages, m_Failures);
    std::string text = line;
    if (files > 0 && m_Finished < total) {
      // With 25 of 100 files finished in 50 s the rate is 0.5 files/s, so the remaining 75 need
      // 150 s, shown as "2:30 left".
      const long left = static_cast<long>((total - m_Finished) / files);
      std::snprintf(line, sizeof line, ", %ld:%02ld left", left / 60, left % 60);
      text += line;
    }
    if (terminal) {
      // Returns to the start of the line and erases it, so a shorter text leaves no remains of a
      // longer one.
      std::cerr << "\r\033[K" << text << (last ? "\n" : "") << std::flush;
    } else {
      std::cerr << text << "\n";
    }
  }

  // Called after the workers are joined. Refused options throw before any totals are printed,
  // whereas unwritable results and unfinished inputs throw only after them, so the user still sees
  // what was achieved.
  int Summary(bool interrupted) {
    {
      std::unique_lock lock(m_Mutex);
      Progress(lock, true);
    }
    if (m_UsageError) {
      throw UsageError("the " + m_Job.name + " options were refused: " + m_UsageMessage);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - m_Started).count();
    const size_t notDone = m_Inputs.size() - m_Finished;
    // Skipped inputs are not in m_Inputs and are added back here. With 40 skipped and 60 run, of
    // which 2 failed, it prints 100 inputs, 98 done (40 before), 2 failed.
    std::cout << "batch " << m_Job.name << ": " << m_Inputs.size() + m_Skipped << " inputs, "
              << m_Finished - m_Failures + m_Skipped << " done";
    if (m_Skipped > 0) std::cout << " (" << m_Skipped << " before)";
    std::cout << ", " << m_Failures << " failed";
    if (notDone > 0) std::cout << ", " << notDone << " not started or stopped";
    char rate[64];
    std::snprintf(rate, sizeof rate, " in %.1f s (%.1f pages/s)", seconds,
                  seconds > 0 ? m_Pages / seconds : 0.0);
    std::cout << "; " << m_Pages << " pages" << rate << "; results in " << m_ResultsPath << "\n";
    for (const std::string& failure : m_FailureLines) std::cerr << "  failed: " << failure << "\n";
    if (m_Failures > m_FailureLines.size()) {
      std::cerr << "  ... and " << m_Failures - m_FailureLines.size() << " more (see "
                << m_ResultsPath << ")\n";
    }
    if (!m_ResultsBroken.empty()) {
      throw ToolFailure(m_ResultsPath, "the results could not be written: " + m_ResultsBroken);
    }
    if (interrupted || notDone > 0) {
      throw ToolFailure("batch", "stopped with " + std::to_string(notDone) +
                                     " inputs not done; --resume finishes them");
    }
    return m_Failures == 0 ? kExitSuccess : kExitFailure;
  }

  Job m_Job;
  std::string m_ResultsPath;
  int m_Jobs;
  double m_Timeout;
  bool m_Quiet;
  std::vector<InputState> m_Inputs;
  size_t m_Skipped = 0;

  std::mutex m_Mutex;
  std::condition_variable m_Changed;
  std::deque<Work> m_Queue;
  int m_Running = 0;
  // Atomic because it is also handed to running children's supervision outside the lock.
  std::atomic<bool> m_Stop{false};
  size_t m_Finished = 0;
  size_t m_Failures = 0;
  int64_t m_Pages = 0;
  std::vector<std::string> m_FailureLines;
  bool m_UsageError = false;
  std::string m_UsageMessage;
  std::string m_ResultsBroken;
  int m_ResultsFd = -1;
  Clock::time_point m_Started;
  // Far enough below zero that the first call of Progress prints at once, on a terminal or in a
  // log.
  double m_LastLine = -100;
};

std::vector<Input> ReadInputs(const ParsedArgs& args) {
  if (args.Has("glob") && args.Has("manifest")) {
    throw UsageError("give either --manifest or --glob, not both");
  }
  if (args.Has("glob")) return GlobInputs(*args.Get("glob"));
  const std::string manifest = args.Get("manifest", "-");
  if (manifest == "-") {
    // Without this check the command would sit waiting for paths typed at the keyboard.
    if (::isatty(0) != 0)
      throw UsageError("give --manifest FILE, --glob PATTERN or a list on standard input");
    return ReadManifest(std::cin);
  }
  std::ifstream in(manifest);
  if (!in) throw ToolFailure(manifest, "the manifest cannot be read");
  return ReadManifest(in);
}

int RunMerge(const std::vector<std::string>& words) {
  // The words after "merge" arrive unparsed, so they get a specification of their own. It serves
  // Parse only, hence the null `run`.
  CommandSpec spec{.name = "batch merge",
                   .summary = "",
                   .arguments = "RESULTS...",
                   .description = "",
                   .options = {{"json", 0, "", "print the summary as one JSON object"},
                               {"output", 'o', "FILE", "write the merged results lines to FILE"}},
                   .minPositional = 1,
                   .maxPositional = SIZE_MAX,
                   .run = nullptr};
  const ParsedArgs args = Parse(spec, words);
  // An input found in several files counts once, with its last line, so the order in which the
  // files are given matters.
  const std::vector<Result> results = ReadResults(args.Positional());
  size_t done = 0;
  int64_t pages = 0, bytes = 0;
  double seconds = 0;
  // Points into `results`, which is const and therefore keeps its elements in place.
  std::vector<const Result*> failed;
  for (const Result& result : results) {
    if (result.done) {
      ++done;
      pages += result.pages;
      bytes += result.bytes;
    } else {
      failed.push_back(&result);
    }
    seconds += result.seconds;
  }
  if (args.Has("output")) {
    const std::string path = *args.Get("output");
    Attempt(path, [&] {
      Api::Internal::TemporaryFile file(path);
      std::ofstream out(file.Path(), std::ios::trunc);
      for (const Result& result : results) out << ResultJson(result) << "\n";
      // Closing flushes the buffer, so a late write error shows in the stream's state before
      // Commit gives the file its name.
      out.close();
      if (!out) throw ToolFailure(path, "could not be written");
      file.Commit();
    });
  }
  if (args.Has("json")) {
    char work[32];
    // Fixed notation, because a stream's default of six significant digits would shorten long
    // times or switch to an exponent.
    std::snprintf(work, sizeof work, "%.3f", seconds);
    std::cout << "{\"inputs\":" << results.size() << ",\"done\":" << done
              << ",\"failed\":" << failed.size() << ",\"pages\":" << pages << ",\"bytes\":" << bytes
              << ",\"seconds\":" << work << ",\"failures\":[";
    for (size_t i = 0; i < failed.size(); ++i) {
      std::cout << (i == 0 ? "" : ",") << "{\"input\":" << JsonString(failed[i]->input)
                << ",\"error\":" << JsonString(failed[i]->error);
      if (failed[i]->code) std::cout << ",\"code\":" << *failed[i]->code;
      std::cout << "}";
    }
    std::cout << "]}\n";
  } else {
    char work[64];
    std::snprintf(work, sizeof work, "%.1f s of work", seconds);
    std::cout << results.size() << " inputs: " << done << " done, " << failed.size() << " failed; "
              << pages << " pages, " << bytes << " bytes, " << work << "\n";
    for (const Result* result : failed) {
      std::cout << "  failed: " << result->input << ": " << result->error << "\n";
    }
  }
  return failed.empty() ? kExitSuccess : kExitFailure;
}

int RunBatch(const ParsedArgs& args) {
  const std::vector<std::string>& words = args.Positional();
  // Positional() holds at least one word here, as the command asks for a minimum of 1.
  if (words.front() == "merge") return RunMerge({words.begin() + 1, words.end()});
  Job job = MakeJob(words.front(), {words.begin() + 1, words.end()});

  const std::vector<Input> inputs = ReadInputs(args);
  const bool writes = job.operation != Operation::Check;
  if (writes && !args.Has("out")) {
    throw UsageError("batch " + job.name + " writes one output per input: give --out DIR");
  }
  Naming naming;
  if (writes) {
    naming.outDir = *args.Get("out");
    naming.pattern = args.Get("name", job.defaultPattern);
    // Without {page} all pages of a document would be written to the same file.
    if (job.perPage && !IsPerPage(naming.pattern)) {
      throw UsageError(
          "--name needs {page} for one output per page (or give the operation --page N)");
    }
    naming.extension = job.extension;
    std::error_code error;
    // OutputFolder compares paths as text only, so the base must be absolute and free of "." and
    // ".." steps.
    naming.base = fs::absolute(args.Get("base", "."), error).lexically_normal().string();
  }
  // Planned over the whole list before the shard is taken, so two inputs with the same output are
  // noticed even when they belong to different shards.
  const std::vector<Task> plan = Plan(inputs, writes ? &naming : nullptr);
  const Shard shard =
      args.Has("shard")
          ? ParseShard(*args.Get("shard"), [](const char* name) { return std::getenv(name); })
          : Shard{};
  std::vector<Task> tasks = TakeShard(plan, shard);

  std::string results = args.Get("results", "");
  if (results.empty()) {
    // Each shard gets its own file, for example "batch-results.2-of-8.jsonl", so the tasks of a
    // job array do not contend for one.
    const std::string name = shard.count > 1 ? "batch-results." + std::to_string(shard.index) +
                                                   "-of-" + std::to_string(shard.count) + ".jsonl"
                                             : "batch-results.jsonl";
    results = writes ? (fs::path(naming.outDir) / name).string() : name;
  }
  const bool resume = args.Has("resume");
  // On a first run with --resume the file does not exist yet; ReadResults then returns nothing and
  // all inputs are run.
  std::vector<Result> previous = resume ? ReadResults({results}) : std::vector<Result>{};
  const int jobs = static_cast<int>(args.Integer("jobs", 1, 4096).value_or(DefaultJobs()));
  double timeout = 0;
  if (args.Has("timeout"))
    timeout = static_cast<double>(*args.Integer("timeout", 1, 7 * 24 * 3600));

  BatchRun run(std::move(job), std::move(tasks), std::move(previous), results, resume, jobs,
               timeout, args.Has("quiet"));
  return run.Run();
}

}  // namespace

// Options end at the first positional word. In "batch --out png/ render --scale 1/4", --out
// belongs to batch, while --scale stays among the words that MakeJob hands to the workers.
CommandSpec BatchCommand() {
  return {
      .name = "batch",
      .summary = "run convert, render, info or check over many files, on all cores",
      .arguments = "OPERATION [OPTIONS OF THE OPERATION...] | merge RESULTS...",
      .description =
          "Runs OPERATION on every input of a manifest (one path a line; '-' or nothing for\n"
          "standard input) or of --glob PATTERN, each input in a zelkit process of its own, -j at\n"
          "a time. One JSON line per input goes to the results file (input, output, status,\n"
          "pages, bytes, seconds, the error and its code). A bad input never stops the batch.\n"
          "Exit status 0 when every input is done, 1 when some failed.\n"
          "\n"
          "  zelkit batch -m list.txt --out pdf/ convert --to pdf -c g4\n"
          "  zelkit batch --glob 'scans/*.tif' --out png/ render --scale 1/4 --smooth\n"
          "  zelkit batch -m list.txt --out info/ info --json\n"
          "  zelkit batch -m list.txt check\n"
          "  zelkit batch merge out/batch-results.*.jsonl\n"
          "\n"
          "Outputs are named by --name under --out: {dir} (the input's folder relative to --base,\n"
          "default the current folder), {stem}, {name}, {ext} and {page} (render without --page\n"
          "makes one output per page). They appear only when complete. --resume skips inputs\n"
          "whose results line says done and whose outputs exist. --shard K/N takes every N-th\n"
          "input from K (K from 0); --shard slurm takes the shard of a Slurm job array task.",
      .options =
          {
              {"manifest", 'm', "FILE", "the inputs, one path a line ('-': standard input)"},
              {"glob", 0, "PATTERN", "the inputs: the files this pattern names"},
              {"out", 'o', "DIR", "the folder for the outputs"},
              {"name", 0, "TEMPLATE", "output names under --out (default {dir}/{stem}.{ext})"},
              {"base", 0, "DIR", "inputs keep their folders relative to DIR (default .)"},
              {"jobs", 'j', "N", "pieces of work at once (default: the CPUs given)"},
              {"results", 0, "FILE", "the results file (default OUT/batch-results.jsonl)"},
              {"resume", 0, "", "skip inputs done before; redo the rest"},
              {"shard", 0, "K/N", "only every N-th input from K, or 'slurm'"},
              {"timeout", 0, "SECONDS", "end the work on one input after this long"},
              {"quiet", 'q', "", "no progress on standard error"},
          },
      .minPositional = 1,
      .maxPositional = SIZE_MAX,
      .run = RunBatch,
      .optionsEndAtFirstPositional = true,
  };
}

}  // namespace Zelkit::Cli
