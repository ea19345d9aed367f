// The foreground mode for a service manager (systemd runs "VeloraService -debug foreground"):
// standard output carries only the lines that go to log.txt, without their time stamp (the
// journal keeps its own), errors and warnings with the sd-daemon priority prefixes <3> and
// <4>. The console lines of debugging (two per block of a transfer, two per connection) are
// left out: they would exhaust the journal's rate limit, which then drops error lines too.
#pragma once
#include <string>

void StartJournalMode();
bool JournalMode();
// The sd-daemon prefix of a log line: "<3>", "<4>" or "" (informational).
const char* JournalPriority(const std::string& line);
