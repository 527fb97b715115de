#pragma once

// Status checks of platform calls: a non-zero status becomes a logged std::runtime_error that
// names the operation and shows the status in decimal and as four characters.

#include <string>
#include <system_error>

namespace korvane {

// The four bytes of the value, most significant first, each as the character it is.
std::string format(unsigned value);

// Nothing for 0; otherwise logs and throws "operation '<operation>' failed with error: <status>
// fourcc <format(status)>".
void checkErr(int status, const std::string& operation);

// The same, thrown as a coded_error_t carrying `code`, for callers whose failures have a code.
void checkErr(int status, const std::string& operation, std::error_code code);

} // namespace korvane
