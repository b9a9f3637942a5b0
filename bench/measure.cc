// Times whole processes: runs command A and command B alternately, RUNS times each, and prints
// the median wall time of A in seconds, A's largest peak resident set in KB, and B's median.
//
//   measure RUNS A [ARGS...] --vs B [ARGS...]
//
// Standard output of both goes to /dev/null; their exit status is not looked at.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double run(char** argv, long* max_rss_kb)
{
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status;
    rusage usage;
    wait4(pid, &status, 0, &usage);
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (usage.ru_maxrss > *max_rss_kb)
        *max_rss_kb = usage.ru_maxrss;
    return static_cast<double>(end.tv_sec - start.tv_sec) + static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int split = 0;
    for (int i = 2; i < argc; ++i)
        if (strcmp(argv[i], "--vs") == 0)
            split = i;
    if (argc < 5 || split < 3 || split == argc - 1) {
        fprintf(stderr, "usage: %s RUNS A [ARGS...] --vs B [ARGS...]\n", argv[0]);
        return 2;
    }
    const int runs = atoi(argv[1]);
    argv[split] = nullptr;
    char** a = argv + 2;
    char** b = argv + split + 1;
    std::vector<double> ta, tb;
    long rss_a = 0, rss_b = 0;
    for (int i = 0; i < runs; ++i) {
        ta.push_back(run(a, &rss_a));
        tb.push_back(run(b, &rss_b));
    }
    printf("%.6f %ld %.6f\n", median(ta), rss_a, median(tb));
    return 0;
}
