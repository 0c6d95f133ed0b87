#pragma once
#include <string>

// One line to the system log (syslog, the journal), as an error of "pebblequart".
void writeSystemLog(const std::string& line);
