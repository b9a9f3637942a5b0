// Small facts about open files that the programs' command lines need.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"

// Descriptors 0 to 2 are swapped for a close-on-exec duplicate at 3 or higher, and files are told
// apart by device and inode.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    // Closed even if duplicating failed, so -1 leaves nothing open.
    close(fd);
    return moved;
}

bool is_file(int fd, const struct stat& in)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == in.st_dev && st.st_ino == in.st_ino;
}

bool names_file(const char* path, const struct stat& in)
{
    struct stat st;
    return path && stat(path, &st) == 0 && st.st_dev == in.st_dev && st.st_ino == in.st_ino;
}
