#pragma once
// A stream request the driver cannot meet, in the words of kestrova-cli's
// options: stream/ says what did not fit, the console says which option to
// change.

#include <string>

#include "stream/StreamRequest.h"
#include "stream/StreamResult.h"

// "output 5 does not exist: the driver has 2 outputs", "--loopback: ...".
std::string RefusalText(const RequestRefusal& refusal);

// `result` with a usage error's reason worded; any other result as it is.
StreamResult Worded(StreamResult result);
