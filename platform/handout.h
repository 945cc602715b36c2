// The client hand-out as texts and figures, ready to lay out: the PDF destinations draw it.
#pragma once

#include <string>
#include <vector>

namespace qv::platform {

// Texts hold code page 437 bytes, as the records do.

// A figure with its words, as the benefit box shows it.
struct HandoutFigure {
  std::string label;
  std::string value;
  bool strong = false;  // the figure the box leads with
};

// A table of texts: a heading over each column, optional headings over runs of columns,
// rows of cells and a closing row under a rule. Every column but the first is a column of
// figures, aligned on the right.
struct HandoutTable {
  struct Group {
    std::string text;
    int first = 0;  // column
    int count = 0;
  };
  std::vector<Group> groups;
  std::vector<std::string> headings;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> totals;  // empty: none
};

struct Handout {
  std::vector<std::string> letterhead;  // the lines that are not empty; the first is the lender
  std::string title;                    // the plan's name
  std::string subtitle;
  std::string prepared_for;  // empty without a client name
  std::string date;
  std::string prepared_by;  // empty when not known
  std::string headline;     // the box's first line, in large type
  std::vector<HandoutFigure> benefits;
  std::vector<std::string> benefit_notes;  // plain sentences under the figures
  HandoutTable comparison;                 // the monthly payments beside the plan
  HandoutTable loan;                       // the loan as it was typed
  std::string schedule_title;
  HandoutTable schedule;
  std::string note;  // on every page
};

}  // namespace qv::platform
