#pragma once

// The child side of the log capture tests: this binary run again with "--log-capture-child MODE"
// under a HOME of the test's own, its standard output and error on one console file.

// The process's exit status for the mode (never returns for the fatal one).
int run_log_capture_child(const char* mode);

// Lines of a fixed size that tell their writer and their place.
constexpr int child_line_size = 64;
constexpr int child_lines_per_writer = (1 << 20) / child_line_size;
