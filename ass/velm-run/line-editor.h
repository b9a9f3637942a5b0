// A small line editor for a prompt on a terminal: the cursor keys, the usual control keys of a
// shell's prompt, and a history that the up and down keys walk. POSIX termios only.
#ifndef VELM_RUN_LINE_EDITOR_H
#define VELM_RUN_LINE_EDITOR_H

#include <string>
#include <vector>

struct line_history {
    std::vector<std::string> lines;     // oldest first; no empty line, no line twice in a row
    size_t                   limit = 1000;
    void add(const std::string& line);
};

enum edit_result : unsigned char {
    EDITED,                     // *line holds the line, without its end
    EDIT_END,                   // end of input (Ctrl-D on an empty line, or the terminal closed)
};

// Shows the prompt on out_fd and reads a line from the terminal in_fd in raw mode, restoring the
// terminal's mode before it returns. Keys: printable characters insert; Backspace, Delete and
// Ctrl-D delete; Left, Right, Home, End, Ctrl-A, Ctrl-E, Ctrl-B, Ctrl-F move; Ctrl-K, Ctrl-U and
// Ctrl-W cut to the end, to the start and the word before the cursor; Up, Down, Ctrl-P and Ctrl-N
// walk the history; Ctrl-C abandons the line; Ctrl-L redraws it; Enter ends it.
edit_result edit_line(int in_fd, int out_fd, const char* prompt, line_history* history, std::string* line);

#endif
