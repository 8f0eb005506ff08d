/*
 * Opens a configuration file as a read-only stream, or returns null when the path or the file's
 * attributes fail a check.
 */
#include "core/DbgConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

FILE* DbgOpenTrustedConfig(const char* pszPath)
{
    const int fd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st;
    // Examines the open descriptor, so the file checked is the one read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH))) {
        close(fd);
        return nullptr;
    }
    FILE* f = fdopen(fd, "r");
    if (!f)
        close(fd);
    return f;
}
