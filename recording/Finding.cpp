/*
 * Gives each severity its lowercase name, and "?" for any other value.
 */
#include "recording/Finding.h"

const char* SeverityName(Severity severity)
{
    switch (severity) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Note: return "note";
    }
    return "?";
}
