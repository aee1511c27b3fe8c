#include "isolation/Child.h"

#include "inspect/Decimal.h"
#include "isolation/Wire.h"

namespace {

// A sink that sends each call to the parent as it begins and ends.
class WireSink : public CallSink {
public:
    explicit WireSink(std::function<void(std::string_view)> send) : send_(std::move(send)) {}
    void began(const CallRecord& call) override { send_(BeganLine(call)); }
    void ended(const CallRecord& call) override { send_(EndedLine(call)); }

private:
    std::function<void(std::string_view)> send_;
};

} // namespace

std::vector<std::string> ChildArguments(uintptr_t pipe, Cycle cycle, int index)
{
    return {ChildFlag, std::to_string(pipe), CycleName(cycle), std::to_string(index)};
}

std::optional<ChildRequest> ParseChildArguments(const std::vector<std::string>& args)
{
    // --child <pipe> check|panel <index>
    if (args.size() != 4 || args[0] != ChildFlag)
        return std::nullopt;
    const auto pipe = Digits(args[1], 18);
    const auto index = Digits(args[3], 18);
    const bool panel = args[2] == CycleName(Cycle::Panel);
    if (!pipe || !index || (!panel && args[2] != CycleName(Cycle::Check)))
        return std::nullopt;
    return ChildRequest{static_cast<uintptr_t>(*pipe), panel ? Cycle::Panel : Cycle::Check,
                        static_cast<int>(*index)};
}

int RunChild(const ChildRequest& request, DriverSource& drivers, Isolation& isolation,
             const std::function<void(std::string_view)>& send)
{
    WireSink sink(send);
    Recorder recorder(&sink);
    // The parent keeps the time; a crash is reported by the platform, the
    // end of the calls' thread here.
    isolation.guarded(
        recorder, 0,
        [&] {
            drivers.prepare();
            std::unique_ptr<AsioDrivers> list = drivers.driverList(recorder);
            asioDrivers = list.get();
            // From here on the time is the driver's.
            send(ReadyLine());
            send(DoneLine(RunCycle(request.cycle, request.index)));
            asioDrivers = nullptr;
        },
        [&send](const Ending& ending) {
            send(ThreadEndedLine(ending.code));
            return 1;
        });
    return 0;
}
