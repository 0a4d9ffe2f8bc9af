/*
 * Turns a failed request into one sentence to show: auth and message errors bring their own text,
 * network errors share a fixed one.
 */
#include "services/api_client.h"

namespace tarnel {

std::string format_request_error(const RequestError& error) {
  switch (error.kind) {
    case RequestError::Kind::auth:
    case RequestError::Kind::message:
      return error.text;
    case RequestError::Kind::network:
      break;
  }
  return kNetworkSentence;
}

}  // namespace tarnel
