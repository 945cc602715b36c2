// The client hand-out's pages in a PDF document.
#pragma once

#include <optional>

#include "platform/handout.h"
#include "platform/print_dest.h"
#include "platform/print_pdf_layout.h"
#include "platform/print_pdf_library.h"

namespace qv::platform {

// Adds the hand-out's pages to `pdf`: the first on a portrait sheet of `paper`, the schedule's
// on landscape ones when `wide_schedule`, with the chart on the first page when there is one.
void draw_handout(const Hpdf& h, HPDF_Doc pdf, Paper paper, bool wide_schedule, const Fonts& f,
                  const Handout& handout, const std::optional<BalanceChart>& chart);

}  // namespace qv::platform
