#pragma once
// Answers that wait on Redis without holding the event loop: the handler defers its answer
// (http/deferred_answer.h) and the blocking call is made by threads that may wait (the store's
// pool for blocking calls), whose completion finishes the answer.

#include <functional>

#include "http/response.h"

namespace velquor {

// Hands `call` to threads that may block; false, without taking it, when they cannot take it now.
using HandOff = std::function<bool(std::function<void()>)>;

// Defers `response` and answers it with what `answer` writes, run by `handOff`'s threads, or on the
// calling thread when `handOff` refuses (the answer is the same either way). `answer` must not
// throw.
void answerOffLoop(http::Response& response, const HandOff& handOff,
                   std::function<void(http::Response&)> answer);

}  // namespace velquor
