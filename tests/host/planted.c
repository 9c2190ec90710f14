/* A shared library that stands for code someone else planted where modules
 * are looked for. Loading it runs its constructor, which creates the file
 * named by ICV_TEST_MARKER: the tests check that no refused file ever ran. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void planted_runs(void) {
    const char *marker = getenv("ICV_TEST_MARKER");
    if (marker == NULL) return;
    int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}
