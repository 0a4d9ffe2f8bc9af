#pragma once
// The server base URL rule (choose_base_url, kDefaultBaseUrl).
#include "api/base_url.h"
