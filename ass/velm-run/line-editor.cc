#include "line-editor.h"

#include <iterator>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

void line_history::add(const std::string& line)
{
    if (line.empty() || (!lines.empty() && lines.back() == line))
        return;
    if (lines.size() >= limit)
        lines.erase(lines.begin());
    lines.push_back(line);
}

namespace {

// The terminal's mode before raw mode, for a signal or an exit that comes while it is raw.
int                       SavedFd = -1;
termios                   Saved{};
volatile sig_atomic_t     IsRaw = 0;
constexpr int             EndingSignals[] = {SIGTERM, SIGQUIT, SIGHUP};
struct sigaction          Before[std::size(EndingSignals)];

void restore_terminal()
{
    if (IsRaw) {
        tcsetattr(SavedFd, TCSANOW, &Saved);
        IsRaw = 0;
    }
}

// The terminal as it was, then the signal as it would have been without the editor.
void on_ending_signal(int sig)
{
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// The terminal in raw mode for as long as this lives: no echo, a byte at a time; the signals of
// Ctrl-Z and Ctrl-\ stay, Ctrl-C comes as a byte. A signal that ends the process, or an exit,
// while it lives restores the terminal first.
struct raw_mode {
    explicit raw_mode(int fd)
    {
        if (tcgetattr(fd, &Saved) != 0)
            return;
        static const bool at_exit = atexit(restore_terminal) == 0;
        (void)at_exit;
        SavedFd = fd;
        termios raw = Saved;
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR | IGNCR);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_lflag |= ISIG;
        raw.c_cc[VINTR] = _POSIX_VDISABLE;
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        struct sigaction on_end = {};
        on_end.sa_handler = on_ending_signal;
        sigemptyset(&on_end.sa_mask);
        for (size_t i = 0; i < std::size(EndingSignals); ++i)
            sigaction(EndingSignals[i], &on_end, &Before[i]);
        IsRaw = tcsetattr(fd, TCSANOW, &raw) == 0;
    }
    ~raw_mode()
    {
        restore_terminal();
        if (SavedFd >= 0)
            for (size_t i = 0; i < std::size(EndingSignals); ++i)
                sigaction(EndingSignals[i], &Before[i], nullptr);
        SavedFd = -1;
    }
    raw_mode(const raw_mode&) = delete;
    raw_mode& operator=(const raw_mode&) = delete;
};

// A byte of the terminal, or -1 at its end.
int get_byte(int fd)
{
    for (;;) {
        unsigned char c;
        const ssize_t n = read(fd, &c, 1);
        if (n == 1)
            return c;
        if (n < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

void put(int fd, const std::string& s)
{
    for (size_t done = 0; done < s.size();) {
        const ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// The keys that arrive as several bytes, and the control keys, as one code each.
enum key : int {
    K_END_OF_INPUT = -1,
    K_LEFT = 256, K_RIGHT, K_UP, K_DOWN, K_HOME, K_END, K_DELETE, K_UNKNOWN,
};

constexpr int ctrl(char c) { return c & 0x1f; }

// ESC [ A and the like; ESC O A from a terminal in its application mode; ESC [ 3 ~ and friends.
int read_key(int fd)
{
    const int c = get_byte(fd);
    if (c != 0x1b)
        return c;
    const int kind = get_byte(fd);
    if (kind != '[' && kind != 'O')
        return kind < 0 ? K_END_OF_INPUT : K_UNKNOWN;
    // A number longer than any key's (a sequence of a terminal we do not know, or noise) is
    // read to its end and ignored.
    int number = 0, k = get_byte(fd);
    for (; k >= '0' && k <= '9'; k = get_byte(fd))
        number = number < 1000 ? number * 10 + (k - '0') : 1000;
    while (k == ';' || (k >= '0' && k <= '9'))     // modifiers: ignored
        k = get_byte(fd);
    if (number == 1000)
        return k < 0 ? K_END_OF_INPUT : K_UNKNOWN;
    switch (k) {
    case 'A': return K_UP;
    case 'B': return K_DOWN;
    case 'C': return K_RIGHT;
    case 'D': return K_LEFT;
    case 'H': return K_HOME;
    case 'F': return K_END;
    case '~':
        return number == 1 || number == 7 ? K_HOME : number == 4 || number == 8 ? K_END : number == 3 ? K_DELETE : K_UNKNOWN;
    default:
        return k < 0 ? K_END_OF_INPUT : K_UNKNOWN;
    }
}

// The prompt and the line drawn again, the rest of the row cleared, the cursor at its place.
void redraw(int fd, const char* prompt, const std::string& line, size_t cursor)
{
    std::string s = "\r";
    s += prompt;
    s += line;
    s += "\x1b[K";
    if (cursor < line.size())
        s += "\x1b[" + std::to_string(line.size() - cursor) + "D";
    put(fd, s);
}

}  // namespace

edit_result edit_line(int in_fd, int out_fd, const char* prompt, line_history* history, std::string* line)
{
    const raw_mode raw(in_fd);
    line->clear();
    size_t cursor = 0;
    // The history walked: lines[at]; at == size() is the line being written, kept in `draft`.
    size_t at = history->lines.size();
    std::string draft;
    redraw(out_fd, prompt, *line, cursor);
    for (;;) {
        const int k = read_key(in_fd);
        switch (k) {
        case K_END_OF_INPUT:
            put(out_fd, "\r\n");
            return EDIT_END;
        case '\r':
        case '\n':
            put(out_fd, "\r\n");
            history->add(*line);
            return EDITED;
        case ctrl('D'):
            if (line->empty()) {
                put(out_fd, "\r\n");
                return EDIT_END;
            }
            [[fallthrough]];
        case K_DELETE:
            if (cursor < line->size())
                line->erase(cursor, 1);
            break;
        case 0x7f:
        case ctrl('H'):
            if (cursor > 0)
                line->erase(--cursor, 1);
            break;
        case K_LEFT:
        case ctrl('B'):
            cursor -= cursor > 0;
            break;
        case K_RIGHT:
        case ctrl('F'):
            cursor += cursor < line->size();
            break;
        case K_HOME:
        case ctrl('A'):
            cursor = 0;
            break;
        case K_END:
        case ctrl('E'):
            cursor = line->size();
            break;
        case ctrl('K'):
            line->erase(cursor);
            break;
        case ctrl('U'):
            line->erase(0, cursor);
            cursor = 0;
            break;
        case ctrl('W'): {
            size_t from = cursor;
            while (from > 0 && (*line)[from - 1] == ' ')
                --from;
            while (from > 0 && (*line)[from - 1] != ' ')
                --from;
            line->erase(from, cursor - from);
            cursor = from;
            break;
        }
        case ctrl('C'):
            put(out_fd, "^C\r\n");
            line->clear();
            cursor = 0;
            at = history->lines.size();
            break;
        case K_UP:
        case ctrl('P'):
        case K_DOWN:
        case ctrl('N'): {
            const bool up = k == K_UP || k == ctrl('P');
            if (up ? at == 0 : at >= history->lines.size())
                break;
            if (at == history->lines.size())
                draft = *line;
            at = up ? at - 1 : at + 1;
            *line = at == history->lines.size() ? draft : history->lines[at];
            cursor = line->size();
            break;
        }
        case ctrl('L'):
            put(out_fd, "\x1b[H\x1b[2J");
            break;
        default:
            if (k >= 0x20 && k < 0x7f)          // the commands are ASCII: other bytes are dropped
                line->insert(cursor++, 1, static_cast<char>(k));
            break;
        }
        redraw(out_fd, prompt, *line, cursor);
    }
}
