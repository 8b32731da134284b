#pragma once
// The token of an `Authorization: Bearer <token>` field: the scheme compared without regard to
// case, then one or more spaces, then the token (surrounding spaces and tabs dropped). Empty for
// a missing field, another scheme or an empty token.

#include <string_view>

#include "http/request.h"

namespace velquor {

std::string_view bearerToken(const http::Request& request);

}  // namespace velquor
