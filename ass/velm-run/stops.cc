// Breakpoints, watches and the calls the debugger follows, and running until a stop. The machine
// runs at full speed between stops, the loop that velm-run runs, with marks and hooks: a break
// mark on each breakpoint stops it before the word, a watch mark on each word watched and the
// registers watched stop it after the word that may have changed them, and the hooks follow the
// calls: a word that links and jumps (JAL, JALR, and BGEZAL or BLTZAL when they branch) opens a
// frame that returns to the word after it (after its delay slot, with delay slots); a JR to the
// return address of a frame closes that frame and those opened inside it. A next over a call
// and a finish put a break mark where the call returns, and look at the frames when it stops
// there.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codec.h"
#include "console.h"
#include "interrupt.h"
#include "session.h"
#include "state_text.h"

namespace {

const char* const WatchExpected = "a register ($t0, $sp, $31, $hi, $lo)";

}  // namespace

// ---- What a stop shows.

void debugger::show_location()
{
    const uint32_t a = m->pc;
    if (a % 4 != 0 || a >= m->size) {
        fprintf(dialogue, "%s\n", hex(a).c_str());
        return;
    }
    fprintf(dialogue, "%s%s  %s\n", hex(a).c_str(), place_of(a).c_str(), statement_at(a).c_str());
    if (const long line = line_of(a))
        fprintf(dialogue, "%s:%ld: %.*s\n", p.path, line, static_cast<int>(source_line(line).size()), source_line(line).data());
}

void debugger::show_displays()
{
    for (int r : displays)
        fprintf(dialogue, "%s = %s\n", reg_name(r), value_text(reg_value(r)).c_str());
}

void debugger::show_stop(const std::string& why)
{
    // On a terminal, the program's output and the dialogue share the screen: a line of the
    // dialogue starts on a line of its own.
    const console& io = *m->io;
    const bool open_line = io.out_used && io.out[io.out_used - 1] != '\n' && isatty(2) && isatty(console_output_fd(io));
    flush_console(m->io);
    if (open_line)
        fputc('\n', dialogue);
    if (!why.empty())
        fprintf(dialogue, "%s\n", why.c_str());
    if (!ended) {
        show_location();
        show_displays();
    }
}

// ---- Following the calls, from the machine's hooks.

namespace {

void on_call(void* context, uint32_t site, uint32_t target, uint32_t return_to)
{
    std::vector<frame>& frames = static_cast<debugger*>(context)->frames;
    if (frames.size() >= MaxFrames)
        frames.erase(frames.begin(), frames.begin() + MaxFrames / 16);
    frames.push_back({site, target, return_to});
}

bool on_jump_register(void* context, uint32_t target)
{
    auto* d = static_cast<debugger*>(context);
    for (size_t i = d->frames.size(); i-- > 0;)
        if (d->frames[i].return_to == target) {
            d->frames.resize(i);
            break;
        }
    return d->frames.size() < d->return_depth;
}

}  // namespace

void debugger::set_marks(uint32_t also)
{
    for (uint32_t a : break_marks)
        set_break_mark(m, a, false);
    for (uint32_t a : watch_marks)
        set_watch_mark(m, a, false);
    break_marks.clear();
    watch_marks.clear();
    for (const breakpoint& b : breaks)
        break_marks.push_back(b.address);
    if (also != UINT32_MAX)
        break_marks.push_back(also);
    for (uint32_t a : break_marks)
        set_break_mark(m, a, true);         // an address outside memory is never reached: no mark
    hooks = run_hooks();
    hooks.context = this;
    hooks.call = on_call;
    hooks.jump_register = on_jump_register;
    step_each = false;
    for (const watchpoint& w : watches) {
        if (w.reg < 0) {
            watch_marks.push_back(w.address / 4 * 4);
            set_watch_mark(m, w.address / 4 * 4, true);
        } else if (hooks.nwatched == run_hooks::MaxWatched) {
            step_each = true;
        } else {
            hooks.watched[hooks.nwatched] = w.reg == HI ? &m->hi : w.reg == LO ? &m->lo : &m->r[w.reg];
            hooks.values[hooks.nwatched++] = w.value;
        }
    }
}

// ---- Watches.

bool debugger::watches_changed(std::string* why)
{
    bool changed = false;
    for (watchpoint& w : watches) {
        const uint32_t now = w.reg >= 0 ? reg_value(w.reg) : memory_word(w.address);
        if (now == w.value)
            continue;
        if (changed)
            *why += '\n';
        *why += "watch " + std::to_string(w.number) + ": " + watched(w) + " changed from " + value_text(w.value) + " to " + value_text(now);
        w.value = now;
        changed = true;
    }
    return changed;
}

std::string debugger::watched(const watchpoint& w) const
{
    return w.reg >= 0 ? std::string(reg_name(w.reg)) : "*" + hex(w.address) + place_of(w.address);
}

void debugger::refresh_watches()
{
    for (watchpoint& w : watches)
        w.value = w.reg >= 0 ? reg_value(w.reg) : memory_word(w.address);
}

// ---- Running.

void debugger::go(run_mode mode, uint64_t count, bool from_start)
{
    if (ended) {
        fprintf(dialogue, "the program has ended; 'run' starts it again\n");
        return;
    }
    size_t depth = frames.size();
    uint32_t finish_to = UINT32_MAX;
    if (mode == FINISH) {
        if (frames.empty()) {
            refuse("finish", "no call to finish: no call seen that has not returned");
            return;
        }
        finish_to = frames.back().return_to;
        depth = frames.size() - 1;
    }
    fflush(dialogue);
    std::string why;
    clear_interrupt();                  // a Ctrl-C at the prompt is the prompt's
    auto interrupted_at = [&] {
        return "interrupted at " + hex(m->pc) + place_of(m->pc) + " after " + std::to_string(m->steps) + " steps";
    };
    bool pass = !from_start;            // the word at pc runs even when a breakpoint stands on it
    uint64_t done = 0;
    bool over = false;                  // next: inside a call that it runs through
    size_t over_depth = 0;
    uint32_t over_to = 0;
    set_marks(finish_to);
    return_depth = mode == FINISH ? depth : 0;
    m->hooks = &hooks;
    // A next ends once it is back from the call it went into, and a finish once it is out of
    // the call it finishes: at the return address with no more frames than before, or with fewer.
    auto over_done = [&] { return frames.size() <= over_depth && (m->pc == over_to || frames.size() < over_depth); };
    auto finish_done = [&] { return frames.size() <= depth && (m->pc == finish_to || frames.size() < depth); };
    for (;;) {
        if (interrupted()) {
            clear_interrupt();
            why = interrupted_at();
            break;
        }
        if (m->steps >= p.max_steps) {
            ended = true;
            why = "the step limit of " + std::to_string(p.max_steps) + " was reached at " + hex(m->pc);
            break;
        }
        // As many words as may run before the mode must look: one word for a step or a next
        // that is not inside a call, and with more registers watched than the hooks hold.
        // At most a slice, so that Ctrl-C is seen.
        uint64_t budget = std::min<uint64_t>(p.max_steps - m->steps, uint64_t{1} << 20);
        if (mode == STEP)
            budget = std::min(budget, count - done);
        if ((mode == NEXT && !over) || step_each)
            budget = 1;
        const uint64_t before = m->steps;
        const size_t frames_before = frames.size();
        if (m->stop == BREAKPOINT)
            skip_word(m);               // the BREAK that stopped the last run
        else if (pass)
            run_on(m, budget);
        else
            run(m, budget);
        pass = false;
        const uint64_t ran = m->steps - before;
        if (m->stop == BREAKPOINT) {
            why = "BREAK at " + hex(m->pc) + place_of(m->pc);
            break;
        }
        if (m->stop == INTERRUPTED) {
            // A read of the console broken off: it runs again when the program goes on.
            m->io->interrupted = false;
            m->stop = STEPS_DONE;
            clear_interrupt();
            why = interrupted_at();
            break;
        }
        if (m->stop == EXITED) {
            ended = true;
            why = "the program exited with status " + std::to_string(m->status);
            break;
        }
        if (m->stop == RETURNED) {
            ended = true;
            why = "the program returned";
            break;
        }
        if (m->stop == OUTPUT_LIMIT) {
            ended = true;
            why = "the output limit of " + std::to_string(m->io->out_limit) + " bytes was reached at " + hex(m->pc) + place_of(m->pc);
            break;
        }
        if (m->stop != STEPS_DONE && m->stop != MARKED && m->stop != NOTICED) {
            ended = true;
            why = "the program stopped: " + fault_text(*m, p.path, *p.line_of_word,
                                                              {.data_word = p.data_word, .image_end = static_cast<uint32_t>(p.image.size())});
            break;
        }
        if (m->io && m->io->out_failed) {
            // Output that cannot be written (a reader gone, a full disk): the program would run
            // on with nowhere to write. Back to the prompt, the program where it is.
            why = std::string("the program's output cannot be written (") + strerror(m->io->out_error) + "); stopped at " +
                  hex(m->pc) + place_of(m->pc);
            break;
        }
        if (ran && watches_changed(&why)) {
            set_marks(over ? over_to : finish_to);
            break;
        }
        if (mode == NEXT && !over && ran && frames.size() > frames_before) {
            over = true;                // into a call: run through it to its return
            over_depth = frames_before;
            over_to = frames.back().return_to;
            return_depth = over_depth;
            set_marks(over_to);
        }
        if (over && over_done()) {
            over = false;
            return_depth = 0;
            set_marks();
        }
        if (mode == FINISH && finish_done()) {
            why = "returned to " + hex(m->pc) + place_of(m->pc) + "; $v0 = " + value_text(m->r[2]);
            break;
        }
        if (mode == STEP)
            done += ran;
        else if (mode == NEXT && !over && (ran || m->stop != MARKED))
            ++done;
        if ((mode == STEP || mode == NEXT) && !over && done >= count)
            break;
        if (m->stop == MARKED) {
            const auto b = std::find_if(breaks.begin(), breaks.end(), [&](const breakpoint& x) { return x.address == m->pc; });
            if (b != breaks.end()) {
                ++b->hits;
                why = (b->temporary ? "temporary breakpoint " : "breakpoint ") + std::to_string(b->number) + ", " + hex(m->pc) + place_of(m->pc);
                if (b->temporary)
                    breaks.erase(b);
                break;
            }
            pass = true;                // where a next or finish ends, met deeper in the calls
        }
    }
    m->hooks = nullptr;
    return_depth = 0;
    set_marks();
    m->hooks = nullptr;
    show_stop(why);
}

void debugger::restart()
{
    flush_console(m->io);
    if (!load_machine(m, p.memory, reinterpret_cast<const unsigned char*>(p.image.data()), p.image.size())) {
        restart_failed = quit = true;
        return;
    }
    m->pc = p.entry;
    m->npc = p.entry + 4;
    frames.clear();
    ended = false;
    refresh_watches();
    fprintf(dialogue, "the program starts again at %s%s\n", hex(m->pc).c_str(), place_of(m->pc).c_str());
    go(CONTINUE, 0, true);
}

// ---- The commands that run.

void debugger::step_command(const invocation& c)
{
    uint64_t n;
    if (count_of("step", c.args, &n))
        go(STEP, n);
}

void debugger::next_command(const invocation& c)
{
    uint64_t n;
    if (count_of("next", c.args, &n))
        go(NEXT, n);
}

void debugger::finish_command(const invocation& c)
{
    if (no_args("finish", c.args))
        go(FINISH, 0);
}

void debugger::continue_command(const invocation& c)
{
    if (no_args("continue", c.args))
        go(CONTINUE, 0);
}

void debugger::run_command(const invocation& c)
{
    if (no_args("run", c.args))
        restart();
}

void debugger::quit_command(const invocation& c)
{
    if (no_args("quit", c.args))
        quit = true;
}

// ---- Breakpoints and watches.

void debugger::add_break(std::string_view args, bool temporary)
{
    const char* command = temporary ? "tbreak" : "break";
    uint32_t a;
    if (!parse_location(command, args, &a))
        return;
    breaks.push_back({next_number++, a, temporary});
    fprintf(dialogue, "%sbreakpoint %d at %s%s", temporary ? "temporary " : "", breaks.back().number, hex(a).c_str(), place_of(a).c_str());
    if (const long line = line_of(a))
        fprintf(dialogue, ": %s:%ld", p.path, line);
    fputc('\n', dialogue);
}

void debugger::break_command(const invocation& c) { add_break(c.args, false); }
void debugger::tbreak_command(const invocation& c) { add_break(c.args, true); }

void debugger::delete_command(const invocation& c)
{
    const std::string_view args = c.args;
    if (args.empty()) {
        breaks.clear();
        watches.clear();
        fprintf(dialogue, "deleted every breakpoint and watch\n");
        return;
    }
    uint32_t n;
    if (!std::all_of(args.begin(), args.end(), is_digit_char) || !parse_value_number(args, &n)) {
        refuse("delete", "'" + std::string(args) + "' is not a number; expected the number of a breakpoint or watch");
        return;
    }
    const auto b = std::find_if(breaks.begin(), breaks.end(), [&](const breakpoint& x) { return x.number == static_cast<int>(n); });
    const auto w = std::find_if(watches.begin(), watches.end(), [&](const watchpoint& x) { return x.number == static_cast<int>(n); });
    if (b != breaks.end())
        breaks.erase(b);
    else if (w != watches.end())
        watches.erase(w);
    else
        refuse("delete", "no breakpoint or watch " + std::to_string(n) + " ('info breakpoints' lists them)");
}

void debugger::info_breakpoints(const invocation& c)
{
    if (!no_args("info breakpoints", c.args))
        return;
    if (breaks.empty() && watches.empty()) {
        fprintf(dialogue, "no breakpoints or watches\n");
        return;
    }
    // In the order they were made.
    size_t b = 0, w = 0;
    while (b < breaks.size() || w < watches.size()) {
        if (w == watches.size() || (b < breaks.size() && breaks[b].number < watches[w].number)) {
            const breakpoint& x = breaks[b++];
            fprintf(dialogue, "%-3d %-10s %s%s", x.number, x.temporary ? "tbreak" : "break", hex(x.address).c_str(), place_of(x.address).c_str());
            if (const long line = line_of(x.address))
                fprintf(dialogue, " %s:%ld", p.path, line);
            if (x.hits)
                fprintf(dialogue, ", hit %llu time%s", static_cast<unsigned long long>(x.hits), x.hits == 1 ? "" : "s");
            fputc('\n', dialogue);
        } else {
            const watchpoint& x = watches[w++];
            fprintf(dialogue, "%-3d %-10s %s = %s\n", x.number, "watch", watched(x).c_str(), value_text(x.value).c_str());
        }
    }
}

void debugger::watch_command(const invocation& c)
{
    const std::string_view args = c.args;
    watchpoint w = {next_number, -1, 0, 0};
    if (args.empty()) {
        refuse("watch", "expected a register or an address");
        return;
    }
    if (args[0] == '$') {
        w.reg = parse_register(args);
        if (w.reg < 0 || w.reg == PC) {
            refuse("watch", "'" + std::string(args) + "' is not a register to watch; expected " + WatchExpected + " or an address");
            return;
        }
    } else if (!parse_address("watch", args[0] == '*' ? args.substr(1) : args, 4, &w.address)) {
        return;                         // *ADDRESS and *LABEL as break * and set * take them
    }
    ++next_number;
    watches.push_back(w);
    refresh_watches();
    fprintf(dialogue, "watch %d: %s = %s\n", w.number, watched(watches.back()).c_str(), value_text(watches.back().value).c_str());
}
