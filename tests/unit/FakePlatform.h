#pragma once
// kestrova-cli's platform in memory: the registry and drivers of FakeHost,
// child processes played in this process through the real pipe protocol,
// and crashes played by an exception that a scripted driver throws.

#include <map>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "cli/System.h"
#include "tests/unit/FakeHost.h"

// Thrown by a scripted driver to play a driver that crashes the process.
struct SimulatedCrash {
    Ending ending;
};

// Thrown when the guard ends the process after a crash in-process.
struct ProcessEnded {
    int exitCode;
};

class FakeFiles : public FileProbe {
public:
    std::map<std::string, std::vector<uint8_t>> files;  // path -> contents
    FileLook look(const std::string& path) const override;
};

// A stream's clock from the standard library.
class NativeStreamHost : public StreamHost {
public:
    StreamClock clock() override;
    void sleep(double seconds) override;
    void audioPriority(bool) override {}
    std::unique_ptr<StreamWorker> worker(std::function<void()> work) override;
};

class FakePlatform : public Console, public DriverSource, public Isolation, public Installation {
public:
    MemoryRegistry registry;
    std::map<std::string, DriverScript> scripts;
    CallLog log;
    std::string stdoutText;
    std::string stderrText;
    RegistrySnapshot snapshot;
    FakeFiles fakeFiles;
    WindowsFolders windowsFolders{"C:\\Windows", true, 64};

    // Runs a command line the way main() does; a crash in-process ends it
    // with the code the guard answered.
    int run(const std::vector<std::string>& args);

    int bitness() const override { return 64; }
    std::unique_ptr<AsioDrivers> driverList(Recorder& recorder) override;
    std::string server(const std::string& clsid) override;
    std::string toUtf8(std::string_view ansi) override;
    std::string systemText(uint32_t code) override;
    RegistrySnapshot registrations() override { return snapshot; }
    ClassRegistration classRegistration(const std::string& clsid, int view) override;
    const FileProbe& files() override { return fakeFiles; }
    WindowsFolders folders() override { return windowsFolders; }
    std::optional<std::string> environment(std::string_view name) override;
    IsolatedRun runChild(const ChildJob& job, const ChildLimits& limits) override;
    void pause(double seconds) override { pauses.push_back(seconds); }
    void guarded(const Recorder& recorder, double timeoutSeconds, const std::function<void()>& cycle,
                 std::function<int(const Ending&)> last) override;
    void out(std::string_view text) override { stdoutText += text; }
    void err(std::string_view text) override { stderrText += text; }
    // Files in memory: what was written, what a report reads.
    std::map<std::string, std::string> fileSystem;
    std::string hostName = "WORKSHOP-PC";
    bool writeFile(const std::string& path, std::string_view bytes) override
    {
        if (path.find('|') != std::string::npos)
            return false;  // a name no file system takes
        fileSystem[path] = std::string(bytes);
        return true;
    }
    std::optional<std::string> readFile(const std::string& path) override
    {
        const auto found = fileSystem.find(path);
        return found == fileSystem.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::string computerName() override { return hostName; }

    int children = 0;  // child processes played
    int failedStarts = 0;         // the next so many children cannot be started
    std::vector<double> pauses;   // between attempts to start a child
    NativeStreamHost streamHost;
    System system{*this, *this, *this, *this, streamHost, &ReportPage};

private:
    bool inChild_ = false;
};

// A registration and a driver answering `script`, in one go.
void AddDriver(FakePlatform& platform, const std::string& key, const std::string& name,
               const DriverScript& script);
