// Printer output: a print session's jobs, the keyboard poll between bytes, the two reports.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/print_dest.h"

namespace qv {

// Where one screen's reports go, the job open now and how the last report ended. The results
// screen keeps one while it is shown; every report and byte goes through it.
class PrintSession {
 public:
  // Sends the jobs to `destination` (not owned); nullptr, the default, chooses the destination
  // from the environment at every job.
  explicit PrintSession(platform::PrintDestination* destination = nullptr);

  // Sends the next jobs to `destination`, as the constructor does.
  void use_destination(platform::PrintDestination* destination);

  // Shows the printing screen, opens the report's print job and sends the report. 0 when sent
  // whole, -1 when stopped by the user or when the destination could not be opened (the
  // printing screen then says so and waits for a key, and no job is open).
  int16_t print_report(platform::ReportKind kind);
  // True when the last report was stopped with Esc (not when it could not start).
  bool report_stopped() const { return stopped_; }
  // Where the last report went once its job was closed: empty words when it was stopped, could
  // not start, was not delivered or went to a destination that cannot tell.
  const platform::DeliveryWords& report_delivered() const { return delivered_; }

  // Sends one byte to the open print job; 1 when the last of five attempts still timed out.
  // Without an open job nothing is sent and the result is 0.
  int put_byte(uint8_t byte);
  // Closes the open print job (after the report and its form feed); nothing when none is open.
  // A job that cannot be delivered is reported on the printing screen like a failed open.
  void end_job();

 private:
  bool open_job(const platform::PrintJobInfo& info);
  // 0 to go on, -1 when Esc asks to abandon; Space pauses until the next key.
  int16_t check_abort();
  int16_t print_centred(const char* text, int width);

  platform::PrintDestination* chosen_ = nullptr;
  std::unique_ptr<platform::PrintDestination> from_environment_;  // for the open job
  platform::PrintDestination* job_ = nullptr;                     // the open job's destination
  platform::ReportKind kind_ = platform::ReportKind::Wide;        // the open job's report
  bool stopped_ = false;
  platform::DeliveryWords delivered_;
};

}  // namespace qv
