#pragma once
// The seam to the airline server: the request routine every server call goes
// through (ApiClient::send_request), and the outcome of a failed call
// (RequestError, format_request_error).
#include "api/api_client.h"
