// The whole program, headless: start-up, the entry screen's commands, analysis and results.
#include <cstring>

#include "app/records.h"
#include "support/program_fixture.h"
#include "support/scoped_env.h"

namespace qv {
namespace {

using testing::ProgramTest;
using testing::type_worked_loan;
using testing::write_file;
using EntryScreenTest = ProgramTest;

TEST_F(EntryScreenTest, WorkedExampleForBothPlans) {
  const struct {
    bool semi_monthly;
    int screen;
    const char* plan_payment;
    const char* plan_interest;
    const char* saved;
  } plans[] = {
      {false, 2, "441.44", "140,293.61", "75,635.45"},
      {true, 7, "478.00", "139,005.81", "76,923.25"},
  };
  for (const auto& p : plans) {
    SCOPED_TRACE(p.screen);
    shots.clear();
    if (p.semi_monthly) {
      keys.push_key(KEY_UP);  // the plan field, last of the form
      keys.type("S");         // its hot key moves on to the client name
    }
    type_worked_loan(keys);
    keys.push_key(KEY_F9);
    const std::size_t filled = next_key();
    keys.push_key(KEY_F9);
    const std::size_t results = next_key();
    keys.push_key(KEY_F2);  // ignored by the results screen
    const std::size_t after_f2 = next_key();
    keys.push_key(KEY_ESC);
    ASSERT_EQ(run(), kStillRunning);

    EXPECT_EQ(text_of(shots[filled], 15, 51, 9), "   877.57");
    EXPECT_EQ(text_of(shots[filled], 21, 49, 9), "     0.00");

    const auto& shown = shots[results];
    const struct {
      int row, col;
      const char* text;
    } figures[] = {
        {9, 26 - 3, "877.57"},         {9, 59 - 3, p.plan_payment}, {13, 23 - 5, "215,929.06"},
        {13, 58 - 5, p.plan_interest}, {17, 41 - 4, p.saved},       {21, 41 - 2, "3.86"},
    };
    for (const auto& f : figures)
      EXPECT_EQ(text_of(shown, f.row, f.col, static_cast<int>(std::strlen(f.text))), f.text)
          << f.text;
    EXPECT_FALSE(shown.cursor_visible());
    EXPECT_EQ(std::memcmp(shots[after_f2].buffer(), shown.buffer(), platform::kBufferBytes), 0);
    EXPECT_TRUE(shows_screen(shown, p.screen, {2, 9, 13, 17, 21}));
    EXPECT_FALSE(shows_screen(shown, p.screen == 2 ? 7 : 2, {2, 9, 13, 17, 21}));

    // Back on the entry screen with the figures of this analysis.
    EXPECT_EQ(text_at(21, 49, 9), "   877.57");
    EXPECT_EQ(text_at(22, 49, 9),
              std::string(9 - std::strlen(p.plan_payment), ' ') + p.plan_payment);
  }
}

TEST_F(EntryScreenTest, PaymentWithoutRateOrTermIsRefusedWithAMessage) {
  const struct {
    const char* term;
    const char* rate;
    const char* message;  // between the borders
  } cases[] = {
      {"360", "", "   At 0% the payment is not filled in: type the P&I payment. Press any key.   "},
      {"", "10", "   The payment cannot be computed without a rate and a term. Press any key.   "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + "/" + c.rate);
    shots.clear();
    keys.push_key(KEY_DOWN);
    keys.type("100000");
    keys.push_keys({KEY_ENTER, KEY_DOWN, KEY_DOWN});
    keys.type(c.term);
    keys.push_key(KEY_DOWN);
    keys.type(c.rate);
    keys.push_key(KEY_F9);
    const std::size_t message = next_key();
    keys.push_key(0x2D78);
    ASSERT_EQ(run(), kStillRunning);
    // The message takes over the key line, "One moment, please" included: 72 characters,
    // 3 blanks each side between the borders.
    EXPECT_EQ(text_of(shots[message], 24, 1, 80), "\xBA" + std::string(c.message) + "\xBA");
    EXPECT_TRUE(shows_screen(shots[message], 3, {2, 24}));
    EXPECT_EQ(g_loan.pi_payment, 0.0);
    EXPECT_EQ(cursor_row(), 13);  // back on the entry screen, in the rate field
    EXPECT_EQ(text_at(21, 49, 9), "     0.00");
  }
}

// The key line between the frame's borders, as a message leaves it.
std::string centred_between_borders(const std::string& text) {
  const std::size_t before = (78 - text.size()) / 2;
  return "\xBA" + std::string(before, ' ') + text + std::string(78 - text.size() - before, ' ') +
         "\xBA";
}

TEST_F(EntryScreenTest, APrincipalLeftAtTheLoanAmountAfterPaymentsIsQuestionedOnce) {
  // 250,000.00 over 360 months at 10 %, 24 payments made, the amount's Enter copying it into
  // the principal remaining.
  keys.push_key(KEY_DOWN);
  keys.type("250000");
  keys.push_key(KEY_ENTER);
  keys.type("24");
  keys.push_keys({KEY_DOWN, KEY_DOWN});
  keys.type("360");
  keys.push_key(KEY_ENTER);
  keys.type("10");
  keys.push_keys({KEY_ENTER, KEY_F9});  // the payment is filled in
  keys.push_key(KEY_F9);
  const std::size_t questioned = next_key();
  keys.push_key(0x2D78);
  // F9 again without a change analyses the loan as typed.
  keys.push_key(KEY_F9);
  const std::size_t analysed = next_key();
  keys.push_key(KEY_ESC);
  // A changed count asks again; an emptied principal is derived without a question.
  keys.push_keys({KEY_UP, KEY_UP, KEY_UP, KEY_UP});  // from the P&I payment to payments made
  keys.type("12");
  keys.push_key(KEY_F9);
  const std::size_t again = next_key();
  keys.push_key(0x2D78);
  keys.push_key(KEY_DOWN);
  for (int i = 0; i < 12; ++i) keys.push_key(KEY_BACKSPACE);
  keys.push_key(KEY_F9);
  const std::size_t derived = next_key();
  keys.push_key(0x2D78);
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(text_of(shots[questioned], 24, 1, 80),
            centred_between_borders(
                "Principal is the loan amount after 24 payments; F9 keeps it. Press any key."));
  EXPECT_TRUE(shows_screen(shots[analysed], 2, {2, 9, 13, 17, 21}));
  EXPECT_EQ(text_of(shots[again], 24, 1, 80),
            centred_between_borders(
                "Principal is the loan amount after 12 payments; F9 keeps it. Press any key."));
  EXPECT_EQ(text_of(shots[derived], 24, 1, 80).find("Principal"), std::string::npos);
  EXPECT_GT(g_loan.principal_remaining, 0.0);
  EXPECT_LT(g_loan.principal_remaining, 250000.0);
}

TEST_F(EntryScreenTest, PaymentsMadeThatPayTheLoanOffAreNamed) {
  // 100,000.00 at 10 % over 360 months pays 877.57; after 360 such payments 3.86 is left, so
  // the 361st pays the loan off. The principal is left empty for F9 to derive.
  keys.push_key(KEY_DOWN);
  keys.type("100000");
  keys.push_key(KEY_DOWN);
  keys.type("370");
  keys.push_keys({KEY_DOWN, KEY_DOWN});
  keys.type("360");
  keys.push_key(KEY_ENTER);
  keys.type("10");
  keys.push_keys({KEY_ENTER, KEY_F9, KEY_F9});
  const std::size_t message = next_key();
  keys.push_key(0x2D78);
  ASSERT_EQ(run(), kStillRunning);
  EXPECT_EQ(g_loan.pi_payment, 877.57);
  EXPECT_EQ(text_of(shots[message], 24, 1, 80),
            centred_between_borders(
                "At this P&I, payment 361 of the 370 made pays the loan off. Press any key."));
  EXPECT_EQ(g_loan.principal_remaining, 0.0);  // not filled in with a negative figure
}

TEST_F(EntryScreenTest, APrinterMessageTakesTheWholeKeyLine) {
  testing::ScopedEnv printer("QUORVANT_PRINTER", "device:");
  type_worked_loan(keys);
  keys.push_keys({KEY_F9, KEY_F9, KEY_F9});  // fill in, analyse, print the wide report
  const std::size_t message = next_key();
  keys.push_key(0x2D78);
  ASSERT_EQ(run(), kStillRunning);
  // 45 characters centred in the 78 cells between the borders, nothing of the footer beside.
  EXPECT_EQ(text_of(shots[message], 24, 1, 80),
            "\xBA" + std::string(16, ' ') + "Cannot print: no device named. Press any key." +
                std::string(17, ' ') + "\xBA");
  EXPECT_TRUE(shows_screen(shots[message], 5, {2, 24}));
  EXPECT_TRUE(shows_screen(screen(), 2, {2, 9, 13, 17, 21}));  // the results again
}

TEST_F(EntryScreenTest, AFigureWiderThanItsFieldIsShownInWholeUnits) {
  // 99,999,999.99 over 12 months at 12%: a P&I payment of 8,884,878.87, ten characters for
  // nine columns.
  keys.push_key(KEY_DOWN);
  keys.type("99999999.99");
  keys.push_keys({KEY_ENTER, KEY_DOWN, KEY_DOWN});
  keys.type("12");
  keys.push_key(KEY_ENTER);
  keys.type("12");
  keys.push_keys({KEY_ENTER, KEY_F9});
  const std::size_t editing = next_key();
  keys.push_key(KEY_DOWN);  // through the payment field without editing it
  const std::size_t passed = next_key();
  keys.push_key(KEY_F9);  // the full analysis with the stored payment
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(text_of(shots[editing], 15, 51, 9), "  8884879");
  EXPECT_EQ(text_of(shots[passed], 15, 51, 9), "  8884879");
  EXPECT_EQ(g_loan.pi_payment, 8884878.87);
  EXPECT_NE(row(9).find("8,884,878.87"), std::string::npos) << row(9);  // the results screen
}

TEST_F(EntryScreenTest, AFigureTooWideEvenInWholeUnitsIsAsterisks) {
  // 999 payments of 1.00 at 99.999% on 99,999,999.99 leave a principal of about 5.3e42.
  keys.push_key(KEY_DOWN);
  keys.type("99999999.99");
  keys.push_key(KEY_DOWN);  // no copy into the principal
  keys.type("999");
  keys.push_keys({KEY_DOWN, KEY_DOWN});
  keys.type("360");
  keys.push_key(KEY_DOWN);
  keys.type("99.999");
  keys.push_key(KEY_DOWN);
  keys.type("1");
  keys.push_key(KEY_F9);
  const std::size_t filled = next_key();
  keys.push_keys({KEY_UP, KEY_UP, KEY_UP});  // into the principal field
  const std::size_t editing = next_key();
  keys.push_key(KEY_DOWN);  // and out again, untouched
  ASSERT_EQ(run(), kStillRunning);

  for (std::size_t shot : {filled, editing})
    EXPECT_EQ(text_of(shots[shot], 10, 49, 11), "***********") << shot;
  EXPECT_EQ(text_at(10, 49, 11), "***********");
  EXPECT_GT(g_loan.principal_remaining, 1e42);
}

TEST_F(EntryScreenTest, ANegativeFigureIsNamedAndNothingIsAnalysed) {
  const struct {
    const char* amount;
    const char* principal;  // "" keeps the copy of the amount
    const char* term;
    const char* rate;
    const char* payment;
    const char* impounds;
    const char* additional;
    const char* message;
  } cases[] = {
      {"-100000", "", "360", "99.99", "", "", "", "The original loan amount cannot be negative."},
      {"100000", "-5", "360", "10", "877.57", "", "",
       "The principal remaining cannot be negative."},
      {"100000", "", "-36", "10", "877.57", "", "", "The original term cannot be negative."},
      {"100000", "", "360", "-10", "877.57", "", "",
       "The annual interest rate cannot be negative."},
      {"100000", "", "360", "10", "-877.57", "", "",
       "The principal & interest payment cannot be negative."},
      {"100000", "", "360", "10", "877.57", "-1", "", "The monthly impounds cannot be negative."},
      {"100000", "", "360", "10", "877.57", "", "-1",
       "The additional principal cannot be negative."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    shots.clear();
    keys.push_key(KEY_DOWN);
    keys.type(c.amount);
    keys.push_keys({KEY_ENTER, KEY_DOWN});  // the amount copied into the principal
    for (const char* typed : {c.principal, c.term, c.rate, c.payment, c.impounds, c.additional}) {
      keys.type(typed);
      keys.push_key(KEY_DOWN);
    }
    keys.push_key(KEY_F9);
    const std::size_t message = next_key();
    keys.push_key(0x2D78);
    ASSERT_EQ(run(), kStillRunning);

    const std::string shown = std::string(c.message) + " Press any key.";
    const std::size_t before = (78 - shown.size()) / 2;
    EXPECT_EQ(text_of(shots[message], 24, 1, 80), "\xBA" + std::string(before, ' ') + shown +
                                                      std::string(78 - before - shown.size(), ' ') +
                                                      "\xBA");
    EXPECT_TRUE(shows_screen(shots[message], 3, {2, 24}));
    // Nothing filled in, nothing analysed; the entry screen is back as it was.
    EXPECT_EQ(g_loan.total_monthly_payment, 0.0);
    EXPECT_EQ(g_loan.total_plan_interest, 0.0);
    EXPECT_EQ(g_loan.pi_payment, *c.payment ? std::stod(c.payment) : 0.0);
    EXPECT_EQ(g_loan.principal_remaining, std::stod(*c.principal ? c.principal : c.amount));
    EXPECT_EQ(text_at(21, 49, 9), "     0.00");
    EXPECT_EQ(cursor_row(), 19);  // back on the entry screen, in the plan field
    keys.push_key(KEY_F3);        // a fresh loan for the next case
    ASSERT_EQ(run(), kStillRunning);
  }
}

TEST_F(EntryScreenTest, TheFieldBeingEditedStandsOutAndTheKeyLineShowsTheInsertMode) {
  keys.type("Pat");
  const std::size_t name = next_key();
  keys.push_key(KEY_INS);
  const std::size_t inserting = next_key();
  keys.push_key(KEY_DOWN);
  const std::size_t amount = next_key();
  keys.push_key(KEY_UP);
  ASSERT_EQ(run(), kStillRunning);

  const auto attrs = [](const platform::TextDisplay& d, int r, int c, int len) {
    return platform::row_attrs(d, r - 1, c - 1, len);
  };
  // The client name (40 columns) in white on cyan while it is edited, the other fields in the
  // black on grey of every field; then the loan amount's turn.
  EXPECT_EQ(attrs(shots[name], 5, 29, 40), std::string(40, '\x3F'));
  EXPECT_EQ(attrs(shots[name], 7, 49, 11), std::string(11, '\x70'));
  EXPECT_EQ(attrs(shots[amount], 5, 29, 40), std::string(40, '\x70'));
  EXPECT_EQ(attrs(shots[amount], 7, 49, 11), std::string(11, '\x3F'));
  // Overwrite at first (the Insert toggle is off), insert after Ins; nothing beside a number.
  EXPECT_EQ(text_of(shots[name], 24, 75, 5), " Ovr ");
  EXPECT_EQ(attrs(shots[name], 24, 76, 3), "\x1E\x1E\x1E");
  EXPECT_EQ(text_of(shots[inserting], 24, 75, 5), " Ins ");
  EXPECT_EQ(text_of(shots[amount], 24, 75, 5), "     ");
  EXPECT_EQ(attrs(shots[amount], 24, 76, 3), "\x1B\x1B\x1B");
  EXPECT_EQ(text_at(24, 76, 3), "Ins");  // back in the name, still inserting
}

TEST_F(EntryScreenTest, ClearEmptiesTheLoanAndGoesToTheClientName) {
  keys.type("Pat Client");
  keys.push_key(KEY_UP);
  keys.type("S");
  type_worked_loan(keys);
  keys.push_keys({KEY_F9, KEY_F9, KEY_ESC});  // fill in, analyse, back
  const std::size_t before = next_key();
  keys.push_key(KEY_F3);
  ASSERT_EQ(run(), kStillRunning);

  EXPECT_EQ(text_of(shots[before], 22, 49, 9), "   478.00");
  EXPECT_EQ(text_at(21, 49, 9), "     0.00");
  EXPECT_EQ(text_at(22, 49, 9), "     0.00");
  EXPECT_EQ(g_loan.client_name[0], 0);
  for (double v :
       {g_loan.original_loan_amount, g_loan.principal_remaining, g_loan.annual_rate,
        g_loan.pi_payment, g_loan.total_monthly_payment, g_loan.plan_payment,
        g_loan.total_monthly_interest, g_loan.total_plan_interest, g_loan.total_monthly_principal,
        g_loan.total_plan_principal, g_loan.total_interest_saved})
    EXPECT_EQ(v, 0.0);
  EXPECT_EQ(g_loan.original_term, 0);
  EXPECT_EQ(g_loan.plan, 'B');
  EXPECT_EQ(text_at(19, 49, 14), std::string(3, ' ') + " Bi-Weekly ");
  EXPECT_EQ(text_at(5, 29, 40).find("Pat"), std::string::npos);
  EXPECT_EQ(text_at(7, 49, 11).find('1'), std::string::npos);
  // The next client's name is typed next, whichever field the cursor was in.
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(cursor_col(), 29);
}

TEST_F(EntryScreenTest, LoanAmountCopiesOnlyWhenLeftForward) {
  const struct {
    KeyCode leave;
    const char* principal_field;
    double principal;
  } cases[] = {
      {KEY_ENTER, "       5.00", 5.0},
      {KEY_PAD_PLUS, "       5.00", 5.0},
      {KEY_DOWN, "12345678.00", 12345678.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leave);
    shots.clear();
    keys.push_keys({KEY_DOWN, KEY_DOWN, KEY_DOWN});
    keys.type("12345678");
    keys.push_keys({KEY_UP, KEY_UP});
    keys.type("5");
    keys.push_key(c.leave);
    ASSERT_EQ(run(), kStillRunning);
    EXPECT_EQ(g_loan.principal_remaining, c.principal);
    EXPECT_EQ(text_at(10, 49, 11), c.principal_field);
    EXPECT_TRUE(attrs_are(10, 49, 11, 0x70));
    EXPECT_EQ(cursor_row(), 8);  // payments made, either way
  }
}

TEST_F(EntryScreenTest, EscapeAsksBeforeLeaving) {
  keys.type("Pat");
  const std::size_t asked = next_key();
  keys.push_key(KEY_ESC);
  keys.type("n");
  ASSERT_EQ(run(), kStillRunning);
  EXPECT_EQ(std::memcmp(shots[asked].buffer(), screen().buffer(), platform::kBufferBytes), 0);
  EXPECT_EQ(cursor_row(), 5);  // editing goes on in the client name
  EXPECT_EQ(cursor_col(), 29);
  EXPECT_EQ(text_of(shots.back(), 2, 3, 40), "You have just requested to exit program!");

  shots.clear();
  keys.push_key(KEY_ESC);
  keys.type("Y");
  ASSERT_EQ(run(), 0);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_EQ(row(r), std::string(80, ' '));
    EXPECT_TRUE(attrs_are(r, 1, 80, 0x07));
  }
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_col(), 1);
  EXPECT_EQ(text_attr, 0x07);
}

TEST_F(ProgramTest, FirstArgumentSelectsTheLetterheadSetUp) {
  const struct {
    std::vector<std::string> args;
    bool setup;
  } cases[] = {
      {{"setup"}, true},           {{"SETUP"}, true},   {{"Setup"}, true},
      {{"setup", "extra"}, true},  {{"setupx"}, false}, {{}, false},
      {{"other", "setup"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ASSERT_EQ(run(c.args), kStillRunning);
    // The first field of the form waiting for keys: letterhead line 1 or the client name.
    EXPECT_EQ(cursor_row(), c.setup ? 12 : 5);
    // Row 24 too: the key line shows the text field's insert mode at its right end.
    const std::vector<int> fields = {2, 5, 12, 13, 14, 15, 19, 21, 22, 24};
    const platform::TextDisplay shot = screen();
    EXPECT_TRUE(shows_screen(shot, c.setup ? 6 : 1, fields));
    EXPECT_FALSE(shows_screen(shot, c.setup ? 1 : 6, fields));
  }
}

TEST_F(ProgramTest, MissingScreenFileEndsAtOnce) {
  std::filesystem::remove("QUORVANT.SCN");
  write_file("QUORVANT.CFG", std::string(334, 'x'));
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(keys.presents(), 0u);
  EXPECT_EQ(row(3).substr(0, 29), "Error reading screen file... ");
  for (int r : {1, 2, 4, 5, 6, 25}) EXPECT_EQ(row(r), std::string(80, ' ')) << r;
  EXPECT_EQ(cursor_row(), 5);
  EXPECT_EQ(cursor_col(), 1);
  EXPECT_TRUE(attrs_are(3, 1, 28, 0x07));
  EXPECT_EQ(text_attr, 0x07);
  EXPECT_EQ(g_setup.draft_fee, 2.65);  // the settings file was not read
  EXPECT_EQ(console_text_to_cursor(), "\n\nError reading screen file...\n\n");
}

}  // namespace
}  // namespace qv
