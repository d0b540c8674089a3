// Planning a batch: the inputs of a manifest, the output each one gets, the share of them one
// process takes, and the results file (one JSON line per input) that a re-run with --resume
// and `zelkit batch merge` read back.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Zelkit::Cli::Batch {

enum class Operation { Convert, Render, Info, Check };
std::optional<Operation> ParseOperation(const std::string& name);

// One input as the manifest gave it, with its line (from 1; 0 for --glob).
struct Input {
  size_t line = 0;
  std::string path;
  std::string problem;  // why the line is not an input, or empty
};

// Paths one per line; blank lines and lines starting with '#' are skipped, a trailing CR is
// dropped. A line with control characters or longer than a path can be is kept with a problem,
// so it still gets its failed line in the results.
std::vector<Input> ReadManifest(std::istream& in);
// The files a glob(3) pattern names, sorted.
std::vector<Input> GlobInputs(const std::string& pattern);

// Every count-th input starting at index (from 0): stable over re-runs of the same manifest.
struct Shard {
  int64_t index = 0;
  int64_t count = 1;
};
// "K/N" with 0 <= K < N, or "slurm": SLURM_ARRAY_TASK_ID with SLURM_ARRAY_TASK_COUNT (or
// _MIN/_MAX) read through `env`. UsageError otherwise.
Shard ParseShard(const std::string& text, const std::function<const char*(const char*)>& env);

// How outputs are named: `pattern` under `outDir`, with {dir} (the input's folder relative to
// `base`; inputs outside it keep their whole folder), {stem}, {name} (the file name), {ext}
// (the target's extension) and {page} (pages from 1, for one output per page).
struct Naming {
  std::string outDir;
  std::string pattern;
  std::string extension;
  std::string base;  // absolute
};

// One input with its output: the output path keeps {page} where the pattern has it.
struct Task {
  size_t index = 0;  // place in the whole manifest
  Input input;
  std::string output;  // empty when the operation writes none
};

// Every input with its output. An input whose output would leave the output folder, or that
// another input already writes to, gets a problem; nothing is written twice.
std::vector<Task> Plan(const std::vector<Input>& inputs, const Naming* naming);
std::vector<Task> TakeShard(const std::vector<Task>& tasks, Shard shard);

// The output of page `page` (from 1) of a per-page pattern.
std::string ForPage(const std::string& output, int64_t page);
bool IsPerPage(const std::string& output);

// What became of one input: a line of the results file.
struct Result {
  std::string input;
  size_t line = 0;
  std::vector<std::string> outputs;
  bool perPage = false;  // outputs are one per page: "output" is a list
  bool done = false;
  int64_t pages = 0;
  int64_t bytes = 0;
  double seconds = 0;
  std::string error;
  std::optional<int64_t> code;
};
std::string ResultJson(const Result& result);
// One value of a flat JSON object: a string, a list of strings, or the text of a number,
// boolean or null.
struct FlatValue {
  std::string text;
  std::vector<std::string> list;
  bool isString = false;
  bool isList = false;
  std::optional<int64_t> Integer() const;
};
// One JSON object of such values on one line, as our own lines are; none for anything else.
std::optional<std::map<std::string, FlatValue>> ParseFlatJson(const std::string& line);

// None for a line that is not a result (a line cut short by a killed batch, say).
std::optional<Result> ParseResult(const std::string& line);

// The results of files read in order, the last line of each input winning (a resumed run
// appends newer lines). A missing file reads as no results; an unreadable one is a
// ToolFailure.
std::vector<Result> ReadResults(const std::vector<std::string>& paths);

}  // namespace Zelkit::Cli::Batch
