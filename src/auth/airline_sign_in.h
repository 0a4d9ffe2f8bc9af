#pragma once
// The real sign-in and airline API client behind the app core's seams: tokens
// in the Secret Service, the browser sign-in, the token refresh loop, and the
// request helper on the shared HTTP client.
#include <memory>

#include "api/api_client.h"
#include "auth/sign_in_service.h"

namespace tarnel {

struct ServiceContext;

// Builds the sign-in state and the sign-in on the context's shared HTTP client.
std::shared_ptr<SignIn> make_airline_sign_in(const ServiceContext& context);

// The API client on the same HTTP client and sign-in state; `sign_in` must
// come from make_airline_sign_in.
std::shared_ptr<ApiClient> make_airline_api_client(const ServiceContext& context,
                                                   const std::shared_ptr<SignIn>& sign_in);

}  // namespace tarnel
