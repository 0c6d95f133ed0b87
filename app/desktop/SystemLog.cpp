/*
 * Each call opens syslog, logs the line as LOG_ERR, then closes it.
 */
#include "SystemLog.h"

#include <syslog.h>

void writeSystemLog(const std::string& line) {
    openlog("pebblequart", LOG_PID, LOG_USER);
    syslog(LOG_ERR, "%s", line.c_str());
    closelog();
}
