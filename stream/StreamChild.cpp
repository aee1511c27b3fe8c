/*
 * Runs one stream test as a child process's job. The parent sends the request as words under the
 * stream job's name. The child decodes them, runs the stream under the driver guard, and pipes
 * back its phases, interim answers, the final answer and a done line.
 */
#include "stream/StreamChild.h"

#include "isolation/Wire.h"
#include "stream/StreamRun.h"
#include "stream/StreamWire.h"

ChildJob StreamJob(int index, const StreamRequest& request)
{
    return {StreamJobName, index, RequestWords(request)};
}

int RunStreamChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation, StreamHost& host,
                   const std::function<void(std::string_view)>& send)
{
    const std::optional<StreamRequest> stream = RequestFromWords(request.job.words);
    // Exit code 2 marks a job that is not a stream, or words that do not decode.
    if (request.job.name != StreamJobName || !stream)
        return 2;
    RunGuardedChild(drivers, isolation, send, [&](AsioDrivers& list) {
        const StreamProgress progress = {
            [&send](std::string_view phase) { send(PhaseLine(phase)); },
            [&send](const StreamAnswer& answer) { send(ResultLine(AnswerWire(answer))); },
        };
        send(ResultLine(AnswerWire(RunStream(list, request.job.index, *stream, host, progress))));
        // The done line goes only after the final answer line.
        send(DoneLine(CycleRun{true, {}}));
    });
    return 0;
}
