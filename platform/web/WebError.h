#pragma once

#include <string>

#include "SOError.h"

// The web service's answer to a failed call: the service's own code, or the client's own for a
// service it could not reach or read, and a readable message. Only the code is read by the
// system; Gossamy turns it into the message shown to the user.
struct WebError : SOError {
  std::string result;
};
