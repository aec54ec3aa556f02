// Process entry. The desktop main takes over once it exists.
#include <cstdio>

int main(int argc, char **argv) {
  (void)argc;
  std::fprintf(stderr, "usage: %s [options] [<rom>]\n\n", argv[0]);
  return 2;
}
