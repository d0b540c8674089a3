/*
 * Turns a list of input paths into tasks with distinct output names, and turns results into JSON
 * lines and back. Inputs come from a manifest or a glob pattern; Plan gives each its output, and
 * TakeShard then picks the share of one shard. An input that cannot be used stays in the list with
 * its problem filled in and no output, so that the caller can report it instead of losing it.
 * ReadResults parses the lines that ResultJson writes, which is what resuming and merging rest on.
 */
#include "apps/zelkit/batch_plan.h"

#include <glob.h>
#include <limits.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <istream>
#include <map>
#include <string_view>

#include "apps/zelkit/cli.h"
#include "apps/zelkit/tag_text.h"

namespace Zelkit::Cli::Batch {

namespace fs = std::filesystem;

std::optional<Operation> ParseOperation(const std::string& name) {
  if (name == "convert") return Operation::Convert;
  if (name == "render") return Operation::Render;
  if (name == "info") return Operation::Info;
  if (name == "check") return Operation::Check;
  return std::nullopt;
}

std::vector<Input> ReadManifest(std::istream& in) {
  std::vector<Input> inputs;
  std::string text;
  // Skipped lines are counted too, so the number matches the line an editor shows.
  for (size_t line = 1; std::getline(in, text); ++line) {
    // Manifests with CRLF line ends would otherwise carry a carriage return in each path.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text.front() == '#') continue;
    Input input{line, text, ""};
    // Read as unsigned so that UTF-8 bytes above 0x7f pass; as negative chars they would fall
    // below 0x20. A tab counts as a control character.
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7f) {
        input.problem =
            "manifest line " + std::to_string(line) + " is not a path (control characters)";
        break;
      }
    }
    // PATH_MAX includes the terminating null, so a path of exactly that many characters is already
    // too long.
    if (input.problem.empty() && text.size() >= PATH_MAX) {
      input.problem = "manifest line " + std::to_string(line) + " is longer than a path can be";
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

std::vector<Input> GlobInputs(const std::string& pattern) {
  glob_t found{};
  const int status = ::glob(pattern.c_str(), GLOB_MARK, nullptr, &found);
  std::vector<Input> inputs;
  if (status == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      std::string path = found.gl_pathv[i];
      if (!path.empty() && path.back() == '/') continue;  // folders (GLOB_MARK)
      inputs.push_back({0, std::move(path), ""});
    }
  }
  ::globfree(&found);
  // A pattern that matches nothing is no error and gives an empty list. The throw comes after
  // globfree, so the matches are released on this path too.
  if (status != 0 && status != GLOB_NOMATCH) {
    throw ToolFailure("--glob " + pattern, "the pattern could not be read");
  }
  return inputs;  // glob(3) sorts
}

namespace {

// Accepts null, as for an unset environment variable, and returns nothing for it. The whole text
// must be a number: "4/2" stops at the slash and is refused.
std::optional<int64_t> Number(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  int64_t value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  auto [ptr, error] = std::from_chars(text, end, value);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

// Accepts "K/N" or "slurm", which reads the array variables through `env`. Both ways end in the
// same range check, so a returned shard has a count of at least 1 and an index from 0 to count -
// 1.
Shard ParseShard(const std::string& text, const std::function<const char*(const char*)>& env) {
  Shard shard;
  if (text == "slurm") {
    const std::optional<int64_t> id = Number(env("SLURM_ARRAY_TASK_ID"));
    std::optional<int64_t> count = Number(env("SLURM_ARRAY_TASK_COUNT"));
    const std::optional<int64_t> min = Number(env("SLURM_ARRAY_TASK_MIN"));
    const std::optional<int64_t> max = Number(env("SLURM_ARRAY_TASK_MAX"));
    if (!id) throw UsageError("--shard slurm needs SLURM_ARRAY_TASK_ID (run it in a job array)");
    // For an array 5-8 without a count this gives 8 - 5 + 1 = 4.
    if (!count && min && max) count = *max - *min + 1;
    if (!count) throw UsageError("--shard slurm needs SLURM_ARRAY_TASK_COUNT or _MIN and _MAX");
    // Array ids need not start at 0: task 7 of an array 5-8 becomes index 2.
    shard.index = *id - min.value_or(0);
    shard.count = *count;
  } else {
    const size_t slash = text.find('/');
    const std::optional<int64_t> index =
        slash == std::string::npos ? std::nullopt : Number(text.substr(0, slash).c_str());
    const std::optional<int64_t> count =
        slash == std::string::npos ? std::nullopt : Number(text.substr(slash + 1).c_str());
    if (!index || !count) {
      throw UsageError("--shard takes K/N (K from 0 to N-1) or slurm, not '" + text + "'");
    }
    shard.index = *index;
    shard.count = *count;
  }
  if (shard.count < 1 || shard.index < 0 || shard.index >= shard.count) {
    throw UsageError("--shard " + text + ": shard " + std::to_string(shard.index) + " of " +
                     std::to_string(shard.count) + " does not exist (K runs from 0 to N-1)");
  }
  return shard;
}

namespace {

// The input's folder as it appears under the output folder: relative to `base` when inside it,
// else its whole absolute folder (so inputs of different folders never meet). None when the
// folder would climb out of the output folder.
std::optional<fs::path> OutputFolder(const fs::path& input, const fs::path& base) {
  // The path is resolved as text only, without looking at the disk, so symbolic links are not
  // followed.
  const fs::path absolute =
      (input.is_absolute() ? input : fs::current_path() / input).lexically_normal();
  const fs::path folder = absolute.parent_path();
  fs::path relative = folder.lexically_relative(base);
  // With the base /data, the folder /data/scans gives "scans". The folder /other lies outside and
  // would give "../other", so its whole path without the root is used: "other".
  if (relative.empty() || *relative.begin() == "..") relative = folder.relative_path();
  // An input directly in the base folder gives ".", which would otherwise appear as a part of the
  // name.
  if (relative == ".") relative.clear();
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
  }
  return relative;
}

std::string Replace(std::string text, const std::string& key, const std::string& value) {
  // The search goes on behind the inserted value, so a value that contains the key itself does not
  // loop forever.
  for (size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

}  // namespace

// Returns one task per input, in the same order, with `index` as the position in the whole list.
// Without `naming` no outputs are assigned, which suits an operation that writes none.
std::vector<Task> Plan(const std::vector<Input>& inputs, const Naming* naming) {
  std::vector<Task> tasks;
  std::map<std::string, size_t> writers;  // output -> index of the task that writes it
  for (size_t i = 0; i < inputs.size(); ++i) {
    Task task{i, inputs[i], ""};
    if (naming != nullptr && task.input.problem.empty()) {
      const fs::path input(task.input.path);
      const std::optional<fs::path> folder = OutputFolder(input, naming->base);
      if (!folder) {
        task.input.problem = "its folder cannot be placed inside the output folder";
      } else {
        std::string name = naming->pattern;
        name = Replace(name, "{dir}", folder->string());
        name = Replace(name, "{stem}", input.stem().string());
        name = Replace(name, "{name}", input.filename().string());
        name = Replace(name, "{ext}", naming->extension);
        // An empty {dir} at the front leaves a leading slash: the name stays under outDir.
        name.erase(0, name.find_first_not_of('/'));
        // Joining an absolute path would discard outDir, hence the removal of leading slashes
        // before. Normalizing resolves any ".." from the pattern, so the next check sees where the
        // output really lands.
        const fs::path output = (fs::path(naming->outDir) / name).lexically_normal();
        const fs::path inside =
            output.lexically_relative(fs::path(naming->outDir).lexically_normal());
        if (inside.empty() || *inside.begin() == "..") {
          // A problem set here leaves the output empty, and the name is not entered in `writers`.
          task.input.problem =
              "its output " + output.string() + " would lie outside " + naming->outDir;
        } else if (auto [at, fresh] = writers.emplace(output.string(), i); !fresh) {
          const Input& first = inputs[at->second];
          // The first input keeps the output and the later one fails, with a message that names
          // the first.
          task.input.problem = "its output " + output.string() + " is already that of " +
                               first.path +
                               (first.line > 0 ? " (line " + std::to_string(first.line) + ")" : "");
        } else {
          task.output = output.string();
        }
      }
    }
    tasks.push_back(std::move(task));
  }
  return tasks;
}

std::vector<Task> TakeShard(const std::vector<Task>& tasks, Shard shard) {
  std::vector<Task> taken;
  for (const Task& task : tasks) {
    // The position in the whole list decides, so the shards are disjoint and together cover it.
    // Shard 1 of 3 takes the positions 1, 4, 7 and so on.
    if (static_cast<int64_t>(task.index % static_cast<size_t>(shard.count)) == shard.index) {
      taken.push_back(task);
    }
  }
  return taken;
}

bool IsPerPage(const std::string& output) {
  return output.find("{page}") != std::string::npos;
}

std::string ForPage(const std::string& output, int64_t page) {
  return Replace(output, "{page}", std::to_string(page));
}

std::string ResultJson(const Result& result) {
  std::string line = "{\"input\":" + JsonString(result.input);
  if (result.line > 0) line += ",\"line\":" + std::to_string(result.line);
  // A per-page result writes a list even for one output or none, because ParseResult recovers
  // `perPage` from the type of this value.
  if (result.perPage) {
    line += ",\"output\":[";
    for (size_t i = 0; i < result.outputs.size(); ++i) {
      line += (i == 0 ? "" : ",") + JsonString(result.outputs[i]);
    }
    line += "]";
  } else if (!result.outputs.empty()) {
    line += ",\"output\":" + JsonString(result.outputs.front());
  }
  line += ",\"status\":\"" + std::string(result.done ? "done" : "failed") + "\"";
  line += ",\"pages\":" + std::to_string(result.pages);
  line += ",\"bytes\":" + std::to_string(result.bytes);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", result.seconds);
  line += ",\"seconds\":" + std::string(seconds);
  if (!result.done) {
    line += ",\"error\":" + JsonString(result.error);
    if (result.code) line += ",\"code\":" + std::to_string(*result.code);
  }
  return line + "}";
}

namespace {

// Just enough JSON for our own lines: one object of strings, numbers, booleans, null and
// lists of strings.
class LineReader {
 public:
  // Keeps only a reference, so the text must outlive the reader.
  explicit LineReader(const std::string& text) : m_Text(text) {}

  bool Object(std::map<std::string, FlatValue>* values) {
    if (!Take('{')) return false;
    if (Take('}')) return AtEnd();
    do {
      std::string key;
      FlatValue value;
      // A repeated key overwrites the earlier value.
      if (!String(&key) || !Take(':') || !Value(&value)) return false;
      (*values)[key] = std::move(value);
    } while (Take(','));
    return Take('}') && AtEnd();
  }

 private:
  void Space() {
    while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\t')) ++m_At;
  }
  bool Take(char c) {
    Space();
    if (m_At < m_Text.size() && m_Text[m_At] == c) {
      ++m_At;
      return true;
    }
    return false;
  }
  bool AtEnd() {
    Space();
    return m_At == m_Text.size();
  }
  bool String(std::string* out) {
    if (!Take('"')) return false;
    while (m_At < m_Text.size()) {
      const char c = m_Text[m_At++];
      if (c == '"') return true;
      if (c != '\\') {
        *out += c;
        continue;
      }
      if (m_At >= m_Text.size()) return false;
      const char escaped = m_Text[m_At++];
      switch (escaped) {
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (m_At + 4 > m_Text.size()) return false;
          auto [ptr, error] =
              std::from_chars(m_Text.data() + m_At, m_Text.data() + m_At + 4, code, 16);
          if (error != std::errc() || ptr != m_Text.data() + m_At + 4) return false;
          m_At += 4;
          *out += static_cast<char>(code & 0xff);  // our writers escape only control characters so
          break;
        }
        // Covers the quote, the backslash and the slash, which stand for themselves once escaped.
        default:
          *out += escaped;
      }
    }
    return false;
  }
  bool Value(FlatValue* value) {
    Space();
    if (m_At < m_Text.size() && m_Text[m_At] == '"') {
      value->isString = true;
      return String(&value->text);
    }
    if (Take('[')) {
      value->isList = true;
      if (Take(']')) return true;
      do {
        std::string text;
        if (!String(&text)) return false;
        value->list.push_back(std::move(text));
      } while (Take(','));
      return Take(']');
    }
    // Numbers, booleans and null are kept as raw text up to the next delimiter and are interpreted
    // only by the caller, for example by Integer.
    const size_t start = m_At;
    while (m_At < m_Text.size() &&
           std::string_view(",}] \t").find(m_Text[m_At]) == std::string_view::npos) {
      ++m_At;
    }
    value->text = m_Text.substr(start, m_At - start);
    return !value->text.empty();
  }

  const std::string& m_Text;
  size_t m_At = 0;
};

}  // namespace

std::optional<std::map<std::string, FlatValue>> ParseFlatJson(const std::string& line) {
  std::map<std::string, FlatValue> values;
  if (!LineReader(line).Object(&values)) return std::nullopt;
  return values;
}

// Only a bare value that is an integer from end to end converts; a quoted "5", a list, 1.5 and an
// overflowing number all give nothing.
std::optional<int64_t> FlatValue::Integer() const {
  int64_t value = 0;
  auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (isString || isList || error != std::errc() || ptr != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Result> ParseResult(const std::string& line) {
  const std::optional<std::map<std::string, FlatValue>> values = ParseFlatJson(line);
  if (!values) return std::nullopt;
  auto get = [&](const char* key) -> const FlatValue* {
    auto at = values->find(key);
    return at == values->end() ? nullptr : &at->second;
  };
  Result result;
  const FlatValue* input = get("input");
  const FlatValue* status = get("status");
  // Without an input and a status a line cannot be assigned to anything and is dropped. The other
  // fields are optional and keep their defaults.
  if (input == nullptr || !input->isString || input->text.empty() || status == nullptr) {
    return std::nullopt;
  }
  result.input = input->text;
  result.done = status->text == "done";
  if (const FlatValue* v = get("line")) result.line = static_cast<size_t>(v->Integer().value_or(0));
  if (const FlatValue* v = get("output")) {
    result.perPage = v->isList;
    result.outputs = v->isList ? v->list : std::vector<std::string>{v->text};
  }
  if (const FlatValue* v = get("pages")) result.pages = v->Integer().value_or(0);
  if (const FlatValue* v = get("bytes")) result.bytes = v->Integer().value_or(0);
  if (const FlatValue* v = get("seconds")) result.seconds = std::strtod(v->text.c_str(), nullptr);
  if (const FlatValue* v = get("error")) result.error = v->text;
  if (const FlatValue* v = get("code")) result.code = v->Integer();
  return result;
}

std::vector<Result> ReadResults(const std::vector<std::string>& paths) {
  std::vector<Result> results;
  std::map<std::string, size_t> latest;
  for (const std::string& path : paths) {
    std::ifstream in(path);
    if (!in) {
      // A missing file counts as empty, which lets a first run use --resume; one that exists but
      // cannot be opened is an error.
      if (!fs::exists(path)) continue;
      throw ToolFailure(path, "cannot be read");
    }
    std::string text;
    while (std::getline(in, text)) {
      std::optional<Result> result = ParseResult(text);
      // Lines that do not parse, such as one cut off midway, are passed over, so their input
      // simply counts as not recorded.
      if (!result) continue;
      if (auto at = latest.find(result->input); at != latest.end()) {
        // A later line replaces the earlier one in place: the input keeps its first position but
        // shows its latest outcome. A retry that succeeded thus supersedes the failure before it.
        results[at->second] = std::move(*result);
      } else {
        latest.emplace(result->input, results.size());
        results.push_back(std::move(*result));
      }
    }
  }
  return results;
}

}  // namespace Zelkit::Cli::Batch
