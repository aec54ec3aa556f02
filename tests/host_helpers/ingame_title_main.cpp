// Test program: this title with the in-game launcher switched on, which its
// own descriptor leaves off. With QM_INGAME_MARKER naming a file, every start
// appends one line "pid=<pid> args=<arguments>" to it (a restarted program
// adds its own), and after every guest frame the frame number is written to
// "<marker>.frame", so a test can see the guest stand still.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/desktop_main.h"
#include "title/title.h"

namespace {

TitleDescriptor g_descriptor;
void (*g_title_post_frame)(uint32_t) = nullptr;
int g_frame_fd = -1;

void post_frame(uint32_t frame) {
  if (g_title_post_frame) g_title_post_frame(frame);
  if (g_frame_fd < 0) return;
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%10u\n", frame);
  if (pwrite(g_frame_fd, text, (size_t)n, 0) != n) {
    close(g_frame_fd);
    g_frame_fd = -1;
  }
}

void note_start(const char *marker, int argc, char **argv) {
  std::string line = "pid=" + std::to_string((long)getpid()) + " args=";
  for (int i = 1; i < argc; i++) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\n';
  if (FILE *f = std::fopen(marker, "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
  g_frame_fd = open((std::string(marker) + ".frame").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

int main(int argc, char **argv) {
  g_descriptor = g_title_descriptor;
  g_descriptor.ingame_launcher = 1;
  g_title_post_frame = g_descriptor.post_frame_hook;
  g_descriptor.post_frame_hook = post_frame;
  const char *marker = std::getenv("QM_INGAME_MARKER");
  if (marker && marker[0]) note_start(marker, argc, argv);
  return quillmoor_desktop_main(&g_descriptor, argc, argv);
}
