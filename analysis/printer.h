// Printer output: bytes to the print destination, the keyboard poll, centred lines, reports.
#pragma once

#include <cstdint>

namespace qv {

namespace platform {
class PrintDestination;
}

// Sends one byte to the open print job; 1 when the last of five attempts still timed out.
// Without an open job nothing is sent and the result is 0.
int printer_put_byte(uint8_t byte);
// 0 to go on, -1 when Esc asks to abandon; Space pauses until the next key.
int16_t check_print_abort();
int16_t print_wide_line(const char* text);
int16_t print_narrow_line(const char* text);

// Each report shows the printing screen, opens its print job and sends itself. 0 when sent
// whole, -1 when stopped by the user or when the destination could not be opened (the
// printing screen then says so and waits for a key, and no job is open).
int16_t print_wide_report();
int16_t print_narrow_report();
// True when the last report was stopped with Esc (not when it could not start).
bool report_stopped();
// Closes the open print job (after the report and its form feed); nothing when none is open.
// A job that cannot be delivered is reported on the printing screen like a failed open.
void end_print_job();

// Sends the next jobs to `destination` (not owned); nullptr, the default, chooses the
// destination from the environment at every job.
void use_print_destination(platform::PrintDestination* destination);

}  // namespace qv
