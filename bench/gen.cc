// Writes a seeded, realistic Velm source (or an image) of a given size to standard output.
//
//   gen normal  LINES [SEED]   hand-written-looking code: labels, instructions, branches, data
//   gen symbols LINES [SEED]   half label lines, half references to far labels
//   gen equ     LINES [SEED]   100,000 EQU constants, then code whose LI use them
//   gen errors  LINES [SEED]   every line an error
//   gen crafted LINES [SEED]   labels whose names collide under a fixed name hash, and jumps to them
//   gen image   BYTES [SEED]   random bytes, for the lister
//   gen peer    LINES [SEED]   the shape of `normal` in the syntax of a 6502 assembler (64tass),
//                              for a ratio against a two-pass assembler of another kind
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng;

unsigned pick(unsigned n) { return static_cast<unsigned>(rng() % n); }

const char* const Regs[] = {"$zero", "$at", "$v0", "$v1", "$a0", "$a1", "$a2", "$a3", "$t0", "$t1", "$t2",
                            "$t3", "$t4", "$t5", "$t6", "$t7", "$s0", "$s1", "$s2", "$s3", "$s4", "$s5",
                            "$s6", "$s7", "$t8", "$t9", "$gp", "$sp", "$fp", "$ra", "R8", "R17"};
const char* const RegOps[] = {"ADD", "ADDU", "SUB", "SUBU", "AND", "OR", "XOR", "NOR", "SLT", "SLTU", "SLLV"};
const char* const ImmOps[] = {"ADDI", "ADDIU", "ANDI", "ORI", "XORI", "SUBIU"};
const char* const MemOps[] = {"LW", "SW", "LB", "SB", "LH", "SH", "LBU", "LHU"};
const char* const Comments[] = {"; keep the loop tight", "# next block", "; restore the frame", ""};

const char* reg() { return Regs[pick(std::size(Regs))]; }

struct labels {
    long defined = 0;       // L0 .. L(defined-1) stand above
    long wanted = 0;        // the highest label referenced so far, plus one
};

std::string label_name(long n)
{
    char name[24];
    snprintf(name, sizeof name, "L%ld", n);
    return name;
}

// A label above (backward) or a little further down (forward).
std::string target(labels* l)
{
    if (l->defined > 0 && pick(2) == 0)
        return label_name(l->defined - 1 - static_cast<long>(pick(l->defined < 50 ? static_cast<unsigned>(l->defined) : 50)));
    long n = l->defined + static_cast<long>(pick(8));
    if (n + 1 > l->wanted)
        l->wanted = n + 1;
    return label_name(n);
}

void normal_line(labels* l)
{
    unsigned r = pick(100);
    if (r < 10) {
        printf("%s:\n", label_name(l->defined++).c_str());
    } else if (r < 40) {
        printf("        %-7s %s, %s, %s\n", RegOps[pick(std::size(RegOps))], reg(), reg(), reg());
    } else if (r < 62) {
        printf("        %-7s %s, %s, %d\n", ImmOps[pick(std::size(ImmOps))], reg(), reg(), static_cast<int>(pick(4000)) - 2000);
    } else if (r < 66) {
        printf("        LI      %s, 0x%x\n", reg(), static_cast<unsigned>(rng()));
    } else if (r < 70) {
        printf("        SLL     %s, %s, %u\n", reg(), reg(), pick(32));
    } else if (r < 80) {
        printf("        %-7s %s, %d(%s)\n", MemOps[pick(std::size(MemOps))], reg(), 4 * static_cast<int>(pick(64)), reg());
    } else if (r < 92) {
        switch (pick(4)) {
        case 0:  printf("        BEQ     %s, %s, %s\n", reg(), reg(), target(l).c_str()); break;
        case 1:  printf("        BNE     %s, $zero, %s\n", reg(), target(l).c_str()); break;
        case 2:  printf("        JAL     %s\n", target(l).c_str()); break;
        default: printf("        BLT     %s, %s, %s\n", reg(), reg(), target(l).c_str()); break;
        }
    } else if (r < 95) {
        if (pick(2))
            printf("        DC      %u\n", static_cast<unsigned>(rng() % 100000));
        else
            printf("        DB      \"text %u\\n\"\n", pick(1000));
    } else {
        puts(Comments[pick(std::size(Comments))]);
    }
}

// The same shape as normal_line, for 64tass: one instruction a line, as many label lines,
// branches and jumps to labels, data and comments. The processor has 64 KB and branches of
// 127 bytes, so the program is cut into parts of Part lines, each assembled at $1000 (.logical)
// and laid out one after the other; a conditional branch goes to the last label above when
// that stands close in the same part, and otherwise to the next label, which then follows
// within Near lines. Jumps and calls go where normal's do.
const char* const PeerImplied[] = {"tax", "tay", "txa", "tya", "inx", "iny", "dex", "dey", "clc", "sec", "pha", "pla"};
const char* const PeerImm[] = {"lda", "ldx", "ldy", "adc", "sbc", "and", "ora", "eor", "cmp", "cpx", "cpy"};
const char* const PeerMem[] = {"lda", "sta", "ldx", "stx", "ldy", "sty", "adc", "sbc"};
const char* const PeerIndexed[] = {"lda", "sta", "adc", "sbc", "and", "ora", "eor", "cmp"};
const char* const PeerComments[] = {"; keep the loop tight", "; next block", "; restore the frame", ""};
const char* const PeerBranches[] = {"beq", "bne", "bcc", "bcs", "bmi", "bpl"};

struct peer_state {
    static constexpr long Part = 8000, Near = 30;
    long line = 0;              // in the part
    long last_label_line = -1;  // in the part; -1: none yet
    long forced_by = -1;        // the next label must stand by this line of the part
};

void peer_label(labels* l, peer_state* p)
{
    printf("%s\n", label_name(l->defined++).c_str());
    p->last_label_line = p->line;
    p->forced_by = -1;
}

void peer_line(labels* l, peer_state* p)
{
    if (p->line == peer_state::Part) {
        if (p->forced_by >= 0)
            peer_label(l, p);
        puts("        .endlogical\n        .logical $1000");
        *p = {};
    }
    ++p->line;
    if (p->forced_by >= 0 && p->line >= p->forced_by) {
        peer_label(l, p);
        return;
    }
    unsigned r = pick(100);
    if (r < 10) {
        peer_label(l, p);
    } else if (r < 40) {
        printf("        %s\n", PeerImplied[pick(std::size(PeerImplied))]);
    } else if (r < 62) {
        printf("        %s #$%02x\n", PeerImm[pick(std::size(PeerImm))], pick(256));
    } else if (r < 66) {
        printf("        lda #<$%04x\n", pick(65536));
    } else if (r < 70) {
        printf("        asl a\n");
    } else if (r < 80) {
        switch (pick(3)) {
        case 0:  printf("        %s $%04x,x\n", PeerIndexed[pick(std::size(PeerIndexed))], pick(65536)); break;
        case 1:  printf("        %s $%02x\n", PeerMem[pick(std::size(PeerMem))], pick(256)); break;
        default: printf("        lda ($%02x),y\n", pick(256)); break;
        }
    } else if (r < 92) {
        const unsigned kind = pick(4);
        if (kind < 2) {
            const char* op = PeerBranches[pick(std::size(PeerBranches))];
            if (p->last_label_line >= 0 && p->line - p->last_label_line < peer_state::Near) {
                printf("        %s %s\n", op, label_name(l->defined - 1).c_str());
            } else {
                printf("        %s %s\n", op, label_name(l->defined).c_str());
                if (p->forced_by < 0)
                    p->forced_by = p->line + peer_state::Near;
                if (l->defined + 1 > l->wanted)
                    l->wanted = l->defined + 1;
            }
        } else {
            printf("        %s %s\n", kind == 2 ? "jsr" : "jmp", target(l).c_str());
        }
    } else if (r < 95) {
        if (pick(2))
            printf("        .dword %u\n", static_cast<unsigned>(rng() % 100000));
        else
            printf("        .text \"text %u\", 10\n", pick(1000));
    } else {
        puts(PeerComments[pick(std::size(PeerComments))]);
    }
}

bool is_name_char(uint32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s normal|symbols|equ|errors|crafted|image|peer COUNT [SEED]\n", argv[0]);
        return 2;
    }
    const std::string kind = argv[1];
    const long count = atol(argv[2]);
    rng.seed(argc > 3 ? strtoull(argv[3], nullptr, 10) : 1);
    static char buffer[1 << 20];
    setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    labels l;
    if (kind == "normal") {
        for (long i = 0; i < count; ++i)
            normal_line(&l);
    } else if (kind == "symbols") {
        // Labels and references to labels far away, above and below.
        for (long i = 0; i < count; ++i) {
            if (i % 2 == 0)
                printf("S%ld:    NOP\n", i / 2);
            else
                printf("        J       S%ld\n", (i / 2 * 7919) % (count / 2 > 0 ? count / 2 : 1));
        }
    } else if (kind == "equ") {
        const long constants = count < 100000 ? count / 2 : 100000;
        for (long i = 0; i < constants; ++i)
            printf("K%ld:    EQU     %u\n", i, static_cast<unsigned>(rng()));
        for (long i = constants; i < count; ++i) {
            if (pick(2))
                printf("        LI      %s, K%ld\n", reg(), static_cast<long>(rng() % static_cast<unsigned long>(constants)));
            else
                normal_line(&l);
        }
    } else if (kind == "errors") {
        const char* const Bad[] = {"        FROB    $t0, $t1", "        ADD     $t0, $99, $t1", "        LW      $t0, 4",
                                   "        DB      no string", "        JR      $ra, $t0", "        ORG     6"};
        for (long i = 0; i < count; ++i)
            puts(Bad[pick(std::size(Bad))]);
    } else if (kind == "crafted") {
        // Names chosen against a fixed, public name hash (FNV-1a over all but the last byte,
        // mixed, plus the last byte): every one lands in the same 16 slots of a table of 2^18,
        // so a table that keeps that hash probes longer and longer runs. Half the lines define
        // the names, half jump to them.
        const long names = count / 2;
        const uint32_t mask = (1u << 18) - 1, slot = 12345;
        std::vector<std::string> chosen;
        for (uint64_t i = 0; static_cast<long>(chosen.size()) < names; ++i) {
            char prefix[24];
            snprintf(prefix, sizeof prefix, "c%llx", static_cast<unsigned long long>(i));
            uint64_t h = 14695981039346656037u;
            for (const char* c = prefix; *c; ++c)
                h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211u;
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdu;
            h ^= h >> 33;
            const uint32_t last = (slot - static_cast<uint32_t>(h)) & mask;
            for (uint32_t c = last; c < last + 16 && static_cast<long>(chosen.size()) < names; ++c)
                if (is_name_char(c))
                    chosen.push_back(prefix + std::string(1, static_cast<char>(c)));
        }
        for (const std::string& name : chosen)
            printf("%s:  NOP\n", name.c_str());
        for (long i = 0; i < names; ++i)
            printf("        J       %s\n", chosen[static_cast<size_t>(rng() % static_cast<unsigned long>(names))].c_str());
    } else if (kind == "peer") {
        peer_state p;
        puts("        * = $1000\n        .logical $1000");
        for (long i = 0; i < count; ++i)
            peer_line(&l, &p);
        while (l.defined < l.wanted)
            printf("%s\n", label_name(l.defined++).c_str());
        puts("        rts\n        .endlogical");
        return 0;
    } else if (kind == "image") {
        for (long i = 0; i < count; i += 8) {
            uint64_t w = rng();
            fwrite(&w, 1, count - i < 8 ? static_cast<size_t>(count - i) : 8, stdout);
        }
        return 0;
    } else {
        fprintf(stderr, "unknown kind %s\n", kind.c_str());
        return 2;
    }
    while (l.defined < l.wanted)
        printf("%s:\n", label_name(l.defined++).c_str());
    puts("        JR      $ra");
    return 0;
}
