/*
 * Finishes a deferred response with what `answer` writes, on whichever thread runs it.
 */
#include "api/off_loop.h"

#include <utility>

namespace velquor {

void answerOffLoop(http::Response& response, const HandOff& handOff,
                   std::function<void(http::Response&)> answer) {
  auto call = [deferred = response.defer(), answer = std::move(answer)] {
    http::Response answered;
    answer(answered);
    deferred.finish(std::move(answered));
  };
  // Passing `call` copies it, so it can still run here after a refusal.
  if (!handOff(call)) call();
}

}  // namespace velquor
