/*
 * Collects HTTP answers as JSON lines in memory and has an external script compare them with the
 * API description. record() only appends, so it is cheap enough to call after each request.
 * complaints() writes the whole log to a temporary file, runs the script on it and turns its exit
 * status and output into one string, empty on success.
 */
#include "tests/answer_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "json/writer.h"

namespace velquor::testing {

void AnswerCheck::record(const std::string& method, const std::string& target,
                         const HttpAnswer& answer) {
  json::Writer writer(answers_);
  writer.beginObject();
  writer.key("method");
  writer.string(method);
  writer.key("target");
  writer.string(target);
  writer.key("status");
  writer.integer(answer.status);
  writer.key("headers");
  writer.beginArray();
  for (const auto& [name, value] : answer.headers) {
    writer.beginArray();
    writer.string(name);
    writer.string(value);
    writer.endArray();
  }
  writer.endArray();
  writer.key("body_hex");
  std::string hex;
  // Hex keeps bytes that are not valid UTF-8 intact inside the JSON. The byte is unsigned so that
  // both halves index 0 to 15: '{' is 0x7b and becomes "7b".
  for (unsigned char c : answer.body) {
    hex.push_back("0123456789abcdef"[c >> 4]);
    hex.push_back("0123456789abcdef"[c & 15]);
  }
  writer.string(hex);
  writer.endObject();
  answers_.push_back('\n');
}

std::string AnswerCheck::complaints(const std::string& docsDir) const {
  char path[] = "/tmp/velquor_answers_XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return "cannot create the answer log";
  ::close(fd);
  std::ofstream(path) << answers_;
  const std::string command =
      docsDir + "/check_answers.py " + docsDir + "/openapi.yaml " + path + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "cannot run the checker";
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::remove(path);
  // Exit status 0 is not enough, since a run that checked nothing would pass too. The space before
  // the 0 keeps "10 answers checked" from matching.
  const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                      output.find(" 0 answers checked") == std::string::npos;
  return passed ? "" : output;
}

}  // namespace velquor::testing
