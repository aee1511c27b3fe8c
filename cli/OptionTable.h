#pragma once
// kestrova-cli's options: their names, which command takes which, and what
// each one's value sets.

#include <getopt.h>

#include <string>

#include "cli/Arguments.h"

enum OptionId {
    Json = 1000, InProcess, Timeout, All, Name, Help, Version,
    Seconds, Buffer, Rate, Inputs, Outputs, NoOutputReady, Loopback, Level, Stream, Html, IncludeHost,
    Matrix, Rates, Buffers, CorrectionsFile, Quiet,
};

extern const option LongOptions[];

// Which options each command takes.
bool Takes(Command command, int id);
const char* OptionName(int id);

// Sets what option `id` with `value` (null when it takes none) asks for;
// answers what is wrong with it, "" when nothing.
std::string SetOption(int id, const char* value, Options& options);
