// Process entry: hands the title's descriptor and the unchanged arguments to
// the desktop main.
#include "host/desktop_main.h"
#include "title/title.h"

int main(int argc, char **argv) { return quillmoor_desktop_main(&g_title_descriptor, argc, argv); }
