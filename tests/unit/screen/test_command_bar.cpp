// The command bar of the dialing directory and the file selector: where each
// word is drawn, how the chosen one is shown in both looks and without
// attributes, and which keys move the choice or run a command.
#include "screen/screen.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char *const terminfo_src = "pltestbar|pelorin command bar test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m,\n";

const int BAR_Y = 21; // the screen row of the bar window

class CommandBar : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltestbar", terminfo_src, 24, 80));
        display.screen_iso = 1;
        display.stdattr = 0;
        ASSERT_EQ(kbd.start(), 0);
    }
    static void TearDownTestSuite() { kbd.close(); }

    WIN *win = nullptr;
    command_bar bar;

    // A bar window as the dialing directory (reverse) or the file selector
    // (plain) opens it, its cells from column 4.
    void open(cmdbar_look look, const char *const *words, int n) {
        const int attr = look == CMDBAR_CHOSEN_PLAIN ? ATTR_REVERSE : 0;
        kbd.to_file();
        win = pl_wopen(2, BAR_Y, 77, BAR_Y, BORDER_NONE, attr, WHITE, BLACK, 0, 0, 1);
        ASSERT_NE(win, nullptr);
        cmdbar_init(&bar, win, 4, words, n, look);
        cmdbar_draw(&bar);
        kbd.to_stdout();
    }
    void SetUp() override { display.useattr = 1; }
    void TearDown() override {
        kbd.to_file();
        if (win) pl_wclose(win, 1);
        kbd.to_stdout();
    }
    void choose(int k) {
        kbd.to_file();
        cmdbar_choose(&bar, k);
        kbd.to_stdout();
    }
    int key(int c, int *cmd) {
        kbd.to_file();
        int r = cmdbar_key(&bar, c, cmd);
        kbd.to_stdout();
        return r;
    }
    // The text of the bar's cells, and the columns (from the bar's first
    // cell) drawn in reverse.
    std::string text(int n) { return map_text(6, BAR_Y, n); }
    std::string reversed(int n) {
        std::string r;
        for (int x = 0; x < n; x++)
            r += (cell_at(6 + x, BAR_Y).attr & ATTR_REVERSE) ? '#' : '.';
        return r;
    }
};

PtyScreen CommandBar::kbd;

const char *const dial_words[] = {"Dial", "Find", "moVe", "Manual"};
const char *const file_words[] = {"[Goto]", "[Untag]", "[Okayyyy]"};

} // namespace

// Each word centred in its cell of 8 columns; a word of 7 characters or more
// starts after one blank and is cut to 7.
TEST_F(CommandBar, WordsAreCentredInTheirCellsAndLongOnesCut) {
    open(CMDBAR_CHOSEN_REVERSE, file_words, 3);
    EXPECT_EQ(text(24), " [Goto]  [Untag] [Okayyy");
}

// The dialing directory's look: the bar in reverse, the chosen cell (its
// blanks too) plain; moving the choice puts the old cell back in reverse.
TEST_F(CommandBar, ChosenCellIsPlainOnAReverseBar) {
    open(CMDBAR_CHOSEN_PLAIN, dial_words, 4);
    choose(1);
    EXPECT_EQ(text(32), "  Dial    Find    moVe   Manual ");
    EXPECT_EQ(reversed(32), "########........################");
    choose(3);
    EXPECT_EQ(reversed(32), "########################........");
}

// The file selector's look: a plain bar, only the chosen word in reverse.
TEST_F(CommandBar, ChosenWordIsReversedOnAPlainBar) {
    open(CMDBAR_CHOSEN_REVERSE, file_words, 3);
    choose(2);
    EXPECT_EQ(reversed(24), ".................#######");
    choose(0);
    EXPECT_EQ(reversed(24), ".######.................");
}

// Without attributes a '>' in the cell's first column marks the choice.
TEST_F(CommandBar, WithoutAttributesAMarkShowsTheChoice) {
    display.useattr = 0;
    open(CMDBAR_CHOSEN_PLAIN, dial_words, 4);
    choose(0);
    choose(2);
    EXPECT_EQ(text(32), "  Dial    Find  > moVe   Manual ");
}

// Left and Right (h, l) move the choice round without running anything;
// Enter runs the chosen command; a letter of a word as shown (its capital)
// runs that word's command; any other key does nothing.
TEST_F(CommandBar, KeysMoveTheChoiceAndRunCommands) {
    open(CMDBAR_CHOSEN_PLAIN, dial_words, 4);
    int cmd = 0;
    choose(cmd);
    struct {
        int key;
        int run, cmd_after;
    } cases[] = {
        {KC_LEFT, -1, 3},   {'l', -1, 0},     {KC_RIGHT, -1, 1}, {'h', -1, 0},
        {KEY_RETURN, 0, 0}, {'v', 2, 2},      {'M', 3, 3},       {KEY_LINEFEED, 3, 3},
        {'x', -1, 3},       {KC_DOWN, -1, 3}, {0, -1, 3},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(key(c.key, &cmd), c.run) << "key " << c.key;
        EXPECT_EQ(cmd, c.cmd_after) << "key " << c.key;
        EXPECT_EQ(bar.shown, cmd) << "key " << c.key;
    }
    // The part of a long word that is cut away runs nothing.
    command_bar files;
    cmdbar_init(&files, win, 4, file_words, 3, CMDBAR_CHOSEN_REVERSE);
    int fcmd = 0;
    EXPECT_EQ(cmdbar_key(&files, 'U', &fcmd), 1);
    EXPECT_EQ(cmdbar_key(&files, 'y', &fcmd), -1); // "[Okayyy" shows no Y
}
