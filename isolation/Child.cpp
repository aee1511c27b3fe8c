#include "isolation/Child.h"

#include "inspect/Decimal.h"
#include "isolation/Wire.h"

ChildJob CycleJob(Cycle cycle, int index)
{
    return {CycleName(cycle), index, {}};
}

std::optional<Cycle> CycleOf(const ChildJob& job)
{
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
    if (!pipe || !index || args[2].empty())
        return std::nullopt;
    return ChildRequest{static_cast<uintptr_t>(*pipe),
                        {args[2], static_cast<int>(*index), std::vector<std::string>(args.begin() + 4, args.end())}};
}

void WireSink::began(const CallRecord& call)
{
    send_(BeganLine(call));
}

void WireSink::ended(const CallRecord& call)
{
    send_(EndedLine(call));
}

std::unique_ptr<AsioDrivers> ReadyChild(DriverSource& drivers, Recorder& recorder,
                                        const std::function<void(std::string_view)>& send)
{
    drivers.prepare();
    std::unique_ptr<AsioDrivers> list = drivers.driverList(recorder);
    asioDrivers = list.get();
    send(ReadyLine());
    return list;
}

int RunChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
             const std::function<void(std::string_view)>& send)
{
    const std::optional<Cycle> cycle = CycleOf(request.job);
    if (!cycle)
        return 2;
    WireSink sink(send);
    Recorder recorder(&sink);
    // The parent keeps the time; a crash is reported by the platform, the
    // end of the calls' thread here.
    isolation.guarded(
        recorder, 0,
        [&] {
            const std::unique_ptr<AsioDrivers> list = ReadyChild(drivers, recorder, send);
            send(DoneLine(RunCycle(*cycle, request.job.index)));
            asioDrivers = nullptr;
        },
        [&send](const Ending& ending) {
            send(ThreadEndedLine(ending.code));
            return 1;
        });
    return 0;
}
