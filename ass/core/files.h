// Small facts about open files that the programs' command lines need.
#ifndef VELM_FILES_H
#define VELM_FILES_H

struct stat;

// With standard streams closed, a file opened now could take one of their descriptors, and
// messages would land in it: files keep descriptors above 2.
int  above_standard(int fd);
// True when descriptor fd, or path, is the very regular file that `in` describes.
bool is_file(int fd, const struct stat& in);
bool names_file(const char* path, const struct stat& in);

#endif
