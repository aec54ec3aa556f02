// Leaves `budget` file descriptors free for the scope: every free number
// below the highest one in use is filled and the limit put just above it.
// A negative budget leaves everything as it is. Header only, so that the
// fuzz targets take it too.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

struct DescriptorBudget {
  rlimit old{};
  std::vector<int> fillers;
  bool active = false;
  explicit DescriptorBudget(int budget) {
    if (budget < 0 || getrlimit(RLIMIT_NOFILE, &old) != 0) return;
    int highest = -1;
    if (DIR *d = opendir("/proc/self/fd")) {
      while (dirent *e = readdir(d)) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > highest) highest = fd;
      }
      closedir(d);
    }
    if (highest < 0) return;
    for (int fd = 0; fd <= highest; fd++) {
      if (fcntl(fd, F_GETFD) != -1) continue;
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0) break;
      if (null != fd) {
        dup2(null, fd);
        close(null);
      }
      fillers.push_back(fd);
    }
    rlimit tight = old;
    tight.rlim_cur = (rlim_t)(highest + 1 + budget);
    active = setrlimit(RLIMIT_NOFILE, &tight) == 0;
  }
  ~DescriptorBudget() {
    if (active) setrlimit(RLIMIT_NOFILE, &old);
    for (int fd : fillers) close(fd);
  }
  DescriptorBudget(const DescriptorBudget &) = delete;
  DescriptorBudget &operator=(const DescriptorBudget &) = delete;
};
