// The balance chart page of a PDF hand-out: both plans' balances, their payoffs and figures.
#pragma once

#include "platform/print_dest.h"
#include "platform/print_pdf_layout.h"
#include "platform/print_pdf_library.h"
#include "platform/print_pdf_pen.h"

namespace qv::platform {

// The plot of both balances, with its axes, legend and payoff labels, within `area`.
void draw_plot(const Pen& pen, const Fonts& f, const BalanceChart& chart, const Box& area);

// Adds the chart's page to `pdf`, on the same sheet as the report's text.
void draw_chart_page(const Hpdf& h, HPDF_Doc pdf, Sheet s, const Fonts& f,
                     const BalanceChart& chart);

}  // namespace qv::platform
