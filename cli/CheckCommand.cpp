/*
 * Runs the check and panel commands against drivers from a ListedDrivers and turns the gathered
 * CheckResults into output and an exit code. RunCheck picks either a pass over every listed driver
 * or one resolved driver. Both paths end in finish, which writes JSON or text and the optional
 * report page. An in-process run gives checkHere a handler that keeps the ending's result and
 * calls finish itself, so output still appears when a driver ends the run midway.
 */
#include <algorithm>

#include "cli/Commands.h"
#include "cli/Output.h"
#include "recording/CheckJson.h"

namespace {

// The results as they come, and what is left to write at the end, also when
// a driver ends the process on the way.
class Checks {
public:
    Checks(const Options& options, System& system, ListedDrivers& drivers)
        : options_(options), system_(system), drivers_(drivers)
    {
    }

    // A name or index that resolves to no driver still yields a NotListed result, so finish
    // reports it like any other failure. Only the Check cycle outside --in-process runs isolated,
    // so a panel always runs here.
    int one(Cycle cycle)
    {
        const std::string& wanted = *options_.driver;
        const std::optional<DriverIdentity> driver = drivers_.resolve(wanted);
        if (!driver) {
            CheckResult result;
            result.query = wanted;
            result.cycle = cycle;
            result.isolated = !options_.inProcess;
            result.outcome = {Verdict::NotListed, drivers_.notListed(wanted)};
            results_.push_back(std::move(result));
            return finish();
        }
        const bool isolated = cycle == Cycle::Check && !options_.inProcess;
        results_.push_back(isolated ? drivers_.checkIsolated(*driver) : here(cycle, *driver));
        return finish();
    }

    int all()
    {
        for (const DriverIdentity& driver : drivers_.all()) {
            results_.push_back(options_.inProcess ? here(Cycle::Check, driver) : drivers_.checkIsolated(driver));
            showProgress(results_.back());
        }
        return finish();
    }

private:
    // The handler gets the result of a run that ended abnormally. It keeps that result, shows its
    // heading under --all, and writes everything gathered so far through finish.
    CheckResult here(Cycle cycle, const DriverIdentity& driver)
    {
        return drivers_.checkHere(cycle, driver, [this](CheckResult ended) {
            results_.push_back(std::move(ended));
            if (options_.all)
                showProgress(results_.back());
            return finish();
        });
    }

    // --all in text: each driver's report under a heading as it is done.
    void showProgress(const CheckResult& result)
    {
        if (!options_.json)
            system_.console.out(CheckHeading(result));
    }

    // Writes what is left to write; answers the exit code.
    int finish()
    {
        Console& console = system_.console;
        const Utf8 utf8 = Encoder(console);
        // Under --all, exit 0 needs a result for every listed driver and each one Ok. For example,
        // 3 drivers listed but only 2 results, because a driver ended the run, gives 1.
        if (options_.all) {
            const size_t listed = drivers_.all().size();
            const bool allOk = results_.size() == listed &&
                               std::all_of(results_.begin(), results_.end(), [](const CheckResult& r) {
                                   return r.outcome.verdict == Verdict::Ok;
                               });
            const nlohmann::json document = CheckAllJson(results_, listed, console.bitness(), utf8);
            const std::string text = options_.json ? "" : CheckSummary(results_, listed);
            console.out(options_.json ? Dump(document) : text);
            return WriteReport(options_, system_, {{document, utf8(text), ""}}, allOk ? 0 : 1);
        }
        const CheckResult& result = results_.back();
        const nlohmann::json document = CheckJson(result, console.bitness(), utf8);
        // The report page is written before the console output, and its status (10 on a failed
        // write) replaces the verdict's exit code.
        const int status = WriteReport(options_, system_, {{document, "", ""}}, ExitCodeOf(result.outcome.verdict));
        if (options_.json)
            console.out(Dump(document));
        else if (result.outcome.verdict == Verdict::Ok)
            console.out(CheckText(result));
        else
            console.err(Prefix + ReasonLine(result) + "\n");
        return status;
    }

    const Options& options_;
    System& system_;
    ListedDrivers& drivers_;
    std::vector<CheckResult> results_;
};

} // namespace

int RunCheck(Cycle cycle, const Options& options, System& system, ListedDrivers& drivers)
{
    Checks checks(options, system, drivers);
    // --all applies only to the Check cycle; a panel with --all still handles the one named
    // driver.
    return cycle == Cycle::Check && options.all ? checks.all() : checks.one(cycle);
}
