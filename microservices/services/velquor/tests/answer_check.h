#pragma once
// Test support: a log of HTTP answers that a test received, checked at the end against the API
// description (docs/openapi.yaml) by docs/check_answers.py.

#include <string>

#include "tests/http_client.h"

namespace velquor::testing {

class AnswerCheck {
 public:
  // Adds one answer: method, target, status, headers and body.
  void record(const std::string& method, const std::string& target, const HttpAnswer& answer);

  // Runs the checker over every answer recorded (at least one) and returns its complaints; ""
  // when every answer is one that the description lists.
  std::string complaints(const std::string& docsDir) const;

 private:
  std::string answers_;  // one JSON object per line
};

}  // namespace velquor::testing
