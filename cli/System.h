#pragma once
// What kestrova-cli's commands need of the system they run on: the layers
// below (drivers, isolation, the doctor's look at the installation, a
// stream's clock and threads) and the console. cli/win/ composes the Windows ones; the unit tests play them all
// in memory.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doctor/Installation.h"
#include "isolation/Isolation.h"
#include "recording/DriverSource.h"
#include "report/ReportPage.h"
#include "stream/StreamHost.h"

class Console {
public:
    virtual ~Console() = default;

    // 32 or 64: this program's, and so the registry view it lists.
    virtual int bitness() const = 0;
    // Text of the ANSI code page as UTF-8.
    virtual std::string toUtf8(std::string_view ansi) = 0;
    // The system's words for a failure code.
    virtual std::string systemText(uint32_t code) = 0;
    // Standard output and error, written at once.
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
    // A file of ours, whole (the report page; the documents it renders).
    virtual bool writeFile(const std::string& path, std::string_view bytes) = 0;
    virtual std::optional<std::string> readFile(const std::string& path) = 0;
    // The computer's name as UTF-8, for a report that asks for it.
    virtual std::string computerName() = 0;
};

// Makes the report page (report/ReportPage.h); null in a program built
// without it.
using PageMaker = std::string (*)(const std::vector<ReportSource>& sources, const ReportOptions& options);

struct System {
    Console& console;
    DriverSource& drivers;
    Isolation& isolation;
    Installation& installation;
    StreamHost& streamHost;
    PageMaker reportPage = nullptr;
};
