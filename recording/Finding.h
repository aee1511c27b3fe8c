#pragma once
// One thing the doctor found wrong (or worth knowing) about a driver.

#include <string>

enum class Severity { Error, Warning, Note };

struct Finding {
    std::string code;  // a stable name, e.g. "server-missing"
    Severity severity = Severity::Error;
    std::string message;  // what is wrong, ANSI text
    std::string fix;      // how to put it right
};

const char* SeverityName(Severity severity);  // "error", "warning", "note"
