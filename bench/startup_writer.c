/* The start-up baseline: a process that only writes the bytes of a file to its terminal. */
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char bytes[1 << 16];
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  const ssize_t n = read(fd, bytes, sizeof bytes);
  if (n <= 0) return 1;
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = write(1, bytes + done, (size_t)(n - done));
    if (w <= 0) return 1;
    done += w;
  }
  pause(); /* stays, as the program waits for its first key */
  return 0;
}
