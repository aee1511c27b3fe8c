/*
 * Builds and reads back the command line a parent starts a child with, in the form "--child <pipe>
 * <job> <index> words...", and runs the child's side of a job. RunChild turns the job into a cycle
 * and hands it to RunGuardedChild. That function runs the work inside the Isolation guard with a
 * Recorder whose sink sends one line as each driver call begins and ends. It sends a ready line
 * once the driver list is read, and a thread-ended line if the guard reports that the calls'
 * thread ended.
 */
#include "isolation/Child.h"

#include "text/Decimal.h"
#include "isolation/Wire.h"

ChildJob CycleJob(Cycle cycle, int index)
{
    return {CycleName(cycle), index, {}};
}

std::optional<Cycle> CycleOf(const ChildJob& job)
{
    // A job that names a cycle but carries words is not taken as that cycle.
    for (const Cycle cycle : {Cycle::Check, Cycle::Panel})
        if (job.name == CycleName(cycle) && job.words.empty())
            return cycle;
    return std::nullopt;
}

std::vector<std::string> ChildArguments(uintptr_t pipe, const ChildJob& job)
{
    std::vector<std::string> args = {ChildFlag, std::to_string(pipe), job.name, std::to_string(job.index)};
    args.insert(args.end(), job.words.begin(), job.words.end());
    return args;
}

std::optional<ChildRequest> ParseChildArguments(const std::vector<std::string>& args)
{
    // --child <pipe> <job> <index> [the job's words...]
    if (args.size() < 4 || args[0] != ChildFlag)
        return std::nullopt;
    const auto pipe = Digits(args[1], 18);
    const auto index = Digits(args[3], 9);
    // An empty job name makes the command line malformed.
    if (!pipe || !index || args[2].empty())
        return std::nullopt;
    return ChildRequest{static_cast<uintptr_t>(*pipe),
                        {args[2], static_cast<int>(*index), std::vector<std::string>(args.begin() + 4, args.end())}};
}

namespace {

// Sends each call to the parent as it begins and ends.
class WireSink : public CallSink {
public:
    explicit WireSink(std::function<void(std::string_view)> send) : send_(std::move(send)) {}
    void began(const CallRecord& call) override { send_(BeganLine(call)); }
    void ended(const CallRecord& call) override { send_(EndedLine(call)); }

private:
    std::function<void(std::string_view)> send_;
};

}  // namespace

void RunGuardedChild(DriverSource& drivers, Isolation& isolation, const std::function<void(std::string_view)>& send,
                     const std::function<void(AsioDrivers& list)>& work)
{
    WireSink sink(send);
    Recorder recorder(&sink);
    // A timeout of 0 sets no limit here, since the parent keeps the time.
    isolation.guarded(
        recorder, 0,
        [&] {
            drivers.prepare();
            const std::unique_ptr<AsioDrivers> list = drivers.driverList(recorder);
            // Sent only after prepare and the list are done, so the parent counts everything
            // before this against its own limit and not against the driver.
            send(ReadyLine());
            work(*list);
        },
        [&send](const Ending& ending) {
            send(ThreadEndedLine(ending.code));
            // The exit code the guard ends the process with.
            return 1;
        });
}

int RunChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
             const std::function<void(std::string_view)>& send)
{
    const std::optional<Cycle> cycle = CycleOf(request.job);
    if (!cycle)
        return 2;
    // The parent keeps the time.
    RunGuardedChild(drivers, isolation, send, [&](AsioDrivers& list) {
        send(DoneLine(RunCycle(*cycle, list, request.job.index)));
    });
    return 0;
}
