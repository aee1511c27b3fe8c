#pragma once
// A stream as a child process's job: the parent asks for it with the
// request's words, the child runs it and reports through the pipe (its
// calls, its phases, the answer before stop and at the end).

#include <functional>
#include <string_view>

#include "isolation/Child.h"
#include "stream/StreamHost.h"
#include "stream/StreamRequest.h"

constexpr const char* StreamJobName = "stream";

ChildJob StreamJob(int index, const StreamRequest& request);

// Runs the stream `request` asks for; 2 when its words are not a stream's.
int RunStreamChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation, StreamHost& host,
                   const std::function<void(std::string_view)>& send);
